// The file-name patterns of LIST and GET: "*" stands for any run of
// characters, "?" for one character, every other byte for itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

// True when the pattern (a C string) matches the whole name, the bytes of a
// KVR file name without its trailing blanks. Case counts, as the catalog
// shows names. Time grows with the product of the two lengths at worst,
// whatever the pattern.
bool name_matches(const char* pattern, const std::uint8_t* name, std::size_t length);

// The 10-byte file_name field of an entry without its trailing blanks: its
// length (0 for a name of blanks only).
std::size_t trimmed_name_length(const std::uint8_t* file_name);

// True when the pattern holds "*" or "?"; a pattern without them names one file.
bool is_wildcard_pattern(const char* pattern);

}  // namespace kvr
