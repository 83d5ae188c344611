// The one-line editor: a prompt in the input area, the typed text echoed below
// it, F8 to leave the function.
#include <cstring>

#include "console/input.h"
#include "console/keys.h"
#include "console/labels.h"
#include "console/screen.h"
#include "core/state.h"

namespace kvr {

char line_buffer[LINE_BUFFER_SIZE];

namespace {

constexpr int PROMPT_ROW = 11;

void store_enter_on_blank(char* buffer, int size) {
  if (size >= 2) {
    buffer[0] = '\r';
    buffer[1] = '\0';
  } else if (size == 1) {
    buffer[0] = '\0';
  }
}

// One column on, to the next row after column 79, as a written cell moves.
void advance_column(int& row, int& col) {
  ++col;
  if (col >= SCREEN_COLS) {
    col = 0;
    line_feed(0, row, col);
  }
}

void leave_editor() {
  clear_message_area(attr_work);
  clear_key_bar(attr_key_number);
  clear_input_area(attr_work);
}

}  // namespace

int read_line(const char* prompt, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return 0;
  flush_keys();
  clear_input_area(attr_work);
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(LINE_INPUT_LABELS, attr_key_label);

  set_cursor(0, PROMPT_ROW, 0);
  if (prompt != nullptr) write_text_move(0, ATTR_PROMPT, static_cast<int>(std::strlen(prompt)), PROMPT_ROW, 0, prompt);
  int field_row = 0, ignored = 0;
  get_cursor(0, &field_row, &ignored);
  int row = field_row, col = 0;
  set_cursor(0, row, col);

  int length = 0;
  bool blank = true;  // once a non-blank was typed the line never counts as blank again
  int result = 0;
  for (;;) {
    int key = get_key();
    if (key == 0) {
      if (get_key() == SCAN_F8) {
        buffer[0] = '\0';
        result = 0;
        break;
      }
      continue;
    }
    if (key == KEY_ENTER) {
      if (length == 0 || blank) {
        store_enter_on_blank(buffer, size);
        result = 0;
      } else {
        buffer[length] = '\0';
        con_write("\n");
        result = length;
      }
      break;
    }
    if (key == KEY_BACKSPACE) {
      if (length > 0) {
        // The echo may have run on to the next row.
        if (col > 0) {
          --col;
        } else if (row > field_row) {
          --row;
          col = SCREEN_COLS - 1;
        }
        write_text(0, ATTR_INPUT, 1, row, col, " ");
        set_cursor(0, row, col);
        --length;
      } else {
        write_text(0, ATTR_INPUT, 1, row, col, " ");
      }
      continue;
    }
    if (length >= size - 1) continue;  // the buffer is full: further keys are ignored
    char ch = static_cast<char>(key);
    if (ch != ' ') blank = false;
    buffer[length++] = ch;
    write_text_move(0, ATTR_INPUT, 1, row, col, &ch);
    if (ch == '\a') {
      // The bell rings and leaves no cell, but it takes a column like every
      // other character, so that Backspace steps back over it alone.
      advance_column(row, col);
      set_cursor(0, row, col);
    } else {
      get_cursor(0, &row, &col);
    }
  }
  leave_editor();
  return result;
}

}  // namespace kvr
