// F5 of the main menu: the dialogue answered through the keyboard, its type
// pages, F8 at every question, the replace question and the listing offer.
#include <gtest/gtest.h>

#include "checkin_fixture.h"
#include "checkio/checkio.h"
#include "core/state.h"
#include "volume/records.h"

namespace citest {
namespace {

using kvrtest::ScreenRecorder;

// Runs the whole check-in dialogue by queueing keystrokes and then calling kvr::check_in(), which
// reads them as its questions come up. The recorder stands in as the display and keeps the screen
// at every wait, so a test can look back at a question that has since been wiped. Afterwards the
// tests compare the live screen, the directory entry and the files on the disc. Keys have to be
// queued before the call. Keyboard and recorder are shared by all check ins of one test, so
// leftover keys would answer the next one and earlier screens stay findable.
class CheckinMenu : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    kvr::set_display(&recorder);
    make_file("SRC/prog.bas", counting(1000));
    kvrtest::make_directory(host("OUT"));
  }
  // The display is a global pointer to the recorder member, so it is detached here, before the
  // fixture and the recorder in it are destroyed.
  void TearDown() override {
    kvr::set_display(nullptr);
    CheckinTest::TearDown();
  }
  // The source and destination questions answered.
  kvrtest::ScriptedKeyboard& answer_paths() { return keys.type("C:\\SRC\\prog.bas\r").type("C:\\OUT\r"); }
  // Row text of page 0 at the wait that first showed text on row.
  std::vector<std::string> screen_showing(int row, const std::string& text) const {
    // A negative index means the text was on that row at no wait. The result is then an empty
    // vector, which callers must rule out with an ASSERT before they index rows.
    int n = recorder.find(row, text);
    return n < 0 ? std::vector<std::string>{} : recorder.rows(static_cast<std::size_t>(n));
  }
  ScreenRecorder recorder;
};

// F3 picks PROG and Enter accepts the proposed KVR name. The 1000 source bytes are filled up with
// 24 bytes of 0xFF to 1024, which is four sectors of 256; the padding goes into the copy in OUT,
// so the source keeps its 1000 bytes.
TEST_F(CheckinMenu, ChecksInAProgram) {
  answer_paths().f(3).enter();
  ASSERT_EQ(kvr::check_in(), 0);
  std::vector<std::string> types = screen_showing(2, "This file is to be checked in as what file type? Please specify.");
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[3].rfind("If it is a DOS text file, it will be converted into an ASCII file. ", 0), 0u);
  EXPECT_EQ(types[4].rfind("Any other file type will be incorporated into the KVR system unchanged.", 0), 0u);
  EXPECT_NE(types[23].find("  KVR   "), std::string::npos);
  EXPECT_NE(types[24].find(" ASCII  "), std::string::npos);
  EXPECT_NE(types[23].find("DOS text"), std::string::npos);
  EXPECT_NE(types[24].find("as ASCII"), std::string::npos);

  EXPECT_EQ(kvrtest::row_trimmed(0, 2), "The name of the destination file in C:\\OUT\\KVRVTD.DIR is \"PROGBAS   \".");
  EXPECT_EQ(kvrtest::row_trimmed(0, 3), "Creating/renaming a destination DOS KVR file as \"C:\\OUT\\PROGBAS\".");
  EXPECT_EQ(kvrtest::row_trimmed(0, 4), "File successfully checked in.");
  Bytes e = entry("OUT", 0);
  EXPECT_EQ(entry_tail(e), Bytes({0x20, 0x20, 0x00, 0x80}));  // record size 256 as 128 words
  EXPECT_EQ(file("OUT/PROGBAS"), cat(counting(1000), filled(24, 0xFF)));
  EXPECT_EQ(file("SRC/prog.bas"), counting(1000));
}

