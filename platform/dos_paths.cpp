// Resolution of DOS paths inside their drive: optional drive and colon, "\" or
// "/" between components, "." and "..", relative to the drive's own current
// directory. ".." at a root stays at the root, and a symbolic link is followed
// only while it stays inside the drive, so nothing reaches outside a drive.
//
// A path is walked once, from a handle of the drive's root, one component at
// a time (openat with O_NOFOLLOW); a link is read and followed by this walk
// itself, never by the kernel. The calls then act on the handle of the
// directory reached, so a link swapped in afterwards cannot redirect them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Links followed in one lookup at most, as the host allows.
constexpr int LINK_LIMIT = 40;
// Directory handles kept for an operation.
constexpr std::size_t HANDLE_CACHE_LIMIT = 32;

struct CachedDir {
  int drive;
  std::string key;  // host names from the root, joined by "/"
  HostDirRef dir;
};
// Most recently used last.
std::vector<CachedDir> handle_cache;
// Canonical host path of each drive's root, for links that name it absolutely.
std::string real_roots[DRIVE_COUNT];

// The directories a typed directory part of a path led to in this operation:
// an operation names one directory in every call, and its walk is not made
// again. The same promise as the kept handles and name indexes: true through
// the program's own changes (no call moves or removes a directory), another
// program's seen at the next operation.
constexpr std::size_t WALKED_LIMIT = 32;
struct WalkedDirs {
  int drive;
  std::string key;  // where the walk started and the typed names, see walk_key
  std::vector<std::string> dirs;
};
// Most recently used last.
std::vector<WalkedDirs> walked;

std::string key_of(const std::vector<std::string>& names) {
  std::string key;
  for (const std::string& n : names) {
    key += '/';
    key += n;
  }
  return key;
}

HostDirRef cached(int drive, const std::string& key) {
  for (std::size_t i = handle_cache.size(); i-- > 0;) {
    if (handle_cache[i].drive != drive || handle_cache[i].key != key) continue;
    HostDirRef dir = handle_cache[i].dir;
    if (i + 1 != handle_cache.size()) {
      CachedDir entry = std::move(handle_cache[i]);
      handle_cache.erase(handle_cache.begin() + static_cast<std::ptrdiff_t>(i));
      handle_cache.push_back(std::move(entry));
    }
    return dir;
  }
  return nullptr;
}

void remember(int drive, const std::string& key, const HostDirRef& dir) {
  if (handle_cache.size() >= HANDLE_CACHE_LIMIT) handle_cache.erase(handle_cache.begin());
  handle_cache.push_back(CachedDir{drive, key, dir});
}

// One handle for each directory: an index kept true by the program's own
// changes must be the only index of its directory.
HostDirRef same_directory(dev_t dev, ino_t ino) {
  for (const CachedDir& c : handle_cache) {
    if (c.dir->dev == dev && c.dir->ino == ino) return c.dir;
  }
  return nullptr;
}

bool has_path_prefix(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

const std::string& real_root(int drive) {
  std::string& real = real_roots[drive];
  if (real.empty()) {
    char buffer[PATH_MAX];
    if (::realpath(drive_mapping(drive).host_path.c_str(), buffer) != nullptr) real = buffer;
  }
  return real;
}

// The place a link's text names, as host names from the drive's root; false
// when it leaves the drive.
bool link_target_place(int drive, const std::vector<std::string>& link_dir, const std::string& target,
                       std::vector<std::string>& place) {
  if (target.empty()) return false;
  std::string rest;
  if (target[0] == '/') {
    const std::string& root = drive_mapping(drive).host_path;
    std::size_t cut;
    if (has_path_prefix(target, root)) {
      cut = root == "/" ? 0 : root.size();
    } else if (has_path_prefix(target, real_root(drive))) {
      cut = real_root(drive) == "/" ? 0 : real_root(drive).size();
    } else {
      return false;
    }
    rest = target.substr(cut);
    place.clear();
  } else {
    rest = target;
    place = link_dir;
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (place.empty()) return false;
      place.pop_back();
      continue;
    }
    place.push_back(name);
  }
  return true;
}

