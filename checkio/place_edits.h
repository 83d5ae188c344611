// PURGE, RENAME, LABEL and PACK of a place that holds KVR files (the VTD
// disc in a drive or a KVR directory): the named files purged, one file
// renamed, the volume label read or set, a disc's files moved down over the
// gaps between them. Each opens the place to change it (its exclusive lock
// from the first read to the last write) and closes it again. Each returns 0,
// or -1 after the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "place/place.h"

namespace kvr {

// The live files whose names match pattern (the LIST patterns). confirm:
// with more than one match the names are listed and the user is asked
// first (the place is read again afterwards and must not have changed).
int purge_files(KvrPlace& place, const char* pattern, bool confirm);
// old_name: a KVR name as the catalog shows it; new_name: a KVR name by the
// check-in rules (cut to 10 characters).
int rename_file(KvrPlace& place, const char* old_name, const char* new_name);
// label nullptr: the volume name printed; else set (1 to 6 KVR name
// characters).
int label_place(KvrPlace& place, const char* label);
int pack_place(KvrPlace& place);

// The 10-byte name field of a name given on the command line: cut to 10,
// padded with blanks.
void kvr_name_field(const char* text, std::uint8_t* field);
// An entry's name as the listings show it.
std::string shown_kvr_name(const std::uint8_t* entry);
// A volume label of 1 to 6 KVR name characters.
bool valid_volume_label(const char* label);
// The names listed and the user asked whether to purge them all: true for yes
// ("Nothing was purged." is said for no).
bool purge_confirmed(const std::vector<std::string>& names);

}  // namespace kvr
