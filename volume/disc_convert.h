// CONVERT: the disc in a drive, whatever its image format, written sector for
// sector as a new image file of another format, with every sector's ID and
// state that format can keep; what it cannot keep is said. The new file is
// made beside, durable, and named last, never over a file.
#pragma once

#include <string>

namespace kvr {

// destination is a host path; format_word names a row of the table of image
// formats (empty: the destination's name chooses). 0, or 1 after the message.
int convert_disc(int drive, const std::string& destination, const std::string& format_word);

}  // namespace kvr
