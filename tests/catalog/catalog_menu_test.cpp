// F3 of the main menu: the disc-or-directory sub-menu, the disc and directory
// roads to the screen, their failures, and the pages of a long listing.
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_fixture.h"
#include "console/screen.h"
#include "core/state.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace cattest {
namespace {

using kvrtest::row_text;
using kvrtest::row_trimmed;

const std::string DISC_HEADER = "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS     DATE     TIME";
// Differs from the disc's header by the column for the DOS file name.
const std::string DIRECTORY_HEADER =
    "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS  Dos file name    DATE     TIME";

class CatalogMenu : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The base set-up comes first, then the recorder is hooked in, so that the screens shown at
    // key waits can be looked at after later output has replaced them.
    kvr::set_display(&recorder);
  }
  void TearDown() override {
    // The display pointer is global and the recorder a member of this fixture: it must be unhooked
    // before the recorder is destroyed, or the pointer would outlive it.
    kvr::set_display(nullptr);
    CatalogTest::TearDown();
  }

  // A directory LIB with n ASCII files F01, F02, ...
  void make_long_directory(int n) {
    Volume v(4);
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%02d", i + 1);
      // Each file has one sector of its own, so no two entries overlap: F01 is at sector 6 and F17
      // at 22.
      v.set_entry(i, Entry{name, kvr::TYPE_ASCII, static_cast<std::uint32_t>(6 + i), 1});
    }
    // No DOS files are made for the entries; the catalog lists them from the directory alone.
    make_kvr_directory("LIB", v);
  }

  ScreenRecorder recorder;
};

Volume small_disc() {
  Volume v(14, "KVR_A ");
  Entry bin{"PROGRAM1", kvr::TYPE_BIN, 16, 4};
  v.set_entry(0, bin);
  // The file takes sectors 16 to 19, so the image reaches well past its end.
  v.resize_sectors(32);
  return v;
}

TEST_F(CatalogMenu, DiscImageInDriveA) {
  insert_image(small_disc());
  // The keys are queued before the call: F1 picks the VTD disc, "A" and Return name the drive, and
  // Enter answers the insert prompt.
  keys.f(1).type("A\r").enter();

  EXPECT_EQ(menu_catalog(), 0);
  // The sub-menu's soft keys: F1, F5 and F8 labelled, the others blank.
  ASSERT_GT(recorder.waits(), 0u);
  // The first wait for a key is the sub-menu's own, before any prompt.
  const std::vector<std::string> submenu = recorder.rows(0);
  const struct {
    int column;
    const char* upper;
    const char* lower;
  } labels[] = {{2, "   VTD  ", "  disc  "}, {11, "        ", "        "}, {42, "   KVR  ", "  disc  "},
                {71, "  EXIT  ", "  util  "}};
  for (const auto& l : labels) {
    EXPECT_EQ(submenu[23].substr(static_cast<std::size_t>(l.column), 8), l.upper) << l.column;
    EXPECT_EQ(submenu[24].substr(static_cast<std::size_t>(l.column), 8), l.lower) << l.column;
  }
  // The two prompts are looked for in the recorded screens because the listing has taken their
  // rows by now: row 2 holds the volume label and row 3 the header.
  EXPECT_NE(recorder.find(2, "Please insert a disc in a disc drive and select a disc type."), -1);
  EXPECT_NE(recorder.find(3, "Please insert a disc into drive A. Press [Enter] when you"), -1);
  EXPECT_EQ(kvr::submenu_key, kvr::SCAN_F1);
  EXPECT_NE(row_trimmed(0, 0).find("Catalog an KV VTD disc"), std::string::npos);
  EXPECT_EQ(row_trimmed(0, 2), "VOLUME LABEL: KVR_A");
  EXPECT_EQ(row_trimmed(0, 3), DISC_HEADER);
  EXPECT_EQ(row_trimmed(0, 4), "");
  EXPECT_EQ(row_trimmed(0, 5), "PROGRAM1      BIN          4      256      16    5-Mar-89 14:07");
  // Nothing left in the queue shows that the run took every key, so no expected prompt was
  // skipped.
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(CatalogMenu, KvrDirectory) {
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 2});
  make_kvr_directory("LIB", v);
  // A directory needs no disc put in, so no Enter follows the name as it does for F1.
  keys.f(5).type("LIB\r");

  EXPECT_EQ(menu_catalog(), 0);
  EXPECT_EQ(kvr::submenu_key, kvr::SCAN_F5);
  EXPECT_NE(row_trimmed(0, 0).find("Catalog a DOS KVR directory"), std::string::npos);
  EXPECT_EQ(row_trimmed(0, 2), "VOLUME LABEL: KVR_C");
  EXPECT_EQ(row_trimmed(0, 3), DIRECTORY_HEADER);
  EXPECT_EQ(row_trimmed(0, 5), "PROG          PROG         2      256      14  PROG            5-Mar-89 14:07");
  EXPECT_STREQ(kvr::catalog_path, "LIB\\KVRVTD.DIR");
}

TEST_F(CatalogMenu, DosDiscIsListedWithoutProbeAndGivesAReadError) {
  map_directory('A', host("dosdisc"));
  keys.f(1).type("A\r").enter();

  EXPECT_EQ(menu_catalog(), -1);
  EXPECT_EQ(row_trimmed(0, 17), "A read error has occurred.");
  // A probe would have recorded the DOS disc as kind 0.
  EXPECT_EQ(kvr::drive_medium[0], 1);
}

