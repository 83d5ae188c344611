// Steps the copies share: counted disc transfers, the batches of new files
// and entries in the destination directory (with the generated name after a
// collision), the closing of the destination directory, and source files read
// in pieces padded with 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvrdir/copy_intent.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

inline constexpr int COPY_PATH_SIZE = DIR_PATH_SIZE + DOS_NAME_SIZE;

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
// namesake_stops: a read-only file of an entry's derived name (a KVR file at
// rest) fails that entry's copy; otherwise it is a collision like any other.
void note_dest_geometry(const char* write_failure, bool namesake_stops);

// The copies go in batches: the names of a batch's files are planned and
// written to the destination's intent record (durable) before the first file
// is made; the files are written and closed, then made durable together in
// one flush, and only then are the entries that name them added and written.
// A run killed anywhere leaves each file either named by a durable entry or
// named by the intent record, whose files the next run removes.
inline constexpr int COPY_BATCH = COMMIT_LATER_LIMIT;
static_assert(COPY_BATCH <= COPY_INTENT_FILES, "the intent record names every file of a batch");

struct BatchEntry {
  std::uint8_t entry[ENTRY_SIZE];
  int source_index;  // the entry's index in its source directory
};

// Entries the destination has room for in the next batch (at most COPY_BATCH,
// or the limit a test set).
int batch_room();
// Test seam: batches of at most files files (0: COPY_BATCH), so that a copy
// of a few files goes in several batches.
void set_copy_batch_limit(int files);
// Plans the DOS names of the count files (each entry's derived name, or the
// next free generated name when a file of that name exists: no existing file
// is ever replaced; the first tried is the one of the entry index the file's
// entry will have) for the intent record, which gets them before the
// batch's first file is made (the first batch of the copy makes the record,
// a batch that makes no file adds nothing). false after the message. passes_over (nullptr: none)
// tells an entry the copy will pass over without a file or an entry; it is
// asked only when a name collides.
bool begin_batch(const BatchEntry* entries, int count, bool (*passes_over)(const BatchEntry& entry) = nullptr);
// Creates the DOS file of the planned entry of the batch (never replacing an
// existing file; read-only at rest, its handle writable), the batch's names
// added to the intent record first when it is the first, its name in record
// (a generated name with its marker) and its path in path; bytes is checked
// against the free space unless the batch's look found room for all its
// files. The handle, or -1 after the message.
int create_entry_file(int planned, std::int64_t bytes, std::uint8_t record[NAME_RECORD_SIZE], char path[COPY_PATH_SIZE]);
// Closes the complete file for the batch's flush and keeps its name record
// for end_batch. false when that fails: the file is deleted and the caller
// reports a failed write.
bool close_entry_file(int fd, const char* path, const std::uint8_t record[NAME_RECORD_SIZE]);
// Closes and deletes a new file that did not become complete.
void discard_entry_file(int fd, const char* path);
// Keeps the entry of the file close_entry_file closed last for end_batch.
void add_copied_entry(const std::uint8_t* entry);
// Makes the batch's files durable, then writes their name records (in one
// write) and adds and writes their entries. false after the message when that
// fails: the files that are not durable for certain, or whose name records or
// entries could not be written, are deleted again and files_copied counts them
// no more.
bool end_batch();
// A whole batch: begin_batch, copy_one for each entry in turn (given its
// place in the batch; false ends the copy after its message), end_batch.
// false when the copy ends.
bool copy_batch(const BatchEntry* entries, int count, bool (*copy_one)(const BatchEntry& entry, int planned),
                bool (*passes_over)(const BatchEntry& entry) = nullptr);
// Closes the destination directory file. After a copy that examined entries,
// the directory file is made durable and read-only and the intent record goes:
// false after the message when that fails. After a copy that examined nothing,
// a directory file made by this run is deleted again.
bool close_destination(CopyEnd end);

// Reads up to count bytes of a source file into buffer; once the file has
// ended (ended set), the rest is 0xFF. 0, or -1 when the read fails.
int read_padded(int fd, std::uint8_t* buffer, unsigned count, bool* ended);

}  // namespace kvr
