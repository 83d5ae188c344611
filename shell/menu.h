// The main menu and its function-key dispatch.
#pragma once

namespace kvr {

// The main menu until F8; ends the program with exit code 0.
[[noreturn]] void run_main_menu();
// Clears rows 1-23 and draws the banner, the soft keys and the menu text.
void redraw_menu();

}  // namespace kvr
