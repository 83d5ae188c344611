#include "catalog/name_pattern.h"

#include <cstring>

#include "volume/records.h"

namespace kvr {

bool name_matches(const char* pattern, const std::uint8_t* name, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  std::size_t n = 0;
  // The last "*" seen and the name position it has taken up to: on a
  // mismatch it takes one more character, so each "*" is tried forwards only.
  const unsigned char* star = nullptr;
  std::size_t star_n = 0;
  while (n < length) {
    if (*p == '*') {
      star = ++p;
      star_n = n;
    } else if (*p != '\0' && (*p == '?' || *p == name[n])) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      p = star;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

std::size_t trimmed_name_length(const std::uint8_t* file_name) {
  std::size_t length = ENTRY_FILE_NAME_LENGTH;
  while (length > 0 && file_name[length - 1] == ' ') --length;
  return length;
}

bool is_wildcard_pattern(const char* pattern) { return std::strpbrk(pattern, "*?") != nullptr; }

}  // namespace kvr
