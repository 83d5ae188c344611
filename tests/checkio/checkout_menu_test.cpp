// F6 of the main menu: the questions of check out as the user sees them, the
// text options with their keys, F8 at each question, and the catalog offered
// after a name that is not found.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checkio/checkout_fixture.h"
#include "console/screen.h"
#include "core/state.h"

namespace cotest {
namespace {

using kvrtest::ScreenRecorder;

// Each test starts with the library in place and a recorder as the display. The recorder keeps the
// screen at each wait for a key, so questions that are overwritten later can still be checked.
class CheckOutMenu : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    make_library();
    kvr::set_display(&recorder);
  }
  void TearDown() override {
    // The display pointer is global and the recorder is a member, so it is detached before the
    // fixture goes away. start_afresh() comes through here and through SetUp() as well, which
    // attaches the recorder again.
    kvr::set_display(nullptr);
    CheckoutTest::TearDown();
  }
  // The first wait that shows the text in the message rows, or -1.
  int message_shown(const std::string& text) const {
    for (int row = 17; row <= 20; ++row) {
      int at = recorder.find(row, text);
      if (at >= 0) return at;
    }
    return -1;
  }
  ScreenRecorder recorder;
};

// The destination is typed in lower case and names an existing directory, so the program picks the
// file name itself: PLOT plus P for PROG.
TEST_F(CheckOutMenu, QuestionsAndTheExport) {
  keys.type("KVR\r").type("PLOT\r").type("c:\\out\r");
  EXPECT_EQ(menu_checkout(), 0);

  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes());
  // Apart from the purged entry and its cleared name record, each byte of the directory must be
  // unchanged.
  EXPECT_EQ(directory_file(), purged(library_, 4, PLOT_INDEX));
  // find() gives the number of the wait whose screen shows the text in that row; 0 means this is
  // the very first question.
  const int source = recorder.find(11, "Please type the name of the source directory. It must contain");
  EXPECT_EQ(source, 0);
  EXPECT_EQ(recorder.rows(0)[12].substr(0, 62), "a file called KVRVTD.DIR and the disc must be writable.       ");
  EXPECT_NE(recorder.find(11, "Please type the name of an KVR file exactly as it appears in CAT."), -1);
  const int dest = recorder.find(11, "Type the destination directory/file pathname.  Hit [Enter] if the file is to");
  ASSERT_NE(dest, -1);
  EXPECT_EQ(kvrtest::row_trimmed(0, 2), "Exporting KVR file: \"PLOT      \"");
  // Read from the screen recorded at that question, since the rows have been reused by the time
  // check out returns.
  EXPECT_EQ(recorder.rows(static_cast<std::size_t>(dest))[12].substr(0, 70),
            "be checked out to the same directory as \"PLOT\" (plus a suffix letter).");
  const std::vector<std::string> rows = {
      "Exporting KVR file: \"PLOT      \"",
      "Destination DOS file: C:\\OUT\\PLOTP",
      "Please note the following statistics of the source KVR file.",
      "File type: PROG",
      "File size: 2 blocks",
      "",
      "Check out completed.",
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(kvrtest::row_trimmed(0, 2 + static_cast<int>(i)), rows[i]);
}

// F6 converts as F5 does but leaves the source alone, so the directory file must equal library_ to
// the byte.
TEST_F(CheckOutMenu, TextOptions) {
  keys.type("KVR\r").type("LETTER\r").type("C:\\OUT\r").f(6);
  EXPECT_EQ(menu_checkout(), 0);

  EXPECT_EQ(text_of(file("OUT/LETTER.TXT")), letter_text());
  EXPECT_EQ(directory_file(), library_) << "F6 keeps the file";
  EXPECT_EQ(file("KVR/LETTER"), letter_bytes());
  const int options = recorder.find(3, "The source file is an ASCII or TEXT type file.  Your options are:");
  ASSERT_NE(options, -1);
  const std::vector<std::string> shown = recorder.rows(static_cast<std::size_t>(options));
  EXPECT_EQ(shown[4].substr(0, 34), "(F1) Export without format change.");
  EXPECT_EQ(shown[7].substr(0, 23), "(F8) Exit this utility.");
  // The key labels are two rows of eight characters at the bottom of the screen. The blank one at
  // column 11 shows that a key without a choice gets no label.
  const struct {
    int column;
    const char* upper;
    const char* lower;
  } labels[] = {{2, " Export ", "original"}, {11, "        ", "        "}, {42, "DOS text", " del src"},
                {51, "DOS text", "keep src"}, {71, "  Exit  ", "  util  "}};
  for (const auto& l : labels) {
    EXPECT_EQ(shown[23].substr(static_cast<std::size_t>(l.column), 8), l.upper) << l.column;
    EXPECT_EQ(shown[24].substr(static_cast<std::size_t>(l.column), 8), l.lower) << l.column;
  }
  bool remains = false;
  // The line is looked for in the rows of the work area instead of at a fixed one, so a line more
  // or less above it does not break the test.
  for (int row = 2; row < 16; ++row) {
    if (kvrtest::row_trimmed(0, row) == "LETTER     remains in the KVR file subsystem.") remains = true;
  }
  EXPECT_TRUE(remains);
}

