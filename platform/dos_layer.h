// Pieces the files of the DOS layer share among themselves: the drive table,
// DOS name rules, path resolution and the file-call fault seam. Features use
// dos.h and host.h, never this header.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ascii.h"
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

// ---- Host directories -----------------------------------------------------------

class NameIndex;

// An open handle of a host directory inside a drive. Every call reaches the
// entries of a directory through its handle, never through a path string, so
// a link swapped in after the walk cannot redirect the call. The handles of an
// operation are kept (see drop_name_index), with the case-folded index of the
// names in each directory once a lookup needed one.
struct HostDir {
  HostDir() = default;
  HostDir(const HostDir&) = delete;
  HostDir& operator=(const HostDir&) = delete;
  ~HostDir();

  int fd = -1;                     // O_PATH
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> canon;  // host names from the drive's root, no links
  NameIndex* index = nullptr;      // owned; built on the first lookup that needs it
  int probed_lookups = 0;          // lookups answered by trying a name's case forms
  long probe_budget = -1;          // case forms a large directory may still have tried, -1 not yet known
  std::vector<std::string> absent; // upper-case forms found in no case by trying them all
  std::string last_query;          // the last name found in another case,
  std::string last_found;          // and the host name it found
};
using HostDirRef = std::shared_ptr<HostDir>;

// The directory at a place of a drive (host names from its root, each maybe a
// link that stays inside the drive): 0, -DOSERR_PATH_NOT_FOUND, or
// -DOSERR_ACCESS_DENIED for a link that leaves the drive.
int open_host_dir(int drive, const std::vector<std::string>& names, HostDirRef& out);

// Finds an entry of a host directory: the exact name first, otherwise the first
// case-insensitive match in name order. The host name found goes to found,
// what lstat tells of it to st.
bool find_host_entry(HostDir& dir, const std::string& name, std::string& found, struct stat& st);
// Another directory (a link to one too) in dir whose name differs from name
// in case alone, into twin: a DOS name cannot tell the two apart.
bool find_case_twin(HostDir& dir, const std::string& name, std::string& twin);
// The program's own changes keep the index of the directory true.
void note_entry_added(HostDir& dir, const std::string& name);
void note_entry_removed(HostDir& dir, const std::string& name);
// Drops the index of a directory that proved out of date.
void forget_index(HostDir& dir);

// Reads the names of a host directory through its handle ("." and ".." left
// out); false when it cannot be read.
bool read_host_names(const HostDir& dir, const std::function<void(const char* name, unsigned char type)>& fn);

// ---- Paths --------------------------------------------------------------------

enum class EntryKind {
  missing,
  file,
  directory,
  other,    // a device, pipe or socket: no DOS call uses it
  blocked,  // a symbolic link that leaves its drive or leads nowhere
};

// What a name of a directory leads to: the entry itself, or for a symbolic
// link that stays inside the drive, the entry it ends at.
struct EntryData {
  EntryKind kind = EntryKind::missing;
  HostDirRef dir;    // holds the data; the directory itself when name is empty
  std::string name;
  struct stat st {};
};
// st, when given, is what lstat told of the name a moment ago.
EntryData entry_data(int drive, const HostDirRef& dir, const std::string& name, const struct stat* st = nullptr);

// A DOS path resolved in its drive: the directory that holds the last
// component, and that component.
struct DosLocation {
  int drive = -1;
  std::vector<std::string> dirs;  // host names from the drive's root
  std::string leaf;               // as typed; empty when the path names the directory itself
  std::string leaf_host;          // host name of the existing entry, else empty
  EntryKind kind = EntryKind::missing;
  struct stat st {};              // of the entry (its target for a link), when it exists
  HostDirRef dir;                 // the directory that holds leaf (or the one the path names)
  HostDirRef data_dir;            // where the entry's data is: dir, unless the entry is a link
  std::string data_name;          // leaf_host, unless the entry is a link

  std::string dir_host_path() const;
  std::string entry_host_path() const;  // the existing entry, or the directory itself
};

// 0 when the directory that holds the last component was reached (the entry
// itself may be missing), or the negated DOS error. A kept handle of a
// directory removed since is given up and the path walked anew when nothing
// is found; a caller that creates the missing entry passes check_missing
// false and asks kept_directory_removed only when its create finds no
// directory there (the create tells it without a look of its own).
int resolve_dos_path(const char* path, DosLocation& out, bool check_missing = true);
// The directory reached is gone from the host since its handle was kept:
// every kept handle is given up (true), so that the next walk finds what is
// there now.
bool kept_directory_removed(const DosLocation& loc);

// Read-only at rest: no write bit at all.
inline bool mode_is_read_only(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---- File-call seams ------------------------------------------------------------

struct FaultHit {
  bool hit = false;
  FileFault fault{FileCall::open, 0, FileFault::fail, 0, 0};
};
// Counts a call of a kind and returns the injected fault that falls on it.
FaultHit take_file_fault(FileCall call);

}  // namespace kvr
