/*
 * Finds a menu function by its shifted key and shows its help page.
 */
#include "shell/help.h"

#include "console/notices.h"
#include "console/screen.h"
#include "shell/menu_functions.h"

namespace kvr {

void show_help(int scan_code) {
  // Shift-F3 becomes F3 here, whose row holds the page.
  const MenuFunction* row = menu_function(scan_code - SCAN_SHIFT_F1 + SCAN_F1);
  if (scan_code < SCAN_SHIFT_F1 || row == nullptr) {
    show_no_help();
    return;
  }
  show_help_page(row->help.data(), static_cast<int>(row->help.size()));
}

}  // namespace kvr
