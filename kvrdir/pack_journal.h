// The journal of a pack under way ("KVRVTD.JNL" beside the directory file): the
// renames the packed copy relies on, written durably before the first of them
// is made, with the size and checksum of the directory file before and after
// the pack. A pack that is cut short at any moment is finished or undone from
// it by the next operation on that directory.
//
// Layout, numbers big-endian:
//   header   32 bytes: "KVRJNL", 0, 1 (version), 24 zero bytes
//   records  32 bytes each: the old name (14 bytes, zero padded), the new name
//            (14 bytes), the entry's index in the packed copy (4 bytes)
//   trailer  64 bytes: "KVRJEND", 0, record count (4 bytes), size (8 bytes)
//            and checksum (4 bytes) of the directory file before the pack,
//            size and checksum of the packed copy, zero bytes, and in the
//            last 4 bytes the checksum of every byte before them
// A journal without its trailer was cut short before any rename was made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvrdir/directory_file.h"

namespace kvr {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t count);

struct FileSum {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
// Size and checksum of a whole file; false when it cannot be read.
bool sum_file(const char* path, FileSum& sum);
// Copies a file to a new file (created, truncated, read-write), makes the copy
// durable (without durable: keeps it for the caller's dos_commit_closed) and
// reads it back: true only when the copy holds exactly the bytes read, whose
// sum goes to sum.
bool copy_file_checked(const char* from, const char* to, FileSum& sum, bool durable = true);

struct JournalRecord {
  char from[DOS_NAME_SIZE];
  char to[DOS_NAME_SIZE];
  int index;
};

// Writing, by the pack: the journal is created with its header, records are
// added as the renames are planned, and the trailer completes it. Each step
// is made durable unless durable is false: then the journal is kept at the
// end for the caller's dos_commit_closed, which must come before the first
// rename (a journal cut short by a crash before then is one without its
// trailer, whose pack made no rename).
int journal_begin(const char* path, bool durable = true);
int journal_add(const char* from, const char* to, int index);
int journal_finish(const FileSum& before, const FileSum& after, bool durable = true);
// Closes a journal being written without completing it.
void journal_abandon();

// A complete journal read back: every record checked.
struct Journal {
  std::uint32_t count = 0;
  FileSum before;
  FileSum after;
};
// 0 for a complete, sound journal; -1 for one that is cut short, damaged or
// not a journal (never trusted).
int journal_read(const char* path, Journal& journal);

// Makes the renames in order; resuming an interrupted pack, a rename whose
// new name is there already was made before and is passed over. 0, or -1
// when a rename that is due fails.
int journal_rename_forward(const char* path, const Journal& journal, const char* dir_text, bool resuming);
// Puts every renamed file back under its old name, last rename first, where
// the new name is there and the old one free. With packed_fd (a packed copy
// open for writing) the copy's records get the old names back.
void journal_rename_back(const char* path, const Journal& journal, const char* dir_text, int packed_fd);

// Test seam: called before each step of a pack that an interruption must
// survive (each rename, and each file put in place); nullptr for none.
using PackStepHook = void (*)();
void set_pack_step_hook(PackStepHook hook);
void pack_step();

}  // namespace kvr