TEST_F(CatalogMenu, EmptyDriveCannotBeRead) {
  keys.f(1).type("A\r").enter();
  EXPECT_EQ(menu_catalog(), -1);
  // Another message than for the DOS disc above, which gives a read error.
  EXPECT_EQ(row_trimmed(0, 17), "Cannot read the disc.");
}

TEST_F(CatalogMenu, AnyKeyButEnterAtTheInsertPromptReturns) {
  insert_image(small_disc());
  keys.f(1).type("A\r").f(1);
  EXPECT_EQ(menu_catalog(), -1);
  // Row 0 is left out because it holds the title; no label in the other rows means that the
  // listing did not start.
  for (int row = 1; row < 25; ++row) EXPECT_EQ(row_trimmed(0, row).find("VOLUME LABEL"), std::string::npos);
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(CatalogMenu, ShiftedKeyShowsTheNoHelpNoticeAndF8Leaves) {
  // The notice comes up on display page 1, "x" dismisses it, and F8 then leaves the sub-menu from
  // page 0.
  keys.shift_f(5).type("x").f(8);
  EXPECT_EQ(menu_catalog(), -1);
  EXPECT_EQ(row_trimmed(1, 0), "Therse is no help message for this function key.");
  EXPECT_EQ(kvr::video.displayed_page, 0);
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(CatalogMenu, FourthFailedOpenReturnsToTheMenu) {
  kvrtest::make_directory(host("EMPTY"));
  keys.f(5);
  for (int i = 0; i < 4; ++i) keys.type("EMPTY\r");

  EXPECT_EQ(menu_catalog(), -1);
  // The last failure's closing message is written on the same row 17, so the open error has to be
  // found in a recorded screen.
  EXPECT_NE(recorder.find(17, "Cannot open file EMPTY\\KVRVTD.DIR."), -1);
  EXPECT_EQ(row_trimmed(0, 17), "Sorry, after 4 failures returning to the main menu.");
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(CatalogMenu, UnreadableLabel) {
  kvrtest::make_directory(host("LIB"));
  // Twenty bytes are less than one sector of 256: the file opens, but its label cannot be read
  // whole.
  kvrtest::write_file(host("LIB/KVRVTD.DIR"), std::vector<std::uint8_t>(20, 0));
  keys.f(5).type("LIB\r");
  EXPECT_EQ(menu_catalog(), -1);
  EXPECT_EQ(row_trimmed(0, 17), "Cannot read file LIB\\KVRVTD.DIR.");
}

TEST_F(CatalogMenu, SeventeenEntriesPauseOnceAfterTheSixteenth) {
  make_long_directory(17);
  // The "x" answers the one pause; a second pause would find no key waiting.
  keys.f(5).type("LIB\r").type("x");

  EXPECT_EQ(menu_catalog(), 0);
  int pause = recorder.find(22, "-- MORE --");
  // Must stop the test here: -1 cast to std::size_t below would ask the recorder for a screen far
  // out of range.
  ASSERT_NE(pause, -1);
  std::vector<std::string> page1 = recorder.rows(static_cast<std::size_t>(pause));
  EXPECT_EQ(page1[22].substr(35, 10), "-- MORE --");
  EXPECT_EQ(page1[2].substr(0, 20), "VOLUME LABEL: KVR_C ");
  // The first page has its entries on rows 5 to 20, sixteen in all. The second has no volume label
  // line, so its entries begin one row higher, on row 4.
  EXPECT_EQ(page1[5].substr(0, 3), "F01");
  EXPECT_EQ(page1[20].substr(0, 3), "F16");
  EXPECT_EQ(page1[21].substr(0, 3), "   ");
  // The second page: the header again, then the seventeenth entry.
  EXPECT_EQ(row_trimmed(0, 2), DIRECTORY_HEADER);
  EXPECT_EQ(row_trimmed(0, 3), "");
  EXPECT_EQ(row_text(0, 4).substr(0, 3), "F17");
  EXPECT_EQ(row_trimmed(0, 5), "");
  EXPECT_EQ(kvr::escape_hit, 0);  // the menu pauses after the listing
}

// The edge of the case above: the page is exactly full, but with no entry to follow there must be
// no pause, and no key is queued for one.
TEST_F(CatalogMenu, SixteenEntriesDoNotPause) {
  make_long_directory(16);
  keys.f(5).type("LIB\r");
  EXPECT_EQ(menu_catalog(), 0);
  EXPECT_EQ(recorder.find(22, "-- MORE --"), -1);
  EXPECT_EQ(row_text(0, 20).substr(0, 3), "F16");
}

TEST_F(CatalogMenu, EscapeAtThePauseEndsTheListing) {
  make_long_directory(17);
  keys.f(5).type("LIB\r").escape();

  EXPECT_EQ(menu_catalog(), 0);
  EXPECT_EQ(kvr::escape_hit, 1);  // the menu does not pause again
  for (int row = 0; row < 25; ++row) EXPECT_EQ(row_text(0, row).find("F17"), std::string::npos) << row;
  // Escape leaves the first page standing, with its last entry still on row 20.
  EXPECT_EQ(row_text(0, 20).substr(0, 3), "F16");
}

}  // namespace
}  // namespace cattest
