// The low-level screen operations: band clears, the three string writes with
// their cursor commands, cursors, pages and video modes.
#include <cstring>

#include "console/screen.h"

namespace kvr {

namespace {

bool valid_page(int page) { return page >= 0 && page < VIDEO_PAGES; }

unsigned bells_rung = 0;

// Walks the text with the page's pen; attr < 0 keeps the attributes of the
// cells written (console output).
void walk(int page, int& row, int& col, std::uint8_t ch, int attr) {
  switch (ch) {
    case '\r':
      col = 0;
      return;
    case '\n':
      line_feed(page, row, col);
      return;
    case '\b':
      if (col > 0) --col;
      return;
    case '\a':
      ring_bell();
      return;
    default:
      put_char(page, row, col, ch, attr);
      return;
  }
}

}  // namespace

void ring_bell() { ++bells_rung; }

bool take_bell() {
  if (bells_rung == 0) return false;
  --bells_rung;
  return true;
}

void scroll_page_up(int page, int fill_attr) {
  if (!valid_page(page)) return;
  std::uint8_t* base = video.memory + page * PAGE_BYTES;
  const int row_bytes = SCREEN_COLS * 2;
  std::memmove(base, base + row_bytes, static_cast<std::size_t>(row_bytes * (SCREEN_ROWS - 1)));
  std::uint8_t* last = base + row_bytes * (SCREEN_ROWS - 1);
  for (int c = 0; c < SCREEN_COLS; ++c) {
    last[c * 2] = 0x20;
    last[c * 2 + 1] = static_cast<std::uint8_t>(fill_attr);
  }
}

// The new bottom row takes the attribute of the cell the pen stands on, as the
// BIOS teletype scroll does.
void line_feed(int page, int& row, int& col) {
  ++row;
  if (row < 0) row = 0;
  if (row >= SCREEN_ROWS) {
    int c = col < 0 ? 0 : (col >= SCREEN_COLS ? SCREEN_COLS - 1 : col);
    scroll_page_up(page, video_attr(page, SCREEN_ROWS - 1, c));
    row = SCREEN_ROWS - 1;
  }
}

// Stores one character at the pen and advances it; a pen outside the screen is
// first brought back onto it (below the bottom row the page scrolls), and
// reaching column 80 moves to the next row at once.
void put_char(int page, int& row, int& col, std::uint8_t ch, int attr) {
  if (col < 0) col = 0;
  if (col >= SCREEN_COLS) {
    col = 0;
    line_feed(page, row, col);
  }
  if (row < 0) row = 0;
  if (row >= SCREEN_ROWS) {
    row = SCREEN_ROWS - 1;
    scroll_page_up(page, video_attr(page, row, col));
  }
  video_char(page, row, col) = ch;
  if (attr >= 0) video_attr(page, row, col) = static_cast<std::uint8_t>(attr);
  ++col;
  if (col >= SCREEN_COLS) {
    col = 0;
    line_feed(page, row, col);
  }
}

void write_at_pen(int page, int& row, int& col, const char* text, int length, int attr) {
  if (text == nullptr) return;
  for (int i = 0; i < length && text[i] != '\0'; ++i) {
    walk(page, row, col, static_cast<std::uint8_t>(text[i]), attr);
  }
}

void screen(int page, int attr, int first_row, int row_count) {
  if (!valid_page(page)) return;
  show_page(page);
  int last = first_row + row_count;  // one past the last row
  if (first_row < 0) first_row = 0;
  if (last > SCREEN_ROWS) last = SCREEN_ROWS;
  for (int r = first_row; r < last; ++r) {
    for (int c = 0; c < SCREEN_COLS; ++c) {
      video_char(page, r, c) = 0x20;
      video_attr(page, r, c) = static_cast<std::uint8_t>(attr);
    }
  }
}

void write_text(int page, int attr, int length, int row, int col, const char* text) {
  if (!valid_page(page)) return;
  write_at_pen(page, row, col, text, length, attr & 0xFF);
}

void write_text_move(int page, int attr, int length, int row, int col, const char* text) {
  if (!valid_page(page)) return;
  write_at_pen(page, row, col, text, length, attr & 0xFF);
  set_cursor(page, row, col);
}

void write_cells(int page, int count, int row, int col, const std::uint8_t* cells) {
  if (!valid_page(page) || cells == nullptr) return;
  for (int i = 0; i < count; ++i) walk(page, row, col, cells[2 * i], cells[2 * i + 1]);
}

void set_cursor(int page, int row, int col) {
  if (!valid_page(page)) return;
  video.cursor_row[page] = row;
  video.cursor_col[page] = col;
}

void get_cursor(int page, int* row, int* col) {
  int r = 0, c = 0;
  if (valid_page(page)) {
    r = video.cursor_row[page];
    c = video.cursor_col[page];
  }
  if (row != nullptr) *row = r;
  if (col != nullptr) *col = c;
}

void show_page(int page) {
  if (valid_page(page)) video.displayed_page = page;
}

// Setting a mode clears both pages and puts the cursors home, as the BIOS does.
void set_video_mode(int mode) {
  reset_video_memory();
  video.mode = mode;
}

void reset_video() { set_video_mode(3); }

void reset_screen() {
  reset_video_memory();
  saved_row = 0;
  saved_col = 0;
  bells_rung = 0;
}

}  // namespace kvr
