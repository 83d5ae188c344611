// The copy menu (F2): three whole-volume copies and the way back.
#include "console/keys.h"
#include "console/labels.h"
#include "console/notices.h"
#include "console/screen.h"
#include "copy/copy.h"
#include "core/state.h"

namespace kvr {

namespace {

constexpr int SCAN_SHIFT_F5 = 0x58;
// F1, F3, F5, F8, Shift-F1, Shift-F5, Shift-F8 (Shift-F3 has no place here).
constexpr char COPY_MENU_KEYS[] = {SCAN_F1, SCAN_F3, SCAN_F5, SCAN_F8, SCAN_SHIFT_F1, SCAN_SHIFT_F5, SCAN_SHIFT_F8, 0};

}  // namespace

int copy_menu() {
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(COPY_MENU_LABELS, attr_key_label);
  set_cursor(0, 3, 0);
  con_write("Please select an option.\n");
  con_write("(F1) From an KV VTD disc to an KVR file system.\n");
  con_write("(F3) From an KVR file system to another KVR file system.\n");
  con_write("(F5) From an KVR system to a VTD disc.\n");
  con_write("(F8) To exit this utility function.\n");
  hide_cursor(0);
  for (;;) {
    submenu_key = read_fkey(COPY_MENU_KEYS);
    if (submenu_key == SCAN_F8) return SCAN_F8;
    if (submenu_key >= SCAN_SHIFT_F1) {
      show_no_help();
      continue;
    }
    screen(0, attr_work, 0, 25);
    show_title(SCAN_F2);
    if (submenu_key == SCAN_F1) return copy_disc_to_dir();
    if (submenu_key == SCAN_F3) return copy_dir_to_dir();
    return copy_dir_to_disc();
  }
}

}  // namespace kvr
