/*
 * Runs the main menu: draws it from MENU_FUNCTIONS, waits for a function key, runs the entry of
 * that row and draws the menu again. After each function the directory locks are released and the
 * drive directory is restored, so the next one starts without leftovers.
 */
#include "shell/menu.h"

#include <cstdio>

#include "console/keys.h"
#include "console/screen.h"
#include "core/state.h"
#include "kvrdir/dir_lock.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "shell/help.h"
#include "shell/menu_functions.h"

namespace kvr {

namespace {

// F1-F8, then Shift-F1-Shift-F8.
const char MAIN_MENU_KEYS[] = ";<=>?@ABTUVWXYZ[";

void draw_main_labels(int attr) {
  for (const MenuFunction& row : MENU_FUNCTIONS) {
    draw_key_label(row.titles->key - SCAN_F1 + 1, attr, row.label.upper, row.label.lower);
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
  for (const MenuFunction& row : MENU_FUNCTIONS) con_write(row.menu_line);
  con_write("\n");
  if (!mono_display) con_write("Shift special function keys for HELP.\n");
  con_write("\n");
  hide_cursor(0);
}

void run_main_menu() {
  clear_screen(0, attr_work);
  redraw_menu();
  for (;;) {
    restore_cursor(0);
    hide_cursor(0);
    int scan_code = read_fkey(MAIN_MENU_KEYS);
    submenu_key = 0;
    if (const MenuFunction* row = menu_function(scan_code)) {
      clear_screen(0, attr_work);
      show_title(scan_code);
      // The exit row is the one without an entry.
      if (row->menu_entry == nullptr) end_from_menu();
      row->menu_entry();
      release_directory_locks();
      restore_drive_dir();
      // redraw_menu wipes the output, so it waits for a key first, unless Escape was hit. The flag
      // is then cleared, or the next function would skip its pause too.
      if (!escape_hit) wait_key();
      escape_hit = 0;
      redraw_menu();
    } else if (!mono_display) {
      // Shifted keys have no row and land here; a monochrome display ignores them, as its menu
      // text offers no help.
      show_help(scan_code);
    }
  }
}

}  // namespace kvr
