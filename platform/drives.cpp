// The drive table: what each letter stands for, the current drive and each
// drive's current directory, and the DOS calls that select and change them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/state.h"
#include "platform/dos_layer.h"

namespace kvr {

namespace {

constexpr int START_DRIVE = 2;  // C:
constexpr std::size_t CURRENT_DIR_LIMIT = 64;

struct DriveState {
  DriveMapping mapping;
  std::vector<std::string> current_dir;
};

DriveState drives[DRIVE_COUNT];
int selected_drive = START_DRIVE;

// A lone "/" is kept, since stripping the host's root would leave an empty path; "/srv/kvr//"
// becomes "/srv/kvr".
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool valid_drive_number(int drive) { return drive >= 0 && drive < DRIVE_COUNT; }

// The index is not checked, so the caller must pass a valid drive number. Writing through the
// reference changes the drive's current directory itself.
std::vector<std::string>& drive_current_dir(int drive) { return drives[drive].current_dir; }

void set_drive_current_dir(int drive, const std::vector<std::string>& dirs) {
  if (valid_drive_number(drive)) drives[drive].current_dir = dirs;
}

// Returns 0 only for a directory drive. An empty A: gives the critical error with code 2, while an
// unmapped D: (3) is simply an invalid drive.
int drive_call_failure(int drive) {
  if (!valid_drive_number(drive)) return -DOSERR_INVALID_DRIVE;
  switch (drives[drive].mapping.kind) {
    case DriveKind::directory:
      return 0;
    case DriveKind::image:
      critical_error_code = 0x0C;  // general failure: a disc DOS cannot read
      return -DOSERR_CRITICAL;
    case DriveKind::absent:
      break;
  }
  if (drive <= 1) {
    critical_error_code = 2;  // drive not ready: no disc in the floppy drive
    return -DOSERR_CRITICAL;
  }
  return -DOSERR_INVALID_DRIVE;
}

std::string join_host_path(const std::string& dir, const std::string& name) {
  // An empty name leaves dir as it is, and a dir ending in "/" gets no second one, so "/" and
  // "srv" give "/srv".
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string host_path_of_dirs(int drive, const std::vector<std::string>& dirs) {
  std::string path = drives[drive].mapping.host_path;
  for (const std::string& d : dirs) path = join_host_path(path, d);
  return path;
}

void reset_drives() {
  // Called for its side effect: taking the note clears it, so none carries over into the next set
  // of drives.
  take_path_note();
  close_all_handles();
  drop_name_index();
  for (DriveState& d : drives) d = DriveState{};
  selected_drive = START_DRIVE;
}

void map_drive(int drive, DriveKind kind, const std::string& host_path) {
  if (!valid_drive_number(drive)) return;
  // The index describes the host directories of the old mapping, so it must go before the drive
  // points elsewhere.
  drop_name_index();
  std::string path = without_trailing_slashes(host_path);
  if (!path.empty() && path.front() != '/') {
    // With a null buffer getcwd allocates the result, which is why it is freed below.
    char* wd = ::getcwd(nullptr, 0);
    if (wd != nullptr) {
      path = join_host_path(wd, path);
      std::free(wd);
    }
  }
  drives[drive].mapping.kind = kind;
  drives[drive].mapping.host_path = kind == DriveKind::absent ? std::string() : path;
  // The stored names belong to the old mapping and may not exist under the new one.
  drives[drive].current_dir.clear();
}

const DriveMapping& drive_mapping(int drive) {
  // A bad number gets this shared empty mapping, so the returned reference is valid for every
  // argument.
  static const DriveMapping none;
  return valid_drive_number(drive) ? drives[drive].mapping : none;
}

// A floppy drive exists even when it is empty; other letters only when mapped.
void select_disk(int drive) {
  if (!valid_drive_number(drive)) return;
  if (drive > 1 && drives[drive].mapping.kind == DriveKind::absent) return;
  selected_drive = drive;
}

int current_drive() { return selected_drive; }

int get_current_dir(int drive, char out[65]) {
  // Nothing is written to out on failure. The text has no drive letter or leading backslash, so
  // the root comes out as an empty string.
  if (out == nullptr || drive_call_failure(drive) != 0) return -1;
  std::string text;
  for (const std::string& d : drives[drive].current_dir) {
    if (!text.empty()) text += '\\';
    text += d;
  }
  // 64 characters and the final zero fill the 65 bytes of out exactly.
  if (text.size() > CURRENT_DIR_LIMIT) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

int change_dir(const char* path) {
  DosLocation loc;
  int rc = resolve_dos_path(path, loc);
  if (rc != 0) return rc == -DOSERR_NOT_FOUND ? -DOSERR_PATH_NOT_FOUND : rc;
  if (!loc.leaf.empty()) {
    if (loc.kind == EntryKind::blocked) return -DOSERR_ACCESS_DENIED;
    if (loc.kind != EntryKind::directory) return -DOSERR_PATH_NOT_FOUND;
    loc.dirs.push_back(loc.leaf_host);
  }
  // Reached only after every check has passed, so a failed change leaves the old directory in
  // force. The path's own drive is updated, and the selected drive stays as it is.
  drives[loc.drive].current_dir = loc.dirs;
  return 0;
}

void restore_drive_dir() {
  select_disk(start_drive);
  change_dir(start_dir);
}

std::string host_path_of(const char* dos_path) {
  DosLocation loc;
  if (resolve_dos_path(dos_path, loc) != 0 || loc.kind == EntryKind::blocked) return "";
  if (loc.leaf.empty() || loc.kind != EntryKind::missing) return loc.entry_host_path();
  // A missing entry has no host spelling to look up, so the name it would get is built from its
  // DOS form.
  std::string name = dos_form_of(loc.leaf);
  if (name.empty()) return "";
  return join_host_path(loc.dir_host_path(), name);
}

}  // namespace kvr
