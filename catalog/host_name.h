// KVR file names as host file names, reversibly: the name without its
// trailing blanks, with "%" and two upper-case hexadecimal digits standing for
// each byte a host name would lose or misread: "%" itself, "/", control bytes
// (0x00-0x1F, 0x7F), bytes above 0x7F (not characters in a UTF-8 locale), and
// a leading "." (a hidden file, or "." and ".."). A name of blanks only is "%20".
#pragma once

#include <cstdint>
#include <string>

#include "volume/records.h"

namespace kvr {

// The host file name of a 10-byte KVR file_name field: never empty, at most
// 30 bytes, never containing "/" or a zero byte, never "." or "..".
std::string host_name_of(const std::uint8_t* file_name);

// The 10-byte file_name field (blank padded) a host name stands for. False,
// with nothing promised in out, when the name is not one host_name_of makes:
// a bad or lower-case escape, a byte that should have been escaped, more than
// ten bytes, or trailing blanks.
bool kvr_name_of(const std::string& host_name, std::uint8_t out[ENTRY_FILE_NAME_LENGTH]);

}  // namespace kvr
