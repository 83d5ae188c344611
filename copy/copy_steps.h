// Steps the copies share: counted disc transfers, the DOS file of a new entry
// in the destination directory (with the generated name after a collision),
// the closing of the destination directory, and source files read in pieces
// padded with 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvrdir/directory_file.h"

namespace kvr {

inline constexpr int COPY_PATH_SIZE = DIR_PATH_SIZE + DOS_NAME_SIZE;
inline constexpr int CAPACITY_DOUBLE_SIDED_35 = 2464;
inline constexpr int CAPACITY_OTHER = 1056;

// How a copy into a destination directory ended: every source entry handled
// (or the end marker met), stopped by a failure after its message, or failed
// before anything was examined.
enum class CopyEnd { finished, stopped, nothing };

// dir followed by name; false (out empty) when the two do not fit in size.
bool join_path(char* out, std::size_t size, const char* dir, const char* name);

// vtd_rsector and vtd_wsector, counted in copy_disc_transfers.
int read_disc(int drive, std::uint8_t* buffer, std::uint32_t sector, int count);
int write_disc(int drive, const std::uint8_t* buffer, std::uint32_t sector, int count);

// A label's directory is usable as a source: it starts after the label and
// stays within 16-bit sector numbers.
bool source_directory_usable(std::uint16_t dir_start, std::uint16_t dir_length);

// Remembers the geometry of the destination directory file just opened, and
// the message of the copy's failed write (a format that may take the path of
// the file concerned), shown when copied files cannot be made durable.
void note_dest_geometry(const char* write_failure);

// Creates the DOS file of the entry that goes into slot entry_index: its
// derived name (held in record, a zeroed name record), or after a collision the
// generated name, which then stands in record. denied_is_existing: an existing
// read-only file counts as a collision too. bytes: the file's size, checked
// against the free space. The handle, with the file's path in path; -1 after
// the message. A file that a live entry of the destination names is never
// deleted to make room.
int create_entry_file(std::uint8_t record[NAME_RECORD_SIZE], std::int64_t bytes, bool denied_is_existing,
                      char path[COPY_PATH_SIZE]);
// Closes the complete file, makes it read-only and writes its name record.
// The file is made durable, with the others of its directory sector, before
// the sector that names it is written (see add_copied_entry). false when the
// file cannot be closed or its name record written: it is deleted, and the
// caller reports a failed write. A file whose entry's sector is never written
// is deleted again (close_destination).
bool close_entry_file(int fd, const char* path, const std::uint8_t record[NAME_RECORD_SIZE]);
// Closes and deletes a new file that did not become complete.
void discard_entry_file(int fd, const char* path);
// Adds the entry of the file close_entry_file closed last. Before the entry
// that fills a directory sector, every file the sector names is made durable.
// false after the message when that fails (the files that are not durable for
// certain are deleted, their entries taken out again and files_copied counts
// them no more) or when the directory file cannot be written (the entry may
// still be pending, and is written by close_destination if it can be).
bool add_copied_entry(const std::uint8_t* entry);
// Closes the destination directory file. After a copy that examined entries,
// the files of the pending directory sector are made durable (as in
// add_copied_entry), that sector is written and the file made durable and
// read-only: false after the message when any of that fails. After a copy that
// examined nothing, a directory file made by this run is deleted again.
bool close_destination(CopyEnd end);

// Reads up to count bytes of a source file into buffer; once the file has
// ended (ended set), the rest is 0xFF. 0, or -1 when the read fails.
int read_padded(int fd, std::uint8_t* buffer, unsigned count, bool* ended);

}  // namespace kvr
