// DOS services: files, directories, drives, free space, date and time, memory,
// the equipment word and the interrupt vectors the program uses.
//
// Every feature reaches the host only through these calls. Paths are DOS paths
// ("A:\DIR\FILE.EXT", "\" or "/" between components, "." and ".."), resolved in
// the mapped drives; names match without regard to case. Results are >= 0 for
// success and the negated DOS error code for failure.
#pragma once

#include <cstdint>

#include "platform/host_calls.h"

namespace kvr {

// DOS error codes (results are their negatives).
enum DosError : int {
  DOSERR_INVALID_FUNCTION = 1, // an unknown seek origin, or a position before the start
  DOSERR_NOT_FOUND = 2,        // file does not exist
  DOSERR_PATH_NOT_FOUND = 3,   // a directory of the path does not exist
  DOSERR_TOO_MANY_FILES = 4,   // no handle left
  DOSERR_ACCESS_DENIED = 5,    // read-only file, rename onto an existing name, directory
  DOSERR_BAD_HANDLE = 6,
  DOSERR_INVALID_ACCESS = 12,  // an open mode that is none of DosAccess
  DOSERR_INVALID_DRIVE = 15,
  DOSERR_NOT_SAME_DEVICE = 17, // a rename from one drive to another
  DOSERR_NO_MORE_FILES = 18,
  DOSERR_FILE_EXISTS = 80,     // exclusive create of an existing file
  DOSERR_CRITICAL = 83,        // a drive or media error went through the critical-error handler
  DOSERR_INVALID_NAME = 123,   // a character DOS does not allow in names
};

// Code DOS passed to the critical-error handler last: 0 write-protected,
// 1 unknown unit, 2 drive not ready, 0x0C general failure (a disc DOS cannot read).
extern std::uint8_t critical_error_code;

// Drive and media errors make DOS calls fail at once instead of prompting.
void install_error_handler();

// ---- Files ------------------------------------------------------------------

enum DosAccess : int { DOS_READ = 0, DOS_WRITE = 1, DOS_READ_WRITE = 2 };
enum DosCreate : int { DOS_CREATE_TRUNCATE = 0, DOS_CREATE_EXCLUSIVE = 1 };
// Attribute values of change-attribute and create: read-only, and read + write.
inline constexpr int ATTR_READ_ONLY = 0x100;
inline constexpr int ATTR_READ_WRITE = 0x180;

enum DosSeek : int { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

// Opens an existing file; returns a handle (never 0).
[[nodiscard]] int dos_open(const char* path, int access);
// Creates a file opened for reading and writing. DOS_CREATE_TRUNCATE replaces an
// existing writable file; DOS_CREATE_EXCLUSIVE fails with FILE_EXISTS when the
// file exists. Both fail with ACCESS_DENIED on an existing read-only file. A new
// file gets attr (ATTR_READ_ONLY makes it read-only at rest; the handle stays
// writable).
[[nodiscard]] int dos_create(const char* path, int how, int attr);
// Count transferred (0 at the end of the file), or a negative error. A write
// on a full disc stores what fits and returns that count (0 when nothing
// fits); a write of 0 bytes changes nothing.
[[nodiscard]] int dos_read(int handle, void* buffer, unsigned count);
[[nodiscard]] int dos_write(int handle, const void* buffer, unsigned count);
// New position from the start of the file, or a negative error. Seeking past
// the end is allowed (a later write fills the gap with zero bytes); a position
// before the start fails.
[[nodiscard]] long dos_seek(int handle, long offset, int whence);
// Ends the file at the handle's position (what DOS does for a write of no
// bytes); counted and faulted as a write. 0, or a negative error.
[[nodiscard]] int dos_truncate(int handle);
[[nodiscard]] int dos_close(int handle);
// Writes everything written through the handle to the disc (the file is durable
// once this returns 0).
[[nodiscard]] int dos_commit(int handle);
// Files written for a later step that needs them durable are closed with
// dos_close_for_commit and made durable together by dos_commit_closed: the
// host then writes them out in one go, far cheaper than a commit per file.
// The layer keeps up to COMMIT_LATER_LIMIT of them by their host descriptors,
// not by DOS handles, so the handle is free at once; fewer when the process
// may open few files (ulimit -n): dos_commit_later_limit tells how many.
inline constexpr int COMMIT_LATER_LIMIT = 4096;
int dos_commit_later_limit();
// Closes the handle and keeps its file for the next dos_commit_closed. When
// as many files as the layer keeps are kept already, those are made durable
// first; a
// failure of that is returned (and this file is not kept: it is not durable
// either). A close fault leaves the handle open, as for dos_close.
[[nodiscard]] int dos_close_for_commit(int handle);
// Makes every file closed by dos_close_for_commit since the last call durable,
// together with the directory entries of the files that were created (a crash
// keeps them under their names). 0, or the negated error of the first failure;
// durable, when given, is set to how many of those files, counted in the order
// they were closed, are durable for certain (all of them on success). Either
// way no file stays kept. Each file made durable counts as a commit call and
// meets the commit faults; the call itself counts as FileCall::commit_closed.
// one_flush: two files or more are written out in a single flush of their
// file system (for a step that waits on few files, where an fsync each and one
// of their directory would flush the device three times or more).
[[nodiscard]] int dos_commit_closed(int* durable, bool one_flush = false);
[[nodiscard]] int dos_delete(const char* path);
// Never replaces: an existing new name fails with ACCESS_DENIED. The file may
// move to another directory of its drive, not to another drive.
[[nodiscard]] int dos_rename(const char* from, const char* to);
// Gives a complete file written under a temporary name its final name: never
// replaces (an existing new name, in any case, fails with ACCESS_DENIED, and
// the file keeps its temporary name), and the new name is durable with its
// directory before it returns 0. A failure after the move leaves the file
// under the new name and returns ACCESS_DENIED: the caller tells that case
// apart by the temporary name being gone.
[[nodiscard]] int dos_publish(const char* from, const char* to);
// Puts the file from in the place of the existing file to, in one step: a crash
// leaves either the old file or the new one under the name to. Both must be
// files of the same drive; the attribute of the new file is kept. Used only to
// swap in a complete replacement written beside the file it replaces. Once the
// new name is in place its directory is synced (a host call of its own).
// 0: replaced and durable. DOS_REPLACED_NOT_DURABLE: the new file is in place
// under the name to (there is nothing to undo), but the sync of its directory
// failed, so a crash of the host may still bring the old file back; the
// caller tells the user. Negative: nothing was replaced.
inline constexpr int DOS_REPLACED_NOT_DURABLE = 1;
[[nodiscard]] int dos_replace(const char* from, const char* to);
// ATTR_READ_ONLY or ATTR_READ_WRITE. An attribute that is already right is
// left as it is, and so is the file's change time.
[[nodiscard]] int dos_set_attr(const char* path, int attr);
// dos_set_attr of the file an open handle holds, without finding it again by
// its path: a file made read-only this way still takes the writes of its
// handle. Counts and meets faults as FileCall::set_attr.
[[nodiscard]] int dos_set_handle_attr(int handle, int attr);
// Attribute query: 0 when the file or directory exists ("DIR\." tests a directory).
int dos_exists(const char* path);
// dos_exists of a name the caller is about to create a file under or rename
// a file to (neither ever replaces): a missing name is not looked at further
// for a kept directory removed since, as the create or rename finds that
// itself and goes to the directory there now.
int dos_exists_before_making(const char* path);
// While one lives, a name that is not there as it stands or in upper case is
// missing: the files the program makes itself (always in upper case) are
// looked for without reading a folder or trying the name's other case forms.
class UpperCaseLookups {
 public:
  explicit UpperCaseLookups(bool active = true);
  ~UpperCaseLookups();
  UpperCaseLookups(const UpperCaseLookups&) = delete;
  UpperCaseLookups& operator=(const UpperCaseLookups&) = delete;

