// The file-name part of a DOS path, shared by check in and check out.
#pragma once

namespace kvr {

// Returns the position after the last "\", "/" or ":" of path (the whole path
// when there is none) and upper-cases the letters a-z of that name part in the
// path itself; the directory part is left as it is.
char* path_name_part(char* path);

}  // namespace kvr
