// Region clears, the parked cursor and the two text outputs that change with
// command-line mode.
#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "console/terminal.h"
#include "core/state.h"

namespace kvr {

int saved_row = 0;
int saved_col = 0;

void clear_screen(int page, int attr) { screen(page, attr, 0, SCREEN_ROWS); }
void clear_list_area(int attr) { screen(0, attr, 2, 10); }
void clear_input_area(int attr) { screen(0, attr, 11, 6); }
void clear_message_area(int attr) { screen(0, attr, 17, 4); }
void clear_key_rows(int attr) { screen(0, attr, 23, 2); }

// Row 25 lies below the visible rows: the cursor is out of sight while the
// program waits. In command-line mode there is no screen to hide it from.
void hide_cursor(int page) {
  get_cursor(page, &saved_row, &saved_col);
  if (!cmd_mode) set_cursor(page, SCREEN_ROWS, 0);
}

void restore_cursor(int page) { set_cursor(page, saved_row, saved_col); }

void cursor_to(int page, int row, int col) {
  if (!cmd_mode) set_cursor(page, row, col);
}

void put_text(int page, int attr, int length, int row, int col, const char* text) {
  if (text == nullptr) return;
  if (cmd_mode && !quiet_mode) {
    std::size_t n = std::strlen(text);
    if (length >= 0 && static_cast<std::size_t>(length) < n) n = static_cast<std::size_t>(length);
    if (length < 0) n = 0;
    OutputStreams& out = output_streams();
    out.write_out(text, n);
    out.write_out("\n", 1);
    return;
  }
  write_text(page, attr, length, row, col, text);
}

// The text is never used as a format: a "%" in a name stays a "%".
void show_message(const char* text) {
  if (text == nullptr) return;
  int length = static_cast<int>(std::strlen(text));
  poll_console_signals();
  if (cmd_mode) {
    output_streams().write_err(text, static_cast<std::size_t>(length));
    return;
  }
  clear_message_area(attr_work);
  write_text(0, attr_message, length, 17, 0, text);
}

void show_message_with(const char* format, const char* text) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, text);
  show_message(scratch_text);
}

}  // namespace kvr
