// Conversions of check out: a KVR ASCII file (length-prefixed records) or a
// KVR TEXT file (header, blank runs, CR line ends) written as DOS text with
// CR LF line ends.
#pragma once

#include <cstdint>

namespace kvr {

// Source read from its start, destination an empty file open for writing;
// size is the source's size in bytes. 0, or -1 after the error message. The
// ASCII data considered ends after checkout_entry.sector_count sectors.
int ascii_to_dos_text(int source, int destination, std::int32_t size);
int text_to_dos_text(int source, int destination, std::int32_t size);

}  // namespace kvr