bool read_link(const HostDir& dir, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlinkat(dir.fd, name.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

int open_dir_at(int drive, const std::vector<std::string>& names, HostDirRef& out, int depth);

EntryData entry_data_at(int drive, const HostDirRef& dir, const std::string& name, int depth,
                        const struct stat* known = nullptr) {
  EntryData d;
  if (known != nullptr) {
    d.st = *known;
  } else if (::fstatat(dir->fd, name.c_str(), &d.st, AT_SYMLINK_NOFOLLOW) != 0) {
    return d;
  }
  d.dir = dir;
  d.name = name;
  if (S_ISLNK(d.st.st_mode)) {
    d.kind = EntryKind::blocked;
    std::string target;
    std::vector<std::string> place;
    if (depth >= LINK_LIMIT || !read_link(*dir, name, target) || !link_target_place(drive, dir->canon, target, place)) {
      return d;
    }
    if (place.empty()) {
      // A link to the drive's root.
      HostDirRef root;
      if (open_dir_at(drive, {}, root, depth + 1) != 0 || ::fstat(root->fd, &d.st) != 0) return d;
      d.kind = EntryKind::directory;
      return d;
    }
    std::string last = place.back();
    place.pop_back();
    HostDirRef parent;
    if (open_dir_at(drive, place, parent, depth + 1) != 0) return d;
    EntryData end = entry_data_at(drive, parent, last, depth + 1);
    if (end.kind == EntryKind::missing) return d;  // a link that leads nowhere
    return end;
  }
  if (S_ISREG(d.st.st_mode)) {
    d.kind = EntryKind::file;
  } else if (S_ISDIR(d.st.st_mode)) {
    d.kind = EntryKind::directory;
  } else {
    d.kind = EntryKind::other;
  }
  return d;
}

HostDirRef adopt_directory(int fd, const std::vector<std::string>& canon) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if (HostDirRef known = same_directory(st.st_dev, st.st_ino)) {
    ::close(fd);
    return known;
  }
  HostDirRef dir = std::make_shared<HostDir>();
  dir->fd = fd;
  dir->dev = st.st_dev;
  dir->ino = st.st_ino;
  dir->canon = canon;
  return dir;
}

// An open of a directory on the way, through the seam (DirCall::open).
int open_directory_at(int at, const char* name, int flags) {
  CallHit hit = take_host_call(DirCall::open);
  if (hit.failed) {
    errno = hit.error != 0 ? hit.error : EIO;
    return -1;
  }
  return ::openat(at, name, flags);
}

// What a directory that could not be opened is: missing only when the host
// says so; a drive error is told apart, so that a place that cannot be
// checked is never taken for a place that is not there.
int open_failure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return -DOSERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return -DOSERR_ACCESS_DENIED;
    default:
      return -DOSERR_CRITICAL;
  }
}

int open_child(int drive, const HostDirRef& parent, const std::string& name, HostDirRef& out, int depth) {
  int fd = open_directory_at(parent->fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    std::vector<std::string> canon = parent->canon;
    canon.push_back(name);
    out = adopt_directory(fd, canon);
    return out ? 0 : -DOSERR_PATH_NOT_FOUND;
  }
  if (errno != ENOTDIR && errno != ELOOP) return open_failure(errno);
  // A link: followed only inside the drive.
  std::string target;
  std::vector<std::string> place;
  struct stat st;
  if (depth >= LINK_LIMIT || ::fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode) || !read_link(*parent, name, target) ||
      !link_target_place(drive, parent->canon, target, place)) {
    return -DOSERR_PATH_NOT_FOUND;
  }
  return open_dir_at(drive, place, out, depth + 1);
}

int open_dir_at(int drive, const std::vector<std::string>& names, HostDirRef& out, int depth) {
  std::string key = key_of(names);
  if ((out = cached(drive, key))) return 0;
  if (names.empty()) {
    // The drive's root is the user's own setting: its host path is trusted.
    int fd = open_directory_at(AT_FDCWD, drive_mapping(drive).host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return open_failure(errno);
    out = adopt_directory(fd, {});
  } else {
    HostDirRef parent;
    std::vector<std::string> parent_names(names.begin(), names.end() - 1);
    if (int rc = open_dir_at(drive, parent_names, parent, depth)) return rc;
    if (int rc = open_child(drive, parent, names.back(), out, depth)) return rc;
  }
  if (!out) return -DOSERR_PATH_NOT_FOUND;
  remember(drive, key, out);
  return 0;
}

// An existing entry by its typed name, or by the 8 + 3 form DOS cuts it to.
bool lookup(HostDir& dir, const std::string& name, std::string& found, struct stat& st) {
  if (find_host_entry(dir, name, found, st)) return true;
  std::string cut = dos_form_of(name);
  return !cut.empty() && cut != name && find_host_entry(dir, cut, found, st);
}

}  // namespace

