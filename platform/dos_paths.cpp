// Resolution of DOS paths inside their drive: optional drive and colon, "\" or
// "/" between components, "." and "..", relative to the drive's own current
// directory. ".." at a root stays at the root, and a symbolic link is followed
// only while it stays inside the drive, so nothing reaches outside a drive.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return "";
  return buffer;
}

bool inside(const std::string& path, const std::string& root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// An existing entry by its typed name, or by the 8 + 3 form DOS cuts it to.
bool lookup(const std::string& dir, const std::string& name, std::string& found) {
  if (find_host_entry(dir, name, found)) return true;
  std::string cut = dos_form_of(name);
  return !cut.empty() && cut != name && find_host_entry(dir, cut, found);
}

}  // namespace

std::string DosLocation::dir_host_path() const { return host_path_of_dirs(drive, dirs); }

std::string DosLocation::entry_host_path() const {
  if (leaf.empty()) return dir_host_path();
  return join_host_path(dir_host_path(), leaf_host);
}

EntryKind host_entry_kind(int drive, const std::string& host_path, struct stat& st) {
  if (::lstat(host_path.c_str(), &st) != 0) return EntryKind::missing;
  if (S_ISLNK(st.st_mode)) {
    std::string target = real_path(host_path);
    if (!inside(target, real_path(drive_mapping(drive).host_path))) return EntryKind::blocked;
    if (::stat(target.c_str(), &st) != 0) return EntryKind::blocked;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

int resolve_dos_path(const char* path, DosLocation& out) {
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
    if (!valid_dos_component(p)) return -DOSERR_INVALID_NAME;
  }

  std::vector<std::string> dirs;
  if (!(length > 0 && is_separator(rest[0]))) dirs = drive_current_dir(drive);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name == ".") continue;
    if (name == "..") {
      if (!dirs.empty()) dirs.pop_back();
      continue;
    }
    std::string dir = host_path_of_dirs(drive, dirs);
    if (!trailing_separator && i + 1 == parts.size()) {
      out.leaf = name;
      break;
    }
    std::string found;
    struct stat st;
    if (!lookup(dir, name, found) || host_entry_kind(drive, join_host_path(dir, found), st) != EntryKind::directory) {
      return -DOSERR_PATH_NOT_FOUND;
    }
    dirs.push_back(found);
  }
  out.dirs = dirs;
  struct stat dir_st;
  if (host_entry_kind(drive, out.dir_host_path(), dir_st) != EntryKind::directory) return -DOSERR_PATH_NOT_FOUND;
  if (out.leaf.empty()) {
    out.kind = EntryKind::directory;
    out.st = dir_st;
    return 0;
  }
  if (lookup(out.dir_host_path(), out.leaf, out.leaf_host)) {
    out.kind = host_entry_kind(drive, out.entry_host_path(), out.st);
    // Gone between the listing and the look: treat as missing.
    if (out.kind == EntryKind::missing) out.leaf_host.clear();
  }
  return 0;
}

}  // namespace kvr
