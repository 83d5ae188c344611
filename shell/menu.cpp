#include "shell/menu.h"

#include <cstdio>

#include "catalog/catalog.h"
#include "checkio/checkio.h"
#include "console/keys.h"
#include "console/screen.h"
#include "copy/copy.h"
#include "kvrdir/pack.h"
#include "platform/host.h"
#include "shell/help.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/initialize.h"

namespace kvr {

namespace {

// F1-F8, then Shift-F1-Shift-F8.
const char MAIN_MENU_KEYS[] = ";<=>?@ABTUVWXYZ[";

void run_function(int scan_code) {
  switch (scan_code) {
    case SCAN_F1:
      initialize_disc();
      break;
    case SCAN_F2:
      copy_menu();
      break;
    case SCAN_F3:
      verify_mode = 0;
      catalog_volume(0);
      break;
    case SCAN_F4:
      verify_mode = 1;
      verify_directory();
      break;
    case SCAN_F5:
      check_in();
      break;
    case SCAN_F6:
      check_out();
      break;
    case SCAN_F7:
      pack_directory();
      break;
    default:
      break;
  }
}

[[noreturn]] void end_from_menu() {
  restore_drive_dir();
  reset_video();
  end_program(0);
}

}  // namespace

void redraw_menu() {
  screen(0, attr_work, 1, 23);
  set_cursor(0, 0, 0);
  char banner[SCREEN_COLS + 1];
  std::snprintf(banner, sizeof banner, "KVR utility program version %s", VERSION_TEXT);
  con_printf("%-80s\n", banner);
  draw_key_bar(attr_key_number, attr_key_label);
  draw_main_labels(attr_key_label);
  flush_keys();
  set_cursor(0, 2, 0);
  con_write("Please select an option:\n\n");
  con_write("(F1) Initialize a disc in VTD format.\n");
  con_write("(F2) Copy VTD/KVR files between discs/directories.\n");
  con_write("(F3) Catalog a VTD disc or an KVR directory.\n");
  con_write("(F4) Verify the integrity of an KVR disc/directory.\n");
  con_write("(F5) Check in a DOS file to an KVR file subsystem.\n");
  con_write("(F6) Check out an KVR file to DOS file with/without format change.\n");
  con_write("(F7) Pack an KVR directory to remove NULL entries.\n");
  con_write("(F8) Exit this program.\n\n");
  if (!mono_display) con_write("Shift special function keys for HELP.\n");
  con_write("\n");
  hide_cursor(0);
}

void run_main_menu() {
  build_help_index();
  clear_screen(0, attr_work);
  redraw_menu();
  for (;;) {
    restore_cursor(0);
    hide_cursor(0);
    int scan_code = read_fkey(MAIN_MENU_KEYS);
    submenu_key = 0;
    if (scan_code >= SCAN_F1 && scan_code <= SCAN_F8) {
      clear_screen(0, attr_work);
      show_title(scan_code);
      if (scan_code == SCAN_F8) end_from_menu();
      run_function(scan_code);
      restore_drive_dir();
      if (!escape_hit) wait_key();
      escape_hit = 0;
      redraw_menu();
    } else if (!mono_display) {
      show_help(scan_code);
    }
  }
}

}  // namespace kvr
