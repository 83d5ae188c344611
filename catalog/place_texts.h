// What the commands say about a place that holds KVR files: the one table
// that turns a PlaceStatus into its message, and the names a place's files and
// directory file go by in those messages. A status the lock or the image
// layer has said already (in_use, reported) says nothing more.
#pragma once

#include <string>

#include "place/place.h"

namespace kvr {

// Where a status comes from: the listings (LIST, GET) read a place, the edits
// (PURGE, RENAME, LABEL, PACK) change one, and PUT adds a file to one; a few
// outcomes are worded apart by each.
enum class PlaceUse { listing, edit, put };

// The message of the status (nothing for ok and for what was said already).
void show_place_status(const KvrPlace& place, const PlaceStatus& status, PlaceUse use = PlaceUse::edit);

// What the paths of a directory's files begin with ("LIB\", "C:\"); empty for
// a disc, whose files are no host files.
std::string place_directory_text(const KvrPlace& place);
// The path of a directory's file named dos_name.
std::string place_file_text(const KvrPlace& place, const char* dos_name);
// The path of a directory's directory file ("LIB\KVRVTD.DIR").
std::string place_dir_file_text(const KvrPlace& place);
// The drive of a disc (0 for A:).
int place_drive(const KvrPlace& place);

}  // namespace kvr
