// The copy menu (F2) and the dialogues of its three copies, as the main menu
// runs them.
#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "copy/copy.h"
#include "copy/copy_fixture.h"
#include "core/state.h"
#include "platform/host.h"
#include "volume/records.h"

namespace copytest {
namespace {

using kvrtest::row_trimmed;

// Drives the menu with queued keys. The recorder keeps the screens shown along the way, which a
// later screen may have replaced by the time copy_menu returns.
class CopyMenu : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    kvr::set_display(&recorder);
    // Drives count from A: as 0, so 2 is C:, where the directories of these tests are.
    kvr::set_free_space(2, 200000);
  }
  void TearDown() override {
    // The recorder is a member of the fixture, so the display must let go of it before it is
    // destroyed.
    kvr::set_display(nullptr);
    CopyTest::TearDown();
  }
  // The main menu's F2: the screen cleared, its title, the sub-menu.
  int run_f2() {
    kvr::clear_screen(0, kvr::attr_work);
    kvr::show_title(kvr::SCAN_F2);
    return kvr::copy_menu();
  }
  kvrtest::ScreenRecorder recorder;
};

TEST_F(CopyMenu, TheMenuAndItsKeys) {
  keys.shift_f(3).f(8);  // Shift-F3 is no key of this menu: it does nothing
  EXPECT_EQ(run_f2(), kvr::SCAN_F8);
  ASSERT_GE(recorder.waits(), 1u);
  // The first recorded screen is the menu itself.
  std::vector<std::string> shown = recorder.rows(0);
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  EXPECT_EQ(trimmed(shown[0]), "           ** Disc/directory copy: VTD->KVR, KVR->VTD or KVR->KVR **");
  EXPECT_EQ(trimmed(shown[3]), "Please select an option.");
  EXPECT_EQ(trimmed(shown[4]), "(F1) From an KV VTD disc to an KVR file system.");
  EXPECT_EQ(trimmed(shown[5]), "(F3) From an KVR file system to another KVR file system.");
  EXPECT_EQ(trimmed(shown[6]), "(F5) From an KVR system to a VTD disc.");
  EXPECT_EQ(trimmed(shown[7]), "(F8) To exit this utility function.");
  EXPECT_EQ(trimmed(shown[23]), " 1  VTD   2          3  KVR   4          5  KVR   6          7        8  EXIT");
  EXPECT_EQ(trimmed(shown[24]), "   to KVR              to KVR              to VTD                        util");

  // Shift-F1, Shift-F5 and Shift-F8 show the notice that they have no help.
  keys.shift_f(1).type("x").shift_f(5).type("y").shift_f(8).type("z").f(8);
  // The letter after each shifted key is for the notice. If Shift-F8 ended the menu as F8 does,
  // "z" and the last F8 would stay in the queue.
  EXPECT_EQ(run_f2(), kvr::SCAN_F8);
  EXPECT_EQ(keys.remaining(), 0u);
  EXPECT_EQ(row_trimmed(1, 0), "Therse is no help message for this function key.");
}

