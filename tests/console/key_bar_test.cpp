/*
 * Draws the function key bar on rows 23 and 24 and checks it cell by cell. The tests start from a
 * page full of X or from a bar already drawn, so a cell that a call must leave alone shows up as
 * unchanged. This covers the last cell of row 24, the neighbours of a label field and the keys a
 * label set does not name.
 */
#include "console/labels.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "core/state.h"

namespace kvrtest {
namespace {

class KeyBarTest : public KvrTest {};

// Zero-based first columns of the eight-cell label fields; a key's digit stands one column before
// its field, so key 3 has its digit at 21 and its label at 22 to 29.
constexpr int FIELD_COLUMNS[8] = {2, 11, 22, 31, 42, 51, 62, 71};

bool in_label_field(int col) {
  for (int start : FIELD_COLUMNS) {
    if (col >= start && col < start + 8) return true;
  }
  return false;
}

TEST_F(KeyBarTest, BarHasDigitsFieldsAndGapsAndKeepsTheLastCell) {
  fill_page(0, 'X', 0x4F);
  kvr::draw_key_bar(0x14, 0x70);
  std::string digits(80, ' ');
  for (int key = 1; key <= 8; ++key) digits[static_cast<std::size_t>(FIELD_COLUMNS[key - 1] - 1)] = static_cast<char>('0' + key);
  EXPECT_EQ(row_text(0, 23), digits);
  EXPECT_EQ(text_at(0, 24, 0, 79), std::string(79, ' '));
  for (int col = 0; col < 80; ++col) {
    int expected = in_label_field(col) ? 0x70 : 0x14;
    EXPECT_EQ(attr_at(0, 23, col), expected) << "row 23 column " << col;
    if (col < 79) {
      EXPECT_EQ(attr_at(0, 24, col), expected) << "row 24 column " << col;
    }
  }
  EXPECT_EQ(kvr::video_char(0, 24, 79), 'X');
  EXPECT_EQ(attr_at(0, 24, 79), 0x4F);
  EXPECT_EQ(row_text(0, 22), std::string(80, 'X'));
}

TEST_F(KeyBarTest, AbsentLabelTextIsEightBlanks) {
  fill_page(0, 'X', 0x07);
  kvr::draw_key_label(3, 0x70, nullptr, "lower678");
  // Ten cells are read, one more on either side of the field: the X at 21 and at 30 prove that
  // exactly eight blanks were written.
  EXPECT_EQ(text_at(0, 23, 21, 10), "X        X");
  EXPECT_EQ(text_at(0, 24, 22, 8), "lower678");
  EXPECT_EQ(attr_at(0, 23, 22), 0x70);
  kvr::draw_key_label(8, 0x70, "upper678", nullptr);
  EXPECT_EQ(text_at(0, 23, 71, 8), "upper678");
  EXPECT_EQ(text_at(0, 24, 70, 10), "X        X");
}

TEST_F(KeyBarTest, LabelSetDrawsOnlyItsOwnKeys) {
  kvr::draw_key_bar(0x14, 0x70);
  kvr::draw_key_label(2, 0x70, "keep2222", "keep2222");
  kvr::draw_label_set(kvr::MEDIUM_MENU_LABELS, 0x70);
  EXPECT_EQ(text_at(0, 23, 2, 8), " 3.5\"   ");
  EXPECT_EQ(text_at(0, 24, 2, 8), " 1 sided");
  EXPECT_EQ(text_at(0, 23, 22, 8), " 3.5\"   ");
  EXPECT_EQ(text_at(0, 23, 42, 8), " 5.25\"  ");
  EXPECT_EQ(text_at(0, 24, 71, 8), "  util  ");
  // Key 2 is not in the set, so its earlier label must survive the drawing.
  EXPECT_EQ(text_at(0, 23, 11, 8), "keep2222");
}

TEST_F(KeyBarTest, ClearingTheBarLeavesTheLastCell) {
  fill_page(0, 'X', 0x07);
  kvr::clear_key_bar(0x14);
  EXPECT_EQ(row_text(0, 23), std::string(80, ' '));
  EXPECT_EQ(text_at(0, 24, 0, 80), std::string(79, ' ') + "X");
  EXPECT_EQ(attr_at(0, 23, 79), 0x14);
  EXPECT_EQ(attr_at(0, 24, 78), 0x14);
  EXPECT_EQ(attr_at(0, 24, 79), 0x07);
}

}  // namespace
}  // namespace kvrtest
