/*
 * Writes through the text screen routines and reads back characters, attributes and cursor
 * positions from pages 0 and 1, each 25 rows of 80 cells. Pages are often filled with a marker
 * character first, so that a routine which touches too many rows or cells is noticed. The flags
 * cmd_mode and quiet_mode change where text goes and whether the cursor moves, so several tests
 * run the same routine with and without command-line mode.
 */
#include <functional>

#include "console/screen.h"
#include "console_fixture.h"
#include "core/state.h"

namespace kvrtest {
namespace {

using kvr::video;

class ScreenTest : public KvrTest {};

struct Cells {
  int row, col;
  std::string text;
};

// row and col are where the write starts. The expected runs are looked up on page 0; page 1 is
// covered by comparing the two pages as a whole.
struct WriteCase {
  const char* name;
  int row, col;
  std::string text;
  std::vector<Cells> expected;
  int end_row, end_col;  // cursor after write_text_move
};

// The same text through write_text_move (page 0) and write_text (page 1): the
// cells agree, only write_text_move moves the cursor.
TEST_F(ScreenTest, StringWritesTreatControlCharactersAsCursorCommands) {
  // A line feed alone moves down without returning to column 0: ab from column 5 ends at 7, so cd
  // starts at column 7 of the next row and the cursor stops at 9. Filling the last cell of row 24
  // scrolls at once, before another character arrives.
  const WriteCase cases[] = {
      {"carriage return and line feed", 3, 5, "ab\r\ncd", {{3, 5, "ab"}, {4, 0, "cd"}}, 4, 2},
      {"line feed keeps the column", 3, 5, "ab\ncd", {{3, 5, "ab"}, {4, 7, "cd"}}, 4, 9},
      {"backspace steps back", 3, 0, "ab\bc", {{3, 0, "ac "}}, 3, 2},
      {"backspace at column 0 stays", 3, 0, "\bx", {{3, 0, "x"}}, 3, 1},
      {"bell leaves no cell", 3, 0, "a\ab", {{3, 0, "ab "}}, 3, 2},
      {"column 80 continues on the next row", 3, 78, "abcd", {{3, 78, "ab"}, {4, 0, "cd"}}, 4, 2},
      {"line feed on row 24 scrolls", 24, 0, "x\r\ny", {{0, 0, "top"}, {23, 0, "x"}, {24, 0, "y"}}, 24, 1},
      {"the last cell of row 24 scrolls", 24, 79, "z", {{0, 0, "top"}, {23, 79, "z"}, {24, 0, "  "}}, 24, 0},
  };
  for (const WriteCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    kvr::reset_screen();
    // A marker on row 1 of both pages. A scroll by one row carries it to row 0, where the two
    // scrolling cases look for it.
    for (int page = 0; page < 2; ++page) kvr::write_text(page, 0x07, 3, 1, 0, "top");
    // No case ends at 7, 7, so a cursor moved by write_text would show.
    kvr::set_cursor(1, 7, 7);
    int length = static_cast<int>(tc.text.size());
    kvr::write_text_move(0, 0x2E, length, tc.row, tc.col, tc.text.c_str());
    kvr::write_text(1, 0x2E, length, tc.row, tc.col, tc.text.c_str());
    for (const Cells& cells : tc.expected) {
      EXPECT_EQ(text_at(0, cells.row, cells.col, static_cast<int>(cells.text.size())), cells.text) << "row " << cells.row;
      // Runs that begin with a blank may be cells the write did not touch, and row 0 holds the
      // marker in its own colour 0x07, so neither is held to 0x2E.
      if (cells.text[0] != ' ' && cells.row != 0) {
        EXPECT_EQ(attr_at(0, cells.row, cells.col), 0x2E);
      }
    }
    EXPECT_EQ(cursor_of(0), std::make_pair(tc.end_row, tc.end_col));
    EXPECT_EQ(cursor_of(1), std::make_pair(7, 7));
    // Compares attributes as well as characters, since a page stores both.
    EXPECT_EQ(0, std::memcmp(video.memory, video.memory + kvr::PAGE_BYTES, kvr::PAGE_BYTES));
  }
}

TEST_F(ScreenTest, WriteTextStopsAtTheLengthAndAtTheTerminator) {
  kvr::write_text(0, 0x1F, 2, 5, 0, "abcdef");
  // The length is an upper limit, not a field width: the cell after xyz keeps its old attribute,
  // so nothing is padded.
  kvr::write_text(0, 0x1F, 40, 6, 0, "xyz");
  EXPECT_EQ(text_at(0, 5, 0, 3), "ab ");
  EXPECT_EQ(text_at(0, 6, 0, 4), "xyz ");
  EXPECT_EQ(attr_at(0, 6, 3), 0x07);
}

TEST_F(ScreenTest, WriteCellsTakesEachCellsAttribute) {
  // Pairs of character and attribute. The count of 4 passed below includes the carriage return and
  // the line feed, which move the position instead of filling a cell, so b lands at row 3, column
  // 0.
  const std::uint8_t cells[] = {'a', 0x11, '\r', 0x99, '\n', 0x99, 'b', 0x22};
  kvr::set_cursor(0, 9, 9);
  kvr::write_cells(0, 4, 2, 3, cells);
  EXPECT_EQ(text_at(0, 2, 3, 2), "a ");
  EXPECT_EQ(attr_at(0, 2, 3), 0x11);
  EXPECT_EQ(text_at(0, 3, 0, 1), "b");
  EXPECT_EQ(attr_at(0, 3, 0), 0x22);
  EXPECT_EQ(cursor_of(0), std::make_pair(9, 9));
}

// clear takes just the attribute, so that routines with other parameters fit in through a lambda.
// first and last are both part of the cleared range.
struct ClearCase {
  const char* name;
  std::function<void(int attr)> clear;
  int page, first, last;
};

TEST_F(ScreenTest, RegionClearsBlankTheirRowsAndShowTheirPage) {
  // The list area and the input area share row 11, so clearing one also wipes that row of the
  // other. A last row of 30 is cut to 24.
  const ClearCase cases[] = {
      {"clear_screen", [](int a) { kvr::clear_screen(1, a); }, 1, 0, 24},
      {"clear_list_area", kvr::clear_list_area, 0, 2, 11},
      {"clear_input_area", kvr::clear_input_area, 0, 11, 16},
      {"clear_message_area", kvr::clear_message_area, 0, 17, 20},
      {"clear_key_rows", kvr::clear_key_rows, 0, 23, 24},
      {"screen past the last row", [](int a) { kvr::screen(0, a, 20, 30); }, 0, 20, 24},
  };
  for (const ClearCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    fill_page(0, 'X', 0x07);
    fill_page(1, 'X', 0x07);
    // The other page is put on display first, so the check below proves that the clear switched to
    // its own page.
    kvr::show_page(1 - tc.page);
    tc.clear(0x4F);
    EXPECT_EQ(video.displayed_page, tc.page);
    EXPECT_TRUE(rows_blank(tc.page, tc.first, tc.last, 0x4F));
    // The rows next to the range must keep their X. The two conditions keep the check from asking
    // for row -1 or row 25.
    if (tc.first > 0) {
      EXPECT_EQ(row_text(tc.page, tc.first - 1), std::string(80, 'X'));
    }
    if (tc.last < 24) {
      EXPECT_EQ(row_text(tc.page, tc.last + 1), std::string(80, 'X'));
    }
    EXPECT_EQ(row_text(1 - tc.page, 5), std::string(80, 'X'));
  }
}

TEST_F(ScreenTest, SettingTheVideoModeClearsBothPages) {
  // Contents, cursor and displayed page are moved away from their expected values first, so a
  // reset that did nothing would fail.
  fill_page(0, 'X', 0x1F);
  fill_page(1, 'X', 0x1F);
  kvr::set_cursor(0, 4, 4);
  kvr::show_page(1);
  kvr::reset_video();
  EXPECT_EQ(video.mode, 3);
  EXPECT_EQ(video.displayed_page, 0);
  EXPECT_TRUE(rows_blank(0, 0, 24, 0x07));
  EXPECT_TRUE(rows_blank(1, 0, 24, 0x07));
  EXPECT_EQ(cursor_of(0), std::make_pair(0, 0));
}

TEST_F(ScreenTest, HideCursorParksBelowTheScreenOnlyInMenuMode) {
  kvr::set_cursor(0, 5, 6);
  // Rows end at 24, so row 25 is out of sight. The old position is remembered for restore_cursor.
  kvr::hide_cursor(0);
  EXPECT_EQ(cursor_of(0), std::make_pair(25, 0));
  kvr::restore_cursor(0);
  EXPECT_EQ(cursor_of(0), std::make_pair(5, 6));
  kvr::cursor_to(0, 3, 4);
  EXPECT_EQ(cursor_of(0), std::make_pair(3, 4));

  enter_cmd_mode();
  kvr::set_cursor(0, 8, 9);
  // In command-line mode the position is still recorded, but the cursor stays where it is and
  // cursor_to has no effect either; set_cursor still moves it.
  kvr::hide_cursor(0);
  EXPECT_EQ(cursor_of(0), std::make_pair(8, 9));
  EXPECT_EQ(kvr::saved_row, 8);
  EXPECT_EQ(kvr::saved_col, 9);
  kvr::cursor_to(0, 1, 1);
  EXPECT_EQ(cursor_of(0), std::make_pair(8, 9));
}

TEST_F(ScreenTest, PutTextPrintsALineOnlyInLoudCommandLineMode) {
  struct Case {
    bool cmd, quiet;
    bool printed;
  };
  // In these three cases the text reaches one place, standard output or the screen, not both.
  // Quiet command-line mode draws the cells rather than dropping the text.
  for (const Case tc : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << "cmd " << tc.cmd << " quiet " << tc.quiet);
    kvr::reset_screen();
    streams.clear();
    kvr::cmd_mode = tc.cmd;
    kvr::quiet_mode = tc.quiet;
    kvr::put_text(0, 0x72, 5, 23, 0, "Hello");
    EXPECT_EQ(streams.out, tc.printed ? "Hello\n" : "");
    EXPECT_EQ(text_at(0, 23, 0, 5), tc.printed ? "     " : "Hello");
    if (!tc.printed) {
      EXPECT_EQ(attr_at(0, 23, 0), 0x72);
    }
  }
}

TEST_F(ScreenTest, MessageTakesTwoRowsAndClearsTheWholeMessageArea) {
  fill_page(0, 'X', 0x07);
  kvr::show_message("one\r\ntwo\n");
  EXPECT_EQ(row_trimmed(0, 17), "one");
  EXPECT_EQ(row_trimmed(0, 18), "two");
  EXPECT_EQ(attr_at(0, 17, 0), kvr::attr_message);
  // Just the text has the message colour: one fills columns 0 to 2, and column 3 shows the colour
  // of the cleared area.
  EXPECT_EQ(attr_at(0, 17, 3), kvr::attr_work);
  EXPECT_TRUE(rows_blank(0, 19, 20, kvr::attr_work));
  EXPECT_EQ(row_text(0, 16), std::string(80, 'X'));
  EXPECT_EQ(row_text(0, 21), std::string(80, 'X'));
  kvr::show_message("next\n");
  EXPECT_EQ(row_trimmed(0, 17), "next");
  EXPECT_TRUE(rows_blank(0, 18, 20, kvr::attr_work));
}

TEST_F(ScreenTest, CommandLineMessageGoesToStandardErrorAsItStands) {
  enter_cmd_mode();
  // The percent signs would be altered if the message were used as a format string.
  kvr::show_message("50% of %s done\n");
  EXPECT_EQ(streams.err, "50% of %s done\n");
  EXPECT_EQ(streams.out, "");
  EXPECT_TRUE(rows_blank(0, 0, 24, 0x07));
}

TEST_F(ScreenTest, TitlesAreCentredOnRowZero) {
  // scan is the code of a function key, 0x3B for F1 up to 0x42 for F8, and submenu that of the key
  // chosen after it. The same scan can have several titles, and a pair without one must leave row
  // 0 alone.
  struct Case {
    int scan, submenu;
    const char* title;  // nullptr: nothing drawn
  };
  const Case cases[] = {
      {0x3B, 0x3D, " ** Initialize a disc in KV VTD format ** "},
      {0x3C, 0, " ** Disc/directory copy: VTD->KVR, KVR->VTD or KVR->KVR ** "},
      {0x3C, 0x3B, " ** KV VTD disc to DOS KVR directory copy ** "},
      {0x3C, 0x3D, " ** DOS KVR directory to DOS KVR directory copy ** "},
      {0x3C, 0x3E, " ** DOS KVR directory to KV VTD disc copy ** "},
      {0x3D, 0x3F, " ** Catalog a DOS KVR directory ** "},
      {0x3D, 0x3C, nullptr},
      {0x42, 0, " ** End of the KVR utility program ** "},
      {0x43, 0, nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << tc.scan << " " << tc.submenu);
    fill_page(0, '.', 0x1F);
    kvr::submenu_key = tc.submenu;
    kvr::show_title(tc.scan);
    if (tc.title == nullptr) {
      EXPECT_EQ(row_text(0, 0), std::string(80, '.'));
      continue;
    }
    std::string title = tc.title;
    // The division rounds down, so an odd title has its spare column on the right: the 35
    // characters of the catalog title start at column 22 and leave 23 dots after them.
    int col = (80 - static_cast<int>(title.size())) / 2;
    std::string expected = std::string(static_cast<std::size_t>(col), '.') + title;
    expected += std::string(80 - expected.size(), '.');
    EXPECT_EQ(row_text(0, 0), expected);
    EXPECT_EQ(attr_at(0, 0, col), 0x5F);
    EXPECT_EQ(attr_at(0, 0, col - 1), 0x1F);
  }
}

}  // namespace
}  // namespace kvrtest
