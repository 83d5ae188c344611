/*
 * Draws help text on video page 1 and waits there for a key, so page 0 keeps its contents
 * meanwhile. The VTD warning uses the message area and does not wait.
 */
#include "console/notices.h"

#include <cstring>

#include "console/keys.h"
#include "console/screen.h"
#include "core/state.h"

namespace kvr {

namespace {

const char NO_HELP[] = "Therse is no help message for this function key.\n";
const char HIT_ANY_KEY[] = "Hit any key to continue.";

int text_length(const char* text) { return static_cast<int>(std::strlen(text)); }

void open_help_page() {
  show_page(1);
  screen(1, ATTR_HELP, 0, SCREEN_ROWS);
  set_cursor(1, 0, 0);
}

void close_help_page() {
  write_text(1, ATTR_HELP, text_length(HIT_ANY_KEY), 23, 0, HIT_ANY_KEY);
  // An extended key is two bytes, 0 and a scan code; the second read keeps the scan code from
  // passing as the next key.
  if (get_key() == 0) get_key();
  show_page(0);
}

}  // namespace

void show_help_page(const char* const* entries, int count) {
  open_help_page();
  int row = 0;
  int col = 0;
  for (int i = 0; i < count; ++i) {
    write_text_move(1, ATTR_HELP, text_length(entries[i]), row, col, entries[i]);
    // Reading the cursor back gives the next entry its start, with any wrap or scroll already
    // counted.
    get_cursor(1, &row, &col);
  }
  hide_cursor(1);
  close_help_page();
}

void show_no_help() {
  open_help_page();
  write_text(1, ATTR_HELP, text_length(NO_HELP), 0, 0, NO_HELP);
  close_help_page();
}

void show_vtd_warning() {
  if (cmd_mode) return;
  clear_message_area(attr_work);
  // The four lines below fill rows 17 to 20, the rows just cleared.
  set_cursor(0, 17, 0);
  con_write("WARNING: VTD-formatted discs are supported only in your computer's\n");
  con_write("built-in floppy disc drives.  This utility cannot access or format VTD\n");
  con_write("discs in external disc drives connected to a PC KV-IB card.\n");
  con_write("Press F8 to exit this utility and return to the main menu.\n");
}

}  // namespace kvr