void drop_name_index() {
  handle_cache.clear();
  walked.clear();
  for (std::string& r : real_roots) r.clear();
}

int open_host_dir(int drive, const std::vector<std::string>& names, HostDirRef& out) {
  if (!valid_drive_number(drive) || drive_mapping(drive).kind != DriveKind::directory) return -DOSERR_PATH_NOT_FOUND;
  return open_dir_at(drive, names, out, 0);
}

EntryData entry_data(int drive, const HostDirRef& dir, const std::string& name, const struct stat* st) {
  return entry_data_at(drive, dir, name, 0, st);
}

std::string DosLocation::dir_host_path() const { return host_path_of_dirs(drive, dirs); }

std::string DosLocation::entry_host_path() const {
  if (leaf.empty()) return dir_host_path();
  return join_host_path(dir_host_path(), leaf_host);
}

namespace {

// A kept handle of a directory that has since been removed (and perhaps made
// again under its name by someone else) finds nothing any more.
bool removed(const HostDirRef& dir) {
  struct stat st;
  return dir && ::fstat(dir->fd, &st) == 0 && st.st_nlink == 0;
}

// Why the last path that went astray did: told to the user when the
// operation fails, since the DOS messages give no reason.
std::string path_note;

// The start of a walk and the typed names of its directories, none "..".
std::string walk_key(const std::vector<std::string>& start, const std::vector<std::string>& parts, std::size_t count) {
  std::string key = key_of(start);
  key += '\0';
  for (std::size_t i = 0; i < count; ++i) {
    key += parts[i];
    key += '\\';
  }
  return key;
}

const std::vector<std::string>* walked_dirs(int drive, const std::string& key) {
  for (std::size_t i = walked.size(); i-- > 0;) {
    if (walked[i].drive != drive || walked[i].key != key) continue;
    if (i + 1 != walked.size()) {
      WalkedDirs entry = std::move(walked[i]);
      walked.erase(walked.begin() + static_cast<std::ptrdiff_t>(i));
      walked.push_back(std::move(entry));
    }
    return &walked.back().dirs;
  }
  return nullptr;
}

void remember_walk(int drive, std::string key, const std::vector<std::string>& dirs) {
  if (walked.size() >= WALKED_LIMIT) walked.erase(walked.begin());
  walked.push_back(WalkedDirs{drive, std::move(key), dirs});
}

// The last pair of directories a walk met that DOS names cannot tell apart.
std::string twin_note;

// A directory of the walk whose name another one in the same place shares
// but for case: the DOS name could stand for either, so the path is refused
// (with a note that names both) rather than taken for one of them.
bool has_case_twin(int drive, const std::vector<std::string>& dirs, HostDir& dir, const std::string& found) {
  std::string twin;
  if (!find_case_twin(dir, found, twin)) return false;
  const std::string place = host_path_of_dirs(drive, dirs);
  std::string dos = std::string(1, static_cast<char>('A' + drive)) + ":";
  for (const std::string& d : dirs) dos += "\\" + d;
  dos += "\\" + found;
  for (char& c : dos) c = upper_ascii(c);
  path_note = join_host_path(place, found) + " and " + join_host_path(place, twin) + " are one name to DOS (" + dos +
              "): rename one of them to reach it";
  twin_note = path_note;
  return true;
}

int walk_dos_path(const char* path, DosLocation& out, HostDirRef& deepest) {
  out = DosLocation{};
  if (path == nullptr || path[0] == '\0') return -DOSERR_PATH_NOT_FOUND;
  int drive = current_drive();
  const char* rest = path;
  if (path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') {
      drive = letter - 'a';
    } else if (letter >= 'A' && letter <= 'Z') {
      drive = letter - 'A';
    } else {
      return -DOSERR_INVALID_DRIVE;
    }
    rest = path + 2;
  }
  if (int failure = drive_call_failure(drive)) return failure;
  out.drive = drive;

