// A count and the noun that agrees with it, for the texts that say how many:
// "1 file", "2 files".
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

inline std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace kvr
