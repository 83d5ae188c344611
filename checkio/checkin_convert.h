// The transfers of check in: a DOS text file converted into ASCII records, a
// SYSTM file with its load address in its first four bytes, the BDAT header
// test, and the plain copy or in-place padding to whole 256-byte sectors.
// Each transfer returns the length of the KVR file in sectors.
#pragma once

#include <cstdint>

#include "checkio/codecs.h"

namespace kvr {

// Source bytes the text conversion takes per read.
inline constexpr int TEXT_BLOCK = 262144;

// Converts the text read from source (from its start) into ASCII records on
// dest, as below. every_line: CR LF, LF and CR each end one line, so that
// no empty line is lost (the check-in rule drops an LF right after any line
// end, and with it the empty lines of a text with LF line ends). Sector
// count, or -1.
std::int32_t text_to_ascii(int source, ByteSink& dest, bool every_line);
// The SYSTM copy onto dest, as below without the sync. Sector count, or -1.
std::int32_t copy_systm_data(int source, ByteSink& dest, std::uint32_t load_address);
// The bytes of source (from its start) onto dest, padded with 0xFF to length
// bytes: 0, or -1 when a read or a put fails or source holds more.
int copy_padded(int source, ByteSink& dest, std::uint64_t length);

// Converts the text read from source (from its start) into ASCII records on
// dest, with the end word and the 0xFF fill of the last sector. Sector count,
// or -1 after a failed seek or a short write. every_line: as above.
std::int32_t text_to_ascii(int source, int dest, bool every_line = false);
// Copies source to dest with the load address over its first four bytes and
// pads it to whole sectors (the caller makes dest durable); in place (dest not
// used) only the first four bytes of source change, durable. Sector count, or
// -1.
std::int32_t copy_systm_file(int source, int dest, std::uint32_t load_address, std::uint32_t source_size,
                             int in_place);
// 0 when the record count of the BDAT header read from source fits the size;
// -1 after a message.
int check_bdat_size(int source, std::uint32_t source_size, int record_size);
// Copies the file at source_path to a new file dest_path (created exclusively,
// read-only at rest), pads it with 0xFF to length bytes and closes it for the
// next dos_commit_closed. 0, or -1 with the partial destination deleted.
int copy_and_pad(const char* source_path, const char* dest_path, std::uint32_t length);
// Appends count bytes of 0xFF to the file and makes it durable; nothing for
// count <= 0. 0, or -1 when the file cannot be opened or written.
int pad_file(const char* path, long count);

// Sectors a file of bytes occupies (1 to 256 bytes give 1).
inline std::uint32_t sectors_for(std::uint64_t bytes) { return static_cast<std::uint32_t>((bytes + 255) / 256); }

}  // namespace kvr
