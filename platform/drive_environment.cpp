// Drives from the environment at start-up: KVRUTIL_<letter> maps a letter, C:
// is the working directory unless KVRUTIL_C says otherwise. A setting that
// cannot be used is reported once (on standard error, or to the report the
// shell sets) and its drive stays absent; a working directory no DOS path
// reaches is reported the same way and refuses the start.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

constexpr int C_DRIVE = 2;
// Counts the separators between names but neither the drive letter nor the leading backslash, see
// place_inside.
constexpr std::size_t CURRENT_DIR_LIMIT = 64;

// An empty result stands for failure, a missing path included. A result holds no links, "." or
// "..", so host paths can be compared as text.
std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return "";
  return buffer;
}

// getcwd allocates the buffer here, so it is freed once the path has been copied.
std::string working_directory() {
  char* wd = ::getcwd(nullptr, 0);
  if (wd == nullptr) return "";
  std::string path = real_path(wd);
  std::free(wd);
  return path;
}

StartupReport startup_report;  // empty: standard error

void report_line(const std::string& line) {
  if (startup_report) {
    startup_report(line);
  } else {
    std::fputs(line.c_str(), stderr);
  }
}

void report(char letter, const char* value, const char* reason) {
  std::string line = "kvrutil: KVRUTIL_";
  line += letter;
  line += std::string("=") + value + " cannot be used: " + reason + "\n";
  report_line(line);
}

// Set by refuse_start and cleared by each configure_drives_from_environment, so it tells of the
// latest configuration only.
bool refused = false;

// Reported where the drive settings are, and the start refused.
void refuse_start(const std::string& wd, const std::string& reason) {
  report_line("kvrutil: the working directory " + wd + " cannot be reached as a DOS path: " + reason + "\n");
  refused = true;
}

// A relative path needs a wd that is not empty; configure_letter turns the other case away first.
std::string absolute_from(const std::string& wd, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return join_host_path(wd, path);
}

// A host directory the program can list and enter; its canonical path, or empty.
std::string usable_directory(const std::string& path, const char*& reason) {
  struct stat st;
  // stat follows links, so a link to a directory passes. The reason is written only on failure.
  if (::stat(path.c_str(), &st) != 0) {
    reason = "no such file or directory";
    return "";
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = "not a directory";
    return "";
  }
  if (::access(path.c_str(), R_OK | X_OK) != 0) {
    reason = "the directory cannot be read";
    return "";
  }
  std::string real = real_path(path);
  if (real.empty()) reason = "the directory cannot be read";
  return real;
}

// A disc image: an existing regular file, or a name not yet there in an
// existing directory (formatting creates it).
std::string usable_image(const std::string& path, const char*& reason) {
  // The path is absolute here, so a slash is found. For "/DISK.IMG" it is at 0 and the parent must
  // be given as "/", since the text before it is empty.
  std::size_t slash = path.find_last_of('/');
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    reason = "not a file name";
    return "";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      reason = "neither a directory nor a disc image file";
      return "";
    }
    std::string real = real_path(path);
    if (real.empty()) reason = "the file cannot be reached";
    return real;
  }
  // realpath fails on a name that does not exist yet, so only the parent is made canonical and the
  // name is put back behind it.
  std::string real_parent = real_path(parent);
  if (real_parent.empty() || ::stat(real_parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = "its directory does not exist";
    return "";
  }
  return join_host_path(real_parent, name);
}

void configure_letter(int drive, const char* value, const std::string& wd) {
  char letter = static_cast<char>('A' + drive);
  if (value[0] == '\0') {
    report(letter, value, "the setting is empty");
    return;
  }
  // An absolute value does not need the working directory and is still taken without it.
  if (wd.empty() && value[0] != '/') {
    report(letter, value, "the working directory cannot be found");
    return;
  }
  std::string path = absolute_from(wd, value);
  const char* reason = "";
  struct stat st;
  bool is_directory = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Only A: and B: (0 and 1) can be disc images. A directory given for them is mapped like that of
  // any other letter, and a path that does not exist goes to usable_image, which accepts a new
  // name.
  if (drive <= 1 && !is_directory) {
    std::string image = usable_image(path, reason);
    if (image.empty()) {
      report(letter, value, reason);
      return;
    }
    map_drive(drive, DriveKind::image, image);
    return;
  }
  std::string dir = usable_directory(path, reason);
  if (dir.empty()) {
    report(letter, value, reason);
    return;
  }
  map_drive(drive, DriveKind::directory, dir);
}

// The working directory's place inside C:, when C: holds it (else C:'s root).
// A place DOS cannot name (a refused character, more than 64 characters) is
// refused: starting anywhere else would make the commands act on another
// directory than the one the user is in.
bool place_inside(const std::string& root, const std::string& wd, std::vector<std::string>& dirs) {
  // True with dirs left empty means the start is at the root of C:. False comes only after
  // refuse_start has reported the reason.
  dirs.clear();
  if (wd.empty() || root.empty() || wd == root) return true;
  // The closing slash keeps the match to whole names: with root "/srv/work", "/srv/workshop" is
  // not inside.
  std::string prefix = root == "/" ? root : root + "/";
  if (wd.compare(0, prefix.size(), prefix) != 0) {
    report_line("kvrutil: the working directory " + wd + " is not inside drive C: (" + root +
                "); the program starts at C:\\\n");
    return true;
  }
  std::string rest = wd.substr(prefix.size());
  std::size_t length = 0;
  std::size_t start = 0;
  // For "SRC/LIB" start goes 0, 4, 8; 8 is past the size of 7 and ends the loop. At start == size,
  // find gives npos and the name is empty, which is skipped.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(start, end - start);
    if (!name.empty()) {
      // valid_dos_component accepts "." and "..", so they are ruled out separately.
      if (!valid_dos_component(name) || name == "." || name == "..") {
        refuse_start(wd, "\"" + name + "\" is not a name DOS can use");
        return false;
      }
      // Added before the push, so that the first name counts no separator: "SRC/LIB" gives 3, then
      // 3 + 1, together 7. Exactly 64 still passes.
      length += name.size() + (dirs.empty() ? 0 : 1);
      dirs.push_back(name);
    }
    start = end + 1;
  }
  if (length > CURRENT_DIR_LIMIT) {
    refuse_start(wd, "its place in drive C: is longer than 64 characters");
    return false;
  }
  return true;
}

}  // namespace