// Both keys take the file out of the subsystem. They differ in the export: F5 writes DOS text as
// LETTER.TXT, F1 the unchanged records under the name with the type letter A.
TEST_F(CheckOutMenu, F5ConvertsAndPurgesF1ExportsUnchanged) {
  keys.type("KVR\r").type("LETTER\r").type("C:\\OUT\r").f(5);
  EXPECT_EQ(menu_checkout(), 0);
  EXPECT_EQ(text_of(file("OUT/LETTER.TXT")), letter_text());
  EXPECT_FALSE(exists("KVR/LETTER"));

  // The first half purged LETTER, so the second needs a new library and an empty OUT.
  start_afresh();
  make_library();
  keys.type("KVR\r").type("LETTER\r").type("C:\\OUT\r").f(1);
  EXPECT_EQ(menu_checkout(), 0);
  EXPECT_EQ(file("OUT/LETTERA"), letter_bytes());
  EXPECT_FALSE(exists("KVR/LETTER"));
}

// Leaving at the first question returns -1; once a source directory has been accepted, leaving
// returns 0. In the last case the third unknown name ends check out without another catalog offer,
// and its message stays on the screen.
TEST_F(CheckOutMenu, LeavingAtEachQuestionChangesNothing) {
  const struct {
    const char* label;
    std::function<void(kvrtest::ScriptedKeyboard&)> script;
    int result;
    std::string message;  // on the message rows at the end
  } cases[] = {
      {"F8 at the source directory", [](kvrtest::ScriptedKeyboard& k) { k.f(8); }, -1, ""},
      {"F8 at the name", [](kvrtest::ScriptedKeyboard& k) { k.type("KVR\r").f(8); }, 0, ""},
      {"Enter at the name", [](kvrtest::ScriptedKeyboard& k) { k.type("KVR\r").enter(); }, 0, ""},
      {"F8 at the destination", [](kvrtest::ScriptedKeyboard& k) { k.type("KVR\r").type("PLOT\r").f(8); }, 0, ""},
      {"F8 at the text options",
       [](kvrtest::ScriptedKeyboard& k) { k.type("KVR\r").type("LETTER\r").type("C:\\OUT\r").f(8); }, 0, ""},
      {"F8 at the catalog offer", [](kvrtest::ScriptedKeyboard& k) { k.type("KVR\r").type("NOPE\r").f(8); }, 0, ""},
      {"three unknown names",
       [](kvrtest::ScriptedKeyboard& k) { k.type("KVR\r").type("A\r").type("N\r").type("B\r").type("N\r").type("C\r"); },
       0, "Cannot find C         ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start_afresh();
    make_library();
    c.script(keys);
    EXPECT_EQ(menu_checkout(), c.result);
    // No key may be left over: a script that ended early would mean check out was left at another
    // question than the label says.
    EXPECT_EQ(keys.remaining(), 0u);
    EXPECT_EQ(directory_file(), library_);
    // The directory file is read-only at rest and has to be so again however check out was left.
    EXPECT_TRUE(kvrtest::is_read_only(host("KVR/KVRVTD.DIR")));
    EXPECT_EQ(file("KVR/PLOT"), plot_bytes());
    EXPECT_EQ(file("KVR/LETTER"), letter_bytes());
    EXPECT_FALSE(exists("OUT/LETTER.TXT"));
    // The four message rows are joined, so an expected "" means that all of them are blank.
    std::string messages;
    for (int row = 17; row <= 20; ++row) messages += kvrtest::row_trimmed(0, row);
    EXPECT_EQ(messages, c.message);
  }
}

// After the unknown name, "y" accepts the catalog, the blank is the key taken while the listing is
// up, and then the name is asked for again, so the export can still be completed.
TEST_F(CheckOutMenu, CatalogOfferedAfterAnUnknownName) {
  keys.type("KVR\r").type("NOPE\r").type("y\r").type(" ").type("PLOT\r").type("C:\\OUT\r");
  EXPECT_EQ(menu_checkout(), 0);

  EXPECT_EQ(keys.remaining(), 0u);
  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes());
  const int not_found = message_shown("Cannot find NOPE      .");
  ASSERT_NE(not_found, -1);
  const int offer = recorder.find(11, "Do you want to catalog of the source directory? (Y/N)");
  // The offer may appear on the same screen as the message or on a later one, but not before it.
  EXPECT_GE(offer, not_found);
  // The listing of the source directory, with the DOS names of its files.
  bool listed = false;
  // The listing is gone from the final screen, so each recorded one is searched. The row must
  // begin with PLOT as make_library() placed it: 2 sectors of 256 bytes from sector 8.
  for (std::size_t w = 0; w < recorder.waits(); ++w) {
    for (const std::string& row : recorder.rows(w)) {
      if (row.rfind("PLOT          PROG         2      256       8  PLOT", 0) == 0) listed = true;
    }
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace cotest
