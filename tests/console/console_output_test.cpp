/*
 * Checks where console text lands. In menu mode it goes into the displayed page at that page's
 * cursor; after enter_cmd_mode it goes to standard output and leaves page 0 blank. Each test reads
 * cells and cursor back after writing.
 */
#include "console/screen.h"
#include "console_fixture.h"
#include "core/state.h"

namespace kvrtest {
namespace {

class ConsoleOutputTest : public KvrTest {};

TEST_F(ConsoleOutputTest, WritesCharactersAtTheCursorKeepingAttributes) {
  // Gives row 5 alone the attribute 0x1F, so the second line, landing on row 6, must show the 0x07
  // already there.
  kvr::screen(0, 0x1F, 5, 1);
  kvr::set_cursor(0, 5, 10);
  kvr::con_write("ab\ncd");
  EXPECT_EQ(text_at(0, 5, 10, 2), "ab");
  EXPECT_EQ(attr_at(0, 5, 10), 0x1F);
  EXPECT_EQ(text_at(0, 6, 0, 2), "cd");
  EXPECT_EQ(attr_at(0, 6, 0), 0x07);
  EXPECT_EQ(cursor_of(0), std::make_pair(6, 2));
}

TEST_F(ConsoleOutputTest, WrapsAtColumn80AndScrollsAtTheBottom) {
  kvr::write_text(0, 0x07, 5, 1, 0, "first");
  kvr::set_cursor(0, 23, 78);
  kvr::con_write("abc");
  EXPECT_EQ(text_at(0, 23, 78, 2), "ab");
  EXPECT_EQ(text_at(0, 24, 0, 1), "c");

  // The cursor is on row 24, so this newline moves everything up one row: "first" goes from row 1
  // to row 0.
  kvr::con_write("\n");
  EXPECT_EQ(row_trimmed(0, 0), "first");
  EXPECT_EQ(text_at(0, 22, 78, 2), "ab");
  EXPECT_EQ(row_trimmed(0, 23), "c");
  EXPECT_EQ(row_trimmed(0, 24), "");
  EXPECT_EQ(cursor_of(0), std::make_pair(24, 0));
}

TEST_F(ConsoleOutputTest, WritesOnTheDisplayedPage) {
  kvr::show_page(1);
  kvr::set_cursor(1, 2, 0);
  kvr::con_printf("%d files\n", 12);
  EXPECT_EQ(row_trimmed(1, 2), "12 files");
  EXPECT_EQ(cursor_of(1), std::make_pair(3, 0));
  EXPECT_TRUE(rows_blank(0, 0, 24, 0x07));
}

TEST_F(ConsoleOutputTest, CommandLineModeWritesStandardOutputOnly) {
  enter_cmd_mode();
  std::string long_name(5000, 'n');
  kvr::con_write("copied\n");
  kvr::con_printf("%s|%d\n", long_name.c_str(), 7);
  EXPECT_EQ(streams.out, "copied\n" + long_name + "|7\n");
  EXPECT_EQ(streams.err, "");
  EXPECT_TRUE(rows_blank(0, 0, 24, 0x07));
}

}  // namespace
}  // namespace kvrtest