bool host_path_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool host_directory_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the mode bits alone, not at what this user may do: one write bit for anybody makes the
// answer false.
bool host_file_write_protected(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string host_regular_file(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return real_path(path);
}

// lstat looks at the link itself, so a link that leads nowhere still counts.
bool host_is_link(const std::string& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

// Splits the path into an existing canonical head and a missing tail, then finds the drive holding
// the head. With C: at "/srv/work" and no NEW in it, "/srv/work/NEW/A.TXT" gives the tail NEW,
// A.TXT and the result "C:\NEW\A.TXT". Empty when the path is not absolute or no drive holds it.
std::string dos_path_of_host(const std::string& host_path) {
  if (host_path.empty() || host_path.front() != '/') return "";
  // The deepest part that exists is made canonical; what follows it is kept.
  std::vector<std::string> tail;
  std::string head = host_path;
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  std::string real;
  for (;;) {
    real = real_path(head);
    if (!real.empty()) break;
    std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return "";
    std::string name = head.substr(slash + 1);
    // Names come off the end, so each goes in front to keep their order. A doubled slash gives an
    // empty name, which is dropped.
    if (!name.empty()) tail.insert(tail.begin(), name);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  const bool final_separator = host_path.size() > 1 && host_path.back() == '/';
  int best = -1;
  std::size_t best_length = 0;
  std::string rest;
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    const DriveMapping& m = drive_mapping(drive);
    if (m.kind == DriveKind::image) {
      // An image has no host paths inside it: only the image file itself matches, and it gives the
      // bare drive, such as "A:".
      if (tail.empty() && real == m.host_path && !final_separator) {
        return std::string(1, static_cast<char>('A' + drive)) + ":";
      }
      continue;
    }
    if (m.kind != DriveKind::directory) continue;
    std::string inside;
    if (real == m.host_path) {
      inside = "";
    } else {
      std::string prefix = m.host_path == "/" ? m.host_path : m.host_path + "/";
      if (real.compare(0, prefix.size(), prefix) != 0) continue;
      inside = real.substr(prefix.size());
    }
    // The longest root wins: with C: at "/srv" and D: at "/srv/data", "/srv/data/X" becomes
    // "D:\X". Among equal roots C: is preferred, otherwise the lowest letter stays.
    const bool deeper = best < 0 || m.host_path.size() > best_length ||
                        (m.host_path.size() == best_length && drive == C_DRIVE);
    if (!deeper) continue;
    best = drive;
    best_length = m.host_path.size();
    rest = inside;
  }
  if (best < 0) return "";
  for (const std::string& name : tail) rest += (rest.empty() ? "" : "/") + name;
  std::string dos = std::string(1, static_cast<char>('A' + best)) + ":\\";
  for (char c : rest) dos += c == '/' ? '\\' : c;
  // A closing slash is kept, since it marks the name as a directory. At a drive's root the
  // backslash is already there.
  if (final_separator && !rest.empty()) dos += '\\';
  return dos;
}

// Has to be called before configure_drives_from_environment for its reports to arrive here; an
// empty report brings back standard error.
void set_startup_report(StartupReport report) { startup_report = std::move(report); }

bool start_refused() { return refused; }

void configure_drives_from_environment() {
  // Mappings are cleared first, so a letter without a usable setting ends up absent even when this
  // runs again.
  reset_drives();
  refused = false;
  std::string wd = working_directory();
  bool c_set = false;
  char name[] = "KVRUTIL_?";
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    // Index 8 is the "?" after the eight characters of "KVRUTIL_".
    name[8] = static_cast<char>('A' + drive);
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    // Noted even if the setting proves unusable: C: then stays absent and does not fall back to
    // the working directory.
    if (drive == C_DRIVE) c_set = true;
    configure_letter(drive, value, wd);
  }
  if (!c_set) {
    if (wd.empty()) {
      report_line("kvrutil: the working directory cannot be found; drive C: is absent\n");
    } else {
      map_drive(C_DRIVE, DriveKind::directory, wd);
    }
  }
  const DriveMapping& c = drive_mapping(C_DRIVE);
  std::vector<std::string> start_dirs;
  // Both paths are canonical, as place_inside needs for its text comparison. After a refusal the
  // current directory is not set, and the caller learns of it from start_refused.
  if (c.kind == DriveKind::directory && place_inside(c.host_path, wd, start_dirs)) {
    set_drive_current_dir(C_DRIVE, start_dirs);
  }
  select_disk(C_DRIVE);
}

}  // namespace kvr
