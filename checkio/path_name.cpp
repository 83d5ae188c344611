/*
 * One pass finds the last separator and a second upper-cases in place, so callers must pass
 * writable text.
 */
#include "checkio/path_name.h"

namespace kvr {

char* path_name_part(char* path) {
  char* name = path;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  for (char* p = name; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return name;
}

}  // namespace kvr