// F6 on the first page turns to the second, where F4 means OMRA rather than what it means on page
// one. The last two bytes of the entry, 0x03E8, are 1000, the length of the source in bytes and
// not in sectors.
TEST_F(CheckinMenu, TheSecondTypePage) {
  answer_paths().f(6).f(4).enter();
  ASSERT_EQ(kvr::check_in(), 0);
  std::vector<std::string> page2 = screen_showing(24, "  OMRA  ");
  ASSERT_FALSE(page2.empty());
  EXPECT_NE(page2[23].find(" Don't  "), std::string::npos);
  EXPECT_NE(page2[24].find("  know  "), std::string::npos);
  EXPECT_EQ(page2[2].substr(0, 15), "This file is to");  // the question stays
  Bytes e = entry("OUT", 0);
  EXPECT_EQ(entry_type_of(e), kvr::TYPE_OMRA);
  EXPECT_EQ(entry_tail(e), Bytes({0, 0, 0x03, 0xE8}));
}

// The typed address is the load address; the first Enter keeps the offered execution address, the
// second the KVR name. The two end up in different places: FFFBCEE2, the execution address, in the
// entry, and 00010000 in the first four bytes of the file, high byte first.
TEST_F(CheckinMenu, SystmAddressesAsked) {
  answer_paths().f(5).type("00010000\r").enter().enter();
  ASSERT_EQ(kvr::check_in(), 0);
  EXPECT_EQ(entry_tail(entry("OUT", 0)), Bytes({0xFF, 0xFB, 0xCE, 0xE2}));
  Bytes f = file("OUT/SYS_PROG.BA");
  ASSERT_EQ(f.size(), 1024u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), Bytes({0x00, 0x01, 0x00, 0x00}));
}

TEST_F(CheckinMenu, F8LeavesAtEveryQuestion) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the keyboard is
    // handed in as the argument.
    void (*keys)(kvrtest::ScriptedKeyboard&);
  } cases[] = {
      {"source", [](kvrtest::ScriptedKeyboard& k) { k.f(8); }},
      {"destination", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\r").f(8); }},
      {"type page 1", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(8); }},
      {"type page 2", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(6).f(8); }},
      {"don't know", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(6).f(6); }},
      {"a blank key", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(6).f(5); }},
      {"record size", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(2).f(8); }},
      {"load address", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(5).f(8); }},
      {"execution address",
       [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(5).enter().f(8); }},
      {"KVR name", [](kvrtest::ScriptedKeyboard& k) { k.type("C:\\SRC\\prog.bas\rC:\\OUT\r").f(3).f(8); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.keys(keys);
    EXPECT_EQ(kvr::check_in(), -1);
    // No key left over shows that the dialogue really got as far as the question named in the
    // case. Had it ended sooner, the rest would also have spilled into the next case.
    EXPECT_EQ(keys.remaining(), 0u);
    // The directory file this check in made is gone again.
    EXPECT_TRUE(snapshot("OUT").empty());
    EXPECT_EQ(file("SRC/prog.bas"), counting(1000));
  }
}

