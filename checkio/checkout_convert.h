// Conversions of check out: a KVR ASCII file (length-prefixed records) or a
// KVR TEXT file (header, blank runs, CR line ends) written as DOS text with
// CR LF line ends.
#pragma once

#include <cstdint>

#include "checkio/codecs.h"

namespace kvr {

// Source read from its start, destination an empty file open for writing;
// size is the source's size in bytes. 0, or -1 after the error message. The
// ASCII data considered ends after checkout_entry.sector_count sectors.
int ascii_to_dos_text(int source, int destination, std::int32_t size);
int text_to_dos_text(int source, int destination, std::int32_t size);

// The same conversions from any input, read from where it stands: ASCII
// records within the first limit bytes, and a TEXT stream to the end of its
// input. 0, or -1 after the error message.
int ascii_records_to_text(const ConvertInput& source, int destination, std::int64_t limit, LineEnd line_end);
int text_stream_to_text(const ConvertInput& source, int destination, LineEnd line_end);

}  // namespace kvr
