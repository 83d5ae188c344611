// Screen operations: band clears, text at a position, cursors, titles, the
// message line, the soft-key bar, and the console output that features print
// their lists and prompts with. In command-line mode put_text prints lines,
// show_message writes to standard error and console output goes to standard
// output.
#pragma once

#include <cstdint>

#include "console/pc_console.h"

namespace kvr {

// Fixed attributes, the same on every display.
inline constexpr int ATTR_TITLE = 0x5F;
inline constexpr int ATTR_PROMPT = 0x3F;
inline constexpr int ATTR_INPUT = 0x2E;
inline constexpr int ATTR_HIT_ANY_KEY = 0x72;
inline constexpr int ATTR_HELP = 0x0F;

// Scan codes.
inline constexpr int SCAN_F1 = 0x3B;
inline constexpr int SCAN_F2 = 0x3C;
inline constexpr int SCAN_F3 = 0x3D;
inline constexpr int SCAN_F4 = 0x3E;
inline constexpr int SCAN_F5 = 0x3F;
inline constexpr int SCAN_F6 = 0x40;
inline constexpr int SCAN_F7 = 0x41;
inline constexpr int SCAN_F8 = 0x42;
inline constexpr int SCAN_F10 = 0x44;
inline constexpr int SCAN_SHIFT_F1 = 0x54;
inline constexpr int SCAN_SHIFT_F8 = 0x5B;
inline constexpr int SCAN_SHIFT_F10 = 0x5D;

// Saved cursor slot of hide_cursor / restore_cursor.
extern int saved_row;
extern int saved_col;

// Low level.
void screen(int page, int attr, int first_row, int row_count);
void write_text(int page, int attr, int length, int row, int col, const char* text);
void write_text_move(int page, int attr, int length, int row, int col, const char* text);
void write_cells(int page, int count, int row, int col, const std::uint8_t* cells);
void set_cursor(int page, int row, int col);
void get_cursor(int page, int* row, int* col);
void show_page(int page);
void set_video_mode(int mode);
void reset_video();

// Region clears.
void clear_screen(int page, int attr);   // rows 0-24
void clear_list_area(int attr);          // rows 2-11 of page 0
void clear_input_area(int attr);         // rows 11-16
void clear_message_area(int attr);       // rows 17-20
void clear_key_rows(int attr);           // rows 23-24

// Cursor.
void hide_cursor(int page);
void restore_cursor(int page);
void cursor_to(int page, int row, int col);

// Text output.
void put_text(int page, int attr, int length, int row, int col, const char* text);
void show_message(const char* text);
// The message of a format with one "%s", filled in through scratch_text.
void show_message_with(const char* format, const char* text);
void show_title(int scan_code);

// Console output at the displayed page's cursor (characters only, wrapping at
// column 80, scrolling at row 24; "\n" is a line end), or to standard output in
// command-line mode.
void con_write(const char* text);
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Soft-key bar.
void draw_key_bar(int number_attr, int label_attr);
void draw_key_label(int key, int attr, const char* upper, const char* lower);
void clear_key_bar(int attr);

// Puts the screen model back to its power-on state (tests).
void reset_screen();

// The pen that the string writes and console output move over a page: row and
// column are updated in place. attr < 0 keeps the attributes of the cells.
// Reaching column 80 continues on the next row; a line feed below row 24
// scrolls the page up.
void put_char(int page, int& row, int& col, std::uint8_t ch, int attr);
void line_feed(int page, int& row, int& col);
void write_at_pen(int page, int& row, int& col, const char* text, int length, int attr);
void scroll_page_up(int page, int fill_attr);

}  // namespace kvr
