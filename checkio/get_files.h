// GET: the files of a place that holds KVR files (a VTD disc or a KVR
// directory) whose names match a pattern, copied out into a host directory
// under the names check out gives them. The place is only read; an existing
// file is never overwritten.
#pragma once

#include "place/place.h"

namespace kvr {

enum class GetConversion {
  none,      // the bytes as they stand (a disc file: its sectors)
  dos_text,  // ASCII and TEXT files as DOS text (CR LF)
  lf_text,   // ASCII and TEXT files as text with LF line ends
};

// dest_text: the destination directory, ending in "\" or ":". 0 when every
// matching file was copied; -1 after a message (no file matches, the source
// or destination cannot be used, or a file failed: the others go on).
int get_files(KvrPlace& place, const char* pattern, const char* dest_text, GetConversion conversion);

}  // namespace kvr
