// The intent record of a copy into a KVR directory: the names of the files a
// batch of the copy is about to make, durable before the first of them is
// created. Their entries are written only once the files are durable, so a
// run killed in between leaves files that no entry names; the next run that
// may write in the directory removes those of them the record names (and
// only while a file is no larger than the copy would have made it), then the
// record.
//
// The record is a run of parts, one per batch, each whole in itself (its
// count, names and checksum): the first batch of a copy makes the record, each
// later batch adds its part at the end, so that the parts before it stay as
// they were and go on naming their files until the copy's entries are all
// durable and the record goes. A part cut short by a crash was never durable,
// so no file it names was made: the parts after the last whole one are not
// followed.
#pragma once

#include <cstdint>

#include "kvrdir/directory_file.h"

namespace kvr {

inline constexpr char COPY_INTENT_NAME[] = "KVRCP.JNL";
inline constexpr int COPY_INTENT_FILES = 4096;

struct IntendedFile {
  char name[DOS_NAME_SIZE];  // a plain DOS name in the directory
  std::uint32_t bytes;       // the size the copy gives it
};

// Replaces the record in dir_text by one naming the count files (at most
// COPY_INTENT_FILES), durable when this returns 0; -1 when it cannot be
// written (a record half written is removed again where it can be).
int write_copy_intent(const char* dir_text, const IntendedFile* files, int count);
// Adds a part naming the count files to the end of the record this run made
// in dir_text, the parts before it unchanged; durable when this returns 0,
// -1 when it cannot be written (what was added is then a part cut short).
int append_copy_intent(const char* dir_text, const IntendedFile* files, int count);
void remove_copy_intent(const char* dir_text);
// Removes the files of an interrupted copy that a whole part of the record
// names and no live entry of the directory file does, then the record (run
// under the directory's exclusive lock). A part that cannot be read whole, and
// every byte after it, was cut short before any file it was to name was made.
void recover_copy(const char* dir_text);

}  // namespace kvr
