// The entry routine of the program.
#pragma once

namespace kvr {

// Start-up, then the main menu (no argument) or the command line (any
// argument). Never returns in command-line mode.
int program_main(int argc, char** argv);

}  // namespace kvr