TEST_F(CopyMenu, EachCopyShowsItsTitle) {
  struct Case {
    int key;
    const char* title;
  };
  const Case cases[] = {
      {1, "** KV VTD disc to DOS KVR directory copy **"},
      {3, "** DOS KVR directory to DOS KVR directory copy **"},
      {5, "** DOS KVR directory to KV VTD disc copy **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    keys.f(c.key).f(8);  // F8 gives up at the copy's first prompt
    EXPECT_EQ(run_f2(), -1);
    // The scan codes of the function keys follow one another from 0x3B for F1, so F3 gives 0x3D
    // and F5 gives 0x3F.
    EXPECT_EQ(kvr::submenu_key, 0x3A + c.key);
    EXPECT_NE(row_trimmed(0, 0).find(c.title), std::string::npos);
  }
}

// Three runs go one step further each: a refused drive returns -1, declining the insert prompt
// returns 0 with nothing written, and the last run copies. Since 0 also means a declined copy, the
// messages and files must be checked too.
TEST_F(CopyMenu, DiscToDirectoryDialogue) {
  Volume disc(14, "KVR_A ");
  // The 14 directory sectors start at sector 2, so sector 16 is the first one free for data.
  disc.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 16, 1});
  insert_disc(raw_disc(1, disc));
  kvrtest::make_directory(host("DEST"));

  keys.f(1).type("c\r");  // the hard disc
  EXPECT_EQ(run_f2(), -1);
  EXPECT_EQ(row_trimmed(0, 17), "The hard disc is not VTD-formatted.");

  keys.f(1).type("a\r").type("n");  // declined at the insert-disc prompt
  EXPECT_EQ(run_f2(), 0);
  EXPECT_GE(recorder.find(3, "Please insert an KV VTD-formatted source disc in drive A."), 0);
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/KVRVTD.DIR")));

  keys.f(1).type("a\r").enter().type("dest\r");
  EXPECT_EQ(run_f2(), 0);
  EXPECT_EQ(row_trimmed(0, 5), "VTD volume to DOS KVR directory copy is complete.");
  EXPECT_EQ(row_trimmed(0, 6), "Number of files copied is 1.");
  EXPECT_EQ(file("DEST/PROG"), pattern_run(16, 1));
}

TEST_F(CopyMenu, DirectoryToDirectoryRefusesTheSameDirectory) {
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("KVR", v, {{"PROG", pattern_run(1, 1)}});
  const Bytes before = file("KVR/KVRVTD.DIR");
  // The two spellings differ in case and in the closing backslash but name one directory. The
  // refusal returns 0, so only the message and the unchanged files tell it from a finished copy.
  keys.f(3).type("c:\\kvr\r").type("C:\\KVR\\\r");
  EXPECT_EQ(run_f2(), 0);
  EXPECT_EQ(row_trimmed(0, 17), "You cannot copy to the same directory!");
  EXPECT_EQ(file("KVR/KVRVTD.DIR"), before);
  EXPECT_FALSE(kvrtest::file_exists(host("KVR/PROG____._01")));
}

TEST_F(CopyMenu, DirectoryToDiscWarnsBeforeTheDiscIsOverwritten) {
  Volume v(12, "MYVOL ");
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("SRC", v, {{"PROG", pattern_run(1, 1)}});
  // 1280 sectors of 256 bytes, 327680 bytes in all, with a known pattern that would show any
  // overwritten sector.
  const Bytes before = pattern_run(0, 1280);
  std::string image = insert_disc(before);

  keys.f(5).type("src\r").type("a\r").type("n");
  EXPECT_EQ(run_f2(), -1);
  // The search gives the index of a recorded screen, negative if there is none. Looking at row 4
  // of that same screen proves that the warning and the insert prompt stand together, before the
  // answer is read.
  int shown = recorder.find(5, "WARNING: the disc will be completely overwritten with new data.");
  ASSERT_GE(shown, 0);
  EXPECT_NE(recorder.rows(static_cast<std::size_t>(shown))[4].find(
                "Please insert an KV VTD-formatted destination disc in drive A."),
            std::string::npos);
  EXPECT_EQ(kvrtest::read_file(image), before);

  // Enter accepts where "n" declined, and the same image is now overwritten.
  keys.f(5).type("src\r").type("a\r").enter();
  EXPECT_EQ(run_f2(), 0);
  EXPECT_EQ(row_trimmed(0, 4), "DOS KVR directory to KV-VTD volume copy is complete.");
  EXPECT_EQ(row_trimmed(0, 5), "Number of files copied is 1.");
  Bytes after = kvrtest::read_file(image);
  EXPECT_EQ(name_at(after, 0), "PROG");
  // The source has 12 directory sectors from sector 2, so its data starts at 14, and the copy
  // keeps PROG there.
  EXPECT_EQ(sectors_of(after, 14, 1), pattern_run(1, 1));
}

}  // namespace
}  // namespace copytest
