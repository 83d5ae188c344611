// The cause of a failure the command line can tell from the host, said on a
// line after the message, with what to do: a drive not set, a blank or
// write-protected disc image, a directory that is not there or holds no
// KVRVTD.DIR. Each is empty when nothing of the kind is wrong.
#pragma once

#include <string>

namespace kvr {

// Drive 0 = A:. writing: the command changes the disc.
std::string drive_cause(int drive, bool writing);
// Why a disc could not be formatted: a drive not set, a write-protected image.
std::string format_cause(int drive);
// A directory text as the command line completed it ("LIB\", "A:"). A
// command that makes a missing KVRVTD.DIR passes directory_file_made.
std::string directory_cause(const char* dir_text, bool directory_file_made = false);

}  // namespace kvr
