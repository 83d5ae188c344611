// Start-up, the main menu and its function-key dispatch.
#pragma once

namespace kvr {

void init_shell();
// The entry routine: start-up, then the main menu (no argument) or the command
// line (any argument). Never returns in command-line mode.
int program_main(int argc, char** argv);
// The main menu until F8; ends the program with exit code 0.
[[noreturn]] void run_main_menu();
// Clears rows 1-23 and draws the banner, the soft keys and the menu text.
void redraw_menu();

}  // namespace kvr
