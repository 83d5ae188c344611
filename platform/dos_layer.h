// Pieces the files of the DOS layer share among themselves: the drive table,
// DOS name rules, path resolution and the file-call fault seam. Features use
// dos.h and host.h, never this header.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host.h"

namespace kvr {

// ---- Drives -------------------------------------------------------------------

bool valid_drive_number(int drive);
// The drive's current directory as host names from its root.
std::vector<std::string>& drive_current_dir(int drive);
void set_drive_current_dir(int drive, const std::vector<std::string>& dirs);
// 0 when the drive holds a host directory. Otherwise the failure every DOS
// call on it meets: DOSERR_INVALID_DRIVE for a letter without a drive, or
// DOSERR_CRITICAL with critical_error_code set (2 for an empty floppy drive,
// 0x0C for a disc DOS cannot read), negated.
int drive_call_failure(int drive);
// Closes every open handle (the drives are being forgotten).
void close_all_handles();

// "dir" + "/" + "name", without doubling the "/" of the host root.
std::string join_host_path(const std::string& dir, const std::string& name);
std::string host_path_of_dirs(int drive, const std::vector<std::string>& dirs);

// Breaks marked for a handler of vector 0x23 that is no longer there.
void forget_pending_breaks();

// ---- DOS names ----------------------------------------------------------------

// No character DOS refuses in names (nor a path separator: a host name holding
// one can never be named), and not a run of dots.
bool valid_dos_component(const std::string& name);
// The name a new entry gets: upper case, cut to 8 + 3. Empty when nothing
// of a base name is left (".TXT").
std::string dos_form_of(const std::string& name);
// The host name is a DOS name of 8 + 3 characters (in any case).
bool fits_8_3(const std::string& name);
// Finds an entry of a host directory: the exact name first, otherwise the first
// case-insensitive match in name order. The host name found goes to found.
bool find_host_entry(const std::string& dir, const std::string& name, std::string& found);

// ---- Paths --------------------------------------------------------------------

enum class EntryKind {
  missing,
  file,
  directory,
  other,    // a device, pipe or socket: no DOS call uses it
  blocked,  // a symbolic link that leaves its drive or leads nowhere
};

// A DOS path resolved in its drive: the directory that holds the last
// component, and that component.
struct DosLocation {
  int drive = -1;
  std::vector<std::string> dirs;  // host names from the drive's root
  std::string leaf;               // as typed; empty when the path names the directory itself
  std::string leaf_host;          // host name of the existing entry, else empty
  EntryKind kind = EntryKind::missing;
  struct stat st {};              // of the entry (its target for a link), when it exists

  std::string dir_host_path() const;
  std::string entry_host_path() const;  // the existing entry, or the directory itself
};

// 0 when the directory that holds the last component was reached (the entry
// itself may be missing), or the negated DOS error.
int resolve_dos_path(const char* path, DosLocation& out);
// Entry kind of a host path inside a drive, following a link only when it
// stays inside the drive.
EntryKind host_entry_kind(int drive, const std::string& host_path, struct stat& st);

// Read-only at rest: no write bit at all.
inline bool mode_is_read_only(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---- File-call seams ------------------------------------------------------------

struct FaultHit {
  bool hit = false;
  FileFault fault{FileCall::open, 0, FileFault::fail, 0, 0};
};
// Counts a call of a kind and returns the injected fault that falls on it.
FaultHit take_file_fault(FileCall call);
// A disc-full fault has struck and not been cleared.
bool disc_full_active();

}  // namespace kvr
