// The warning that VTD discs work only in built-in drives.
#include <string>

#include "console/pc_console.h"
#include "console/notices.h"
#include "core/state.h"
#include "support/harness.h"

namespace {

using kvrtest::row_text;
using kvrtest::row_trimmed;

class VtdWarning : public kvrtest::KvrTest {
 protected:
  void fill_screen() {
    for (int r = 0; r < kvr::SCREEN_ROWS; ++r) {
      for (int c = 0; c < kvr::SCREEN_COLS; ++c) kvr::video_char(0, r, c) = 'X';
    }
  }
};

// The message area is cleared first, so nothing of an older message stays
// beside the shorter lines.
TEST_F(VtdWarning, FillsTheClearedMessageArea) {
  fill_screen();
  kvr::show_vtd_warning();
  EXPECT_EQ(row_trimmed(0, 17), "WARNING: VTD-formatted discs are supported only in your computer's");
  EXPECT_EQ(row_trimmed(0, 18), "built-in floppy disc drives.  This utility cannot access or format VTD");
  EXPECT_EQ(row_trimmed(0, 19), "discs in external disc drives connected to a PC KV-IB card.");
  EXPECT_EQ(row_trimmed(0, 20), "Press F8 to exit this utility and return to the main menu.");
  EXPECT_EQ(kvrtest::attr_at(0, 20, 79), kvr::attr_work);
  EXPECT_EQ(row_text(0, 16), std::string(80, 'X'));
  EXPECT_EQ(row_text(0, 21), std::string(80, 'X'));
  EXPECT_EQ(streams.out, "");
}

TEST_F(VtdWarning, PrintsNothingInCommandLineMode) {
  fill_screen();
  enter_cmd_mode();
  kvr::show_vtd_warning();
  EXPECT_EQ(streams.out, "");
  EXPECT_EQ(streams.err, "");
  for (int r = 17; r <= 20; ++r) EXPECT_EQ(row_text(0, r), std::string(80, 'X')) << "row " << r;
}

}  // namespace