 private:
  bool active_;
};

// What the directory tells of a file without opening it.
struct DosFileInfo {
  std::uint64_t size = 0;  // the host's size, uncut
  bool read_only = false;
};
// The size and attribute of an existing file, from one look at its
// directory: 0, -DOSERR_NOT_FOUND, -DOSERR_PATH_NOT_FOUND, or
// -DOSERR_ACCESS_DENIED for a directory or anything else that is no file.
int dos_file_info(const char* path, DosFileInfo* info);

// ---- Drives and directories -------------------------------------------------

void select_disk(int drive);  // 0 = A
int current_drive();
// Current directory of a drive (0 = A) without drive and leading "\", at most 64
// characters: 0, or -1 when the query fails.
int get_current_dir(int drive, char out[65]);
int change_dir(const char* path);
// Selects the start drive and changes to the start directory; failures are
// ignored.
void restore_drive_dir();

// Allocation information of a drive (0 = A). Returns the media descriptor byte;
// status is 0, or critical_error_code * 256 + 0xFF when DOS cannot read the drive
// (the other outputs are then not set).
int read_drive_info(int drive, int* sectors_per_cluster, int* bytes_per_sector,
                    unsigned* clusters, int* status);
// Free clusters of a drive; status as above.
unsigned read_free_clusters(int drive, int* status);
// Drive number of a path ("B:\X" gives 1), or -1 when its directory cannot be reached.
int drive_of_path(const char* path);
// Free bytes of a drive, or -1. The drive stays selected. space_unit (when
// given) gets the bytes every file's space is counted in: a file of n bytes
// takes n rounded up to it.
std::int32_t free_disc_bytes(int drive, std::int32_t* space_unit = nullptr);

// One entry of a directory listing, as DIR shows it.
struct DosDirEntry {
  // Upper case when the host name is a DOS name of 8 + 3 characters
  // (fits_8_3); otherwise the host name as it stands, which still finds it.
  char name[256];
  bool fits_8_3;
  bool is_directory;   // "." and ".." of a subdirectory included
  bool read_only;
  std::uint64_t size;  // the host's size, uncut; 0 for directories
};
// Lists the directory a path names ("C:\DATA", "DATA\.", "A:"), in name
// order, "." and ".." first in a subdirectory. Hidden host entries (names
// beginning with "."), names DOS cannot use and entries that are neither files
// nor directories are left out. Returns the number of entries listed, or a
// negative error.
int dos_list_directory(const char* path, void (*fn)(const DosDirEntry& entry, void* context), void* context);

// ---- Clock, memory, equipment, vectors ----------------------------------------

void get_date(int* year, int* month, int* day);
void get_time(int* hour, int* minute, int* second, int* hundredths);

// One block of memory (the work buffer); nullptr when it cannot be had.
std::uint8_t* alloc_block(unsigned size);

// BIOS equipment word: bit 0 diskette drives present, bits 4-5 initial video
// mode (3 = 80x25 monochrome), bits 6-7 diskette drives - 1.
std::uint16_t equipment_word();

// Interrupt vectors the program replaces for the length of an operation
// (0x1E diskette parameter table, 0x23 Ctrl-Break exit).
const void* get_vector(int number);
void set_vector(int number, const void* target);

// Ctrl-Break: true once for each break the user gave while vector 0x23 was
// replaced; the operation that replaced it polls this inside its own calls.
bool take_break();

}  // namespace kvr
