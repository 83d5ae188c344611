// LIST: the files of a VTD disc or a KVR directory, in directory order, as a
// table, JSON or CSV; a name pattern picks some of them.
#pragma once

#include "catalog/file_list.h"

namespace kvr {

// The place a command reads: the VTD disc in drive (disc), or the KVR
// directory dir_text (ending in "\" or ":").
struct FileSource {
  bool disc = false;
  int drive = 0;
  const char* dir_text = "";
};

// Opens the source for reading, after its message on failure: "A read error
// has occurred." (disc label), "Cannot open file %s." or "Cannot read file
// %s." (directory file). 0 or -1.
int open_file_source(const FileSource& source, EntrySource& entries);

// The bytes of an entry's data: a disc file's sectors x 256, a directory
// file's DOS file size; -1 when that file cannot be opened.
std::int64_t entry_data_bytes(const EntrySource& entries, const SourceEntry& entry);

// pattern nullptr: every file. all: purged entries too. 0 when the listing
// ran to its end, -1 after a message (what could be read is listed).
int list_files(const FileSource& source, const char* pattern, ListFormat format, bool all);

}  // namespace kvr
