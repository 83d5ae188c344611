// The soft-key bar on rows 23 and 24: eight label fields of 8 columns, the key
// digits before them, and the gaps between the pairs of keys.
#include <cstring>

#include "console/labels.h"
#include "console/screen.h"

namespace kvr {

namespace {

constexpr char BLANK_LABEL[] = "        ";
constexpr char BLANK_ROW[] =
    "                                        "
    "                                        ";
static_assert(sizeof BLANK_ROW == SCREEN_COLS + 1);

// Column of key n's field (1-8): 2, 11, 22, 31, 42, 51, 62, 71.
int field_column(int key) { return 10 * key + key % 2 - 9; }

// Every 20 columns: 2 number columns, 8 label, 1 number, 8 label, 1 number.
bool is_label_column(int col) {
  int c = col % 20;
  return (c >= 2 && c <= 9) || (c >= 11 && c <= 18);
}

}  // namespace

void draw_key_bar(int number_attr, int label_attr) {
  std::uint8_t cells[SCREEN_COLS * 2];
  for (int c = 0; c < SCREEN_COLS; ++c) {
    cells[c * 2] = 0x20;
    cells[c * 2 + 1] = static_cast<std::uint8_t>(is_label_column(c) ? label_attr : number_attr);
  }
  // 79 cells: writing the last cell of row 24 would scroll the screen.
  write_cells(0, SCREEN_COLS - 1, 24, 0, cells);
  for (int key = 1; key <= 8; ++key) cells[(field_column(key) - 1) * 2] = static_cast<std::uint8_t>('0' + key);
  write_cells(0, SCREEN_COLS, 23, 0, cells);
}

void draw_key_label(int key, int attr, const char* upper, const char* lower) {
  if (key < 1 || key > 8) return;
  int col = field_column(key);
  if (upper == nullptr) upper = BLANK_LABEL;
  if (lower == nullptr) lower = BLANK_LABEL;
  write_text(0, attr, static_cast<int>(std::strlen(upper)), 23, col, upper);
  write_text(0, attr, static_cast<int>(std::strlen(lower)), 24, col, lower);
}

void clear_key_bar(int attr) {
  write_text(0, attr, SCREEN_COLS, 23, 0, BLANK_ROW);
  write_text(0, attr, SCREEN_COLS - 1, 24, 0, BLANK_ROW);
}

}  // namespace kvr
