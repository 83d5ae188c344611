// The options a Linux user expects before any command word: --help (or -h)
// and --version.
#pragma once

namespace kvr {

// The usage text: every command with its arguments and switches, the drive
// settings and the keys of the menu.
extern const char USAGE_TEXT[];

// When the first argument is --help, -h or --version, prints the usage or the
// version on standard output and returns the exit code (0, or 1 when standard
// output cannot be written); otherwise returns -1 and prints nothing.
int run_info_option(int argc, char** argv);

}  // namespace kvr
