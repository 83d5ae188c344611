// LIST: the files of a place that holds KVR files (a VTD disc or a KVR
// directory), in directory order, as a table, JSON or CSV; a name pattern
// picks some of them.
#pragma once

#include "catalog/file_list.h"
#include "place/place.h"

namespace kvr {

// The place is opened to read (its shared lock) and closed again. pattern
// nullptr: every file. all: purged entries too. 0 when the listing ran to its
// end, -1 after a message (what could be read is listed).
int list_files(KvrPlace& place, const char* pattern, ListFormat format, bool all);

}  // namespace kvr