  std::vector<std::string> parts;
  std::string part;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (is_separator(*p)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(*p);
    }
  }
  if (!part.empty()) parts.push_back(part);
  std::size_t length = std::strlen(rest);
  // "DATA\" names the directory DATA, never a file.
  bool trailing_separator = !parts.empty() && length > 0 && is_separator(rest[length - 1]);
  for (const std::string& p : parts) {
    if (!valid_dos_component(p)) {
      path_note = "\"" + p + "\" is not a name DOS can hold, so no host file of that name can be reached";
      return -DOSERR_INVALID_NAME;
    }
  }

  std::vector<std::string> dirs;
  if (!(length > 0 && is_separator(rest[0]))) dirs = drive_current_dir(drive);
  // The names before the last one are directories to walk through (all of
  // them after a trailing separator). A walk with ".." is always made anew,
  // so that its note is told.
  const std::size_t dir_parts = parts.size() - (trailing_separator || parts.empty() ? 0 : 1);
  bool keep_walk = dir_parts > 0;
  for (const std::string& p : parts) keep_walk = keep_walk && p != "..";
  std::string key;
  std::size_t first = 0;
  if (keep_walk) {
    key = walk_key(dirs, parts, dir_parts);
    if (const std::vector<std::string>* known = walked_dirs(drive, key)) {
      dirs = *known;
      first = dir_parts;
      keep_walk = false;
    }
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name == ".") continue;
    if (name == "..") {
      if (!dirs.empty()) {
        dirs.pop_back();
      } else {
        path_note = std::string("\"..\" in ") + path + " stays at the root of drive " +
                    static_cast<char>('A' + drive) + ": (" + drive_mapping(drive).host_path +
                    "); nothing above a drive's root can be reached";
      }
      continue;
    }
    if (!trailing_separator && i + 1 == parts.size()) {
      out.leaf = name;
      break;
    }
    HostDirRef dir;
    std::string found;
    struct stat st;
    if (int rc = open_host_dir(drive, dirs, dir)) return rc == -DOSERR_CRITICAL ? rc : -DOSERR_PATH_NOT_FOUND;
    deepest = dir;
    if (!lookup(*dir, name, found, st)) return -DOSERR_PATH_NOT_FOUND;
    if (has_case_twin(drive, dirs, *dir, found)) return -DOSERR_PATH_NOT_FOUND;
    dirs.push_back(found);
  }
  if (keep_walk) remember_walk(drive, std::move(key), dirs);
  out.dirs = dirs;
  if (int rc = open_host_dir(drive, dirs, out.dir)) return rc == -DOSERR_CRITICAL ? rc : -DOSERR_PATH_NOT_FOUND;
  deepest = out.dir;
  out.data_dir = out.dir;
  if (out.leaf.empty()) {
    out.kind = EntryKind::directory;
    if (::fstat(out.dir->fd, &out.st) != 0) return -DOSERR_PATH_NOT_FOUND;
    return 0;
  }
  struct stat leaf_st;
  if (lookup(*out.dir, out.leaf, out.leaf_host, leaf_st)) {
    EntryData d = entry_data(drive, out.dir, out.leaf_host, &leaf_st);
    out.kind = d.kind;
    out.st = d.st;
    if (d.dir) out.data_dir = d.dir;
    out.data_name = d.name;
    // Gone between the lookup and the look: treat as missing.
    if (out.kind == EntryKind::missing) out.leaf_host.clear();
    if (out.kind == EntryKind::directory && has_case_twin(drive, out.dirs, *out.dir, out.leaf_host)) {
      return -DOSERR_PATH_NOT_FOUND;
    }
  }
  return 0;
}

}  // namespace

bool path_note_waiting() { return !path_note.empty(); }

std::string take_path_note() {
  std::string note;
  note.swap(path_note);
  return note;
}

std::string case_twins_on(const char* dos_path) {
  twin_note.clear();
  DosLocation location;
  best_effort(resolve_dos_path(dos_path, location));
  std::string note;
  note.swap(twin_note);
  if (!note.empty()) take_path_note();  // told here, not again at the end
  return note;
}

int resolve_dos_path(const char* path, DosLocation& out, bool check_missing) {
  HostDirRef deepest;
  int rc = walk_dos_path(path, out, deepest);
  bool nothing_found = rc == -DOSERR_PATH_NOT_FOUND || (rc == 0 && out.kind == EntryKind::missing && check_missing);
  if (nothing_found && removed(deepest)) {
    drop_name_index();
    deepest.reset();
    rc = walk_dos_path(path, out, deepest);
  }
  return rc;
}

bool kept_directory_removed(const DosLocation& loc) {
  if (!removed(loc.dir)) return false;
  drop_name_index();
  return true;
}

}  // namespace kvr