// The same question is answered twice on one library, so the F8 run must leave LIB untouched for
// the F1 run to start from. The replacement needs 1024 / 256 = 4 sectors instead of 1, yet the
// entry keeps its start at 14.
TEST_F(CheckinMenu, TheReplaceQuestion) {
  Volume v(12);
  v.set_entry(0, Entry{"PROGBAS", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("LIB", v, {{"PROGBAS", filled(256, 9)}});
  std::map<std::string, Bytes> before = snapshot("LIB");

  keys.type("C:\\SRC\\prog.bas\rC:\\LIB\r").f(3).enter().f(8);
  EXPECT_EQ(kvr::check_in(), -1);
  std::vector<std::string> asked = screen_showing(11, "KVR file \"PROGBAS   \" already exists in the destination directory.");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(kvrtest::row_trimmed(0, 11), "");  // the list area is cleared after the answer
  EXPECT_EQ(asked[12].rfind("Do you want to replace it with the new file or exit this utility? ", 0), 0u);
  EXPECT_NE(asked[23].find(" Replace"), std::string::npos);
  EXPECT_NE(asked[24].find("KVR file"), std::string::npos);
  EXPECT_EQ(snapshot("LIB"), before);

  keys.type("C:\\SRC\\prog.bas\rC:\\LIB\r").f(3).enter().f(1);
  EXPECT_EQ(kvr::check_in(), 0);
  EXPECT_EQ(file("LIB/PROGBAS"), cat(counting(1000), filled(24, 0xFF)));
  EXPECT_EQ(entry_count(entry("LIB", 0)), 4u);
  EXPECT_EQ(entry_start(entry("LIB", 0)), 14u);
}

TEST_F(CheckinMenu, ListingOfTheSourceDirectory) {
  make_file("SRC/README.TXT", bytes_of("x"));
  kvrtest::make_directory(host("SRC/SUB"));
  keys.type("C:\\SRC\\NOPE\r").type("Y\r").type("x").f(8);
  EXPECT_EQ(kvr::check_in(), -1);
  EXPECT_GE(recorder.find(17, "Cannot access C:\\SRC\\NOPE."), 0);
  int shown = recorder.find(3, " Directory of  C:\\SRC");
  ASSERT_GE(shown, 0);
  std::vector<std::string> listing = recorder.rows(static_cast<std::size_t>(shown));
  EXPECT_EQ(listing[2].substr(0, 31), " Volume in drive C has no label");
  // Names stand in columns of 16 characters, five to a row of 80, so the fifth, SUB, begins at
  // column 64. The two dot entries and the subdirectory count as files, which gives the 5 in the
  // footer.
  EXPECT_EQ(listing[5].substr(0, 64), ".               ..              PROG     BAS    README   TXT    ");
  EXPECT_EQ(listing[5].substr(64, 3), "SUB");
  EXPECT_EQ(listing[6].substr(0, 17), "        5 File(s)");
  EXPECT_EQ(keys.remaining(), 0u);
}

// The 120 files and the two dot entries make 122 names, or 25 rows of five, more than fit between
// row 5 and the prompt on row 22. The key k answers that pause.
TEST_F(CheckinMenu, ALongListingPausesPerScreen) {
  for (int i = 0; i < 120; ++i) make_file("MANY/F" + std::to_string(1000 + i), bytes_of("x"));
  keys.type("C:\\MANY\\NOPE\r").type("Y\r").type("k").type("x").f(8);
  EXPECT_EQ(kvr::check_in(), -1);
  int paused = recorder.find(22, "Strike a key when ready . . .");
  ASSERT_GE(paused, 0);
  std::vector<std::string> first = recorder.rows(static_cast<std::size_t>(paused));
  EXPECT_EQ(first[5].substr(0, 40), ".               ..              F1000   ");
  // After the key the listing goes on to its end.
  bool footer = false;
  // The search starts after the pause, so a footer counts only if the key brought it up. Its row
  // depends on how the listing scrolled, hence the look at every row of each later wait.
  for (std::size_t n = static_cast<std::size_t>(paused) + 1; n < recorder.waits(); ++n) {
    for (const std::string& row : recorder.rows(n)) footer = footer || row.rfind("      122 File(s)", 0) == 0;
  }
  EXPECT_TRUE(footer);
  EXPECT_EQ(keys.remaining(), 0u);
}

// The declined offer is checked before the second run because the recorder keeps adding screens.
// In that second run the directory itself does not exist, so accepting the offer ends in a message
// instead of a listing.
TEST_F(CheckinMenu, TheListingOfferDeclinedOrFailing) {
  keys.type("C:\\SRC\\NOPE\r").type("n\r").f(8);
  EXPECT_EQ(kvr::check_in(), -1);
  EXPECT_LT(recorder.find(3, " Directory of"), 0);

  keys.type("C:\\NODIR\\X\r").type("y\r").type("x").f(8);
  EXPECT_EQ(kvr::check_in(), -1);
  EXPECT_GE(recorder.find(17, "DIR failed."), 0);
  EXPECT_EQ(keys.remaining(), 0u);
}

}  // namespace
}  // namespace citest
