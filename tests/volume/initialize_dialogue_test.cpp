// F1 of the main menu: the warning, the drive prompt, the insert prompt, the
// medium menu with its soft keys, and the format it starts.
#include "console/pc_console.h"
#include "console/screen.h"
#include "core/state.h"
#include "core/file_types.h"
#include "volume/initialize.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;

// The keyboard, with a picture of the screen taken whenever a key is read.
class WatchingKeys : public kvr::KeySource {
 public:
  // Keeps a reference to the scripted keyboard, not a copy, so keys a test queues later are still
  // seen here.
  explicit WatchingKeys(kvrtest::ScriptedKeyboard& keys) : keys_(keys) {}
  // Passes straight through without taking a picture, so polling for a key does not shift the
  // indices into screens.
  bool key_waiting() override { return keys_.key_waiting(); }
  // The picture is taken before the key is fetched, so it shows what the user sees while the
  // program waits. With "a\r" and Enter typed, screens[0] goes with the a, screens[1] with the
  // carriage return and screens[2] with Enter.
  int read_key_byte() override {
    std::vector<std::string> rows;
    for (int r = 0; r < kvr::SCREEN_ROWS; ++r) rows.push_back(kvrtest::row_text(0, r));
    screens.push_back(rows);
    return keys_.read_key_byte();
  }
  std::vector<std::vector<std::string>> screens;  // one for each key byte read

 private:
  kvrtest::ScriptedKeyboard& keys_;
};

class InitializeDialogueTest : public voltest::VolumeTest {
 protected:
  // The watching source is set after the base SetUp has run, so it is the one in place when a test
  // starts the dialogue.
  void SetUp() override {
    voltest::VolumeTest::SetUp();
    kvr::set_key_source(&watching);
  }
  // An all-blank row gives an empty string: find_last_not_of returns npos, and adding 1 wraps it
  // to 0.
  static std::string trimmed(const std::string& row) { return row.substr(0, row.find_last_not_of(' ') + 1); }
  static bool shows(const std::vector<std::string>& screen, const std::string& text) {
    for (const auto& row : screen) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The scripted keyboard belongs to the base fixture, so it exists before this member binds to
  // it.
  WatchingKeys watching{keys};
};

TEST_F(InitializeDialogueTest, TheMediumMenuAndF8) {
  // The image is only mapped here, not written; the check at the end relies on the file not
  // existing beforehand.
  map_image('A', temp("a.imd"));
  keys.type("a\r").enter().f(8);
  kvr::initialize_disc();

  const auto& first = watching.screens.front();
  EXPECT_EQ(trimmed(first[17]), "WARNING: VTD-formatted discs are supported only in your computer's");
  EXPECT_EQ(trimmed(first[18]), "built-in floppy disc drives.  This utility cannot access or format VTD");
  EXPECT_EQ(trimmed(first[19]), "discs in external disc drives connected to a PC KV-IB card.");
  EXPECT_EQ(trimmed(first[20]), "Press F8 to exit this utility and return to the main menu.");
  EXPECT_EQ(trimmed(first[11]), "Please type the drive name to use to initialize a disc.");

  const auto& insert = watching.screens[2];  // waiting for the key after the drive
  EXPECT_TRUE(shows(insert, "Please insert a floppy disc you want to format into drive A.")) << insert[12];
  EXPECT_TRUE(shows(insert, "Press [Enter] when you are ready, hit any other key to quit."));

  // Enter was the third byte read, so the fourth picture is the menu waiting for F8.
  const auto& menu = watching.screens[3];
  const char* lines[] = {"Please select a disc medium type.",
                         "You need a built-in 3.5 inch drive to format a micro floppy.",
                         "(F1) 3.5 inch single-sided micro floppy.",
                         "(F3) 3.5 inch double-sided micro floppy.",
                         "(F5) 5.25 inch double-sided mini floppy (360K).",
                         "(F8) To exit this utility function."};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(trimmed(menu[3 + i]), lines[i]);
  // Soft key labels are eight columns wide on rows 23 and 24. This check starts one column early
  // to take in the key number in column 1; the label itself fills columns 2 to 9.
  EXPECT_EQ(menu[23].substr(1, 9), "1 3.5\"   ");
  EXPECT_EQ(menu[24].substr(2, 8), " 1 sided");
  EXPECT_EQ(menu[23].substr(22, 8), " 3.5\"   ");
  EXPECT_EQ(menu[24].substr(22, 8), " 2 sided");
  EXPECT_EQ(menu[23].substr(42, 8), " 5.25\"  ");
  EXPECT_EQ(menu[24].substr(42, 8), " 2 sided");
  EXPECT_EQ(menu[23].substr(71, 8), "  EXIT  ");
  EXPECT_EQ(menu[24].substr(71, 8), "  util  ");
  EXPECT_EQ(menu[23].substr(11, 8), "        ");  // F2 has no label

  // Leaving with F8 must leave no medium chosen and no image file created.
  EXPECT_EQ(kvr::medium_kind, -1);
  EXPECT_FALSE(kvrtest::file_exists(temp("a.imd")));
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(InitializeDialogueTest, EachMenuKeyFormatsItsMedium) {
  struct Case {
    int key;
    int kind;
    std::size_t size;
  };
  // The kinds do not follow the key order: F1 gives 2, F3 gives 3 and F5 gives 1. F5 stays last
  // because the screen checks after the loop see only the final pass.
  for (const Case& c : {Case{1, 2, 286720}, Case{3, 3, 630784}, Case{5, 1, 327680}}) {
    SCOPED_TRACE(c.key);
    // A file of its own for each key keeps one pass from affecting the size measured in the next.
    std::string path = temp("f" + std::to_string(c.key) + ".img");
    map_image('B', path);
    // The leading space, lower case letter and colon check that the prompt accepts a loosely typed
    // drive name.
    keys.type(" b:\r").enter().f(c.key);
    kvr::initialize_disc();
    EXPECT_EQ(kvr::medium_kind, c.kind);
    EXPECT_EQ(kvrtest::read_file(path).size(), c.size);
    // Drives are indexed from 0 for A, so B is entry 1.
    EXPECT_EQ(kvr::drive_medium[1], c.kind);
  }
  // The progress lines stand below the title, the closing lines after them.
  EXPECT_EQ(kvrtest::row_trimmed(0, 2), "Formatting track 39 side 1");
  EXPECT_EQ(kvrtest::row_trimmed(0, 3), "Creating a VTD directory.");
  EXPECT_EQ(kvrtest::row_trimmed(0, 4), "Formatting is completed.");
}

// A disc that holds a VTD volume: the insert prompt says what formatting
// erases before it waits for Enter.
TEST_F(InitializeDialogueTest, TheInsertPromptSaysWhatTheDiscHolds) {
  // The name carries a trailing blank, yet the prompt is expected to show GAMES with a single
  // space after it.
  kvrtest::Volume volume(2, "GAMES ");
  volume.set_entry(0, kvrtest::Entry{"PLOT", kvr::TYPE_PROG, 4, 1});
  volume.set_entry(1, kvrtest::Entry{"NOTES", kvr::TYPE_ASCII, 5, 1});
  kvrtest::write_file(temp("games.img"), voltest::raw_disc(3, volume));
  map_image('A', temp("games.img"));
  // The n is a key other than Enter, so the dialogue quits at the insert prompt.
  keys.type("a\r").type("n");
  kvr::initialize_disc();
  const auto& insert = watching.screens[2];  // waiting for the key after the drive
  EXPECT_TRUE(shows(insert, "Press [Enter] when you are ready, hit any other key to quit."));
  EXPECT_TRUE(shows(insert, "Formatting erases the VTD volume GAMES in drive A: 2 files.")) << insert[13];
  // Comparing the whole file with a freshly built image shows that quitting changed no byte.
  EXPECT_EQ(kvrtest::read_file(temp("games.img")), voltest::raw_disc(3, volume));
}

TEST_F(InitializeDialogueTest, LeavingBeforeTheFormat) {
  map_directory('D', host("d"));
  struct Case {
    const char* what;
    // Held as a function so that each case queues its keys only when its turn comes; queued while
    // the table is built, they would all run together.
    std::function<void()> type;
    const char* message;  // on row 17
  };
  const Case cases[] = {
      {"F8 at the drive prompt", [&] { keys.f(8); }, ""},
      {"another key", [&] { keys.type("a\r").type("n"); }, ""},
      {"a function key", [&] { keys.type("a\r").f(1); }, ""},
      {"the hard disc", [&] { keys.type("c\r"); }, "You can not format a hard disc or external floppy!"},
      {"another drive", [&] { keys.type("d\r"); }, "You can not format a hard disc or external floppy!"},
  };
  map_image('A', temp("never.imd"));
  record_bios();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvr::reset_screen();
    c.type();
    kvr::initialize_disc();
    EXPECT_EQ(keys.remaining(), 0u);
    // Row 17 held the first warning line at the drive prompt, so an empty message also requires
    // that the warning is gone on return.
    EXPECT_EQ(kvrtest::row_trimmed(0, 17), c.message);
  }
  // Counted once after the loop, so a single recorded 'f' call in any of the cases fails the test.
  EXPECT_EQ(bios.count('f'), 0);
  EXPECT_FALSE(kvrtest::file_exists(temp("never.imd")));
}

TEST_F(InitializeDialogueTest, ADosDiscInTheDriveIsNotOverwritten) {
  std::string dos = map_directory('A', host("dosdisc"));
  kvrtest::write_file(dos + "/DATA.TXT", "data");
  // Here the medium menu is reached and F5 chosen, so the refusal comes from the format itself and
  // not from an earlier check.
  keys.type("a\r").enter().f(5);
  kvr::initialize_disc();
  EXPECT_EQ(kvrtest::row_trimmed(0, 17), "Formatting failed.");
  EXPECT_EQ(voltest::files_in(dos), std::vector<std::string>{"DATA.TXT"});
}

// The media byte decides these refusals. They come after Enter at the insert prompt, whereas a
// hard disc is turned away as soon as its drive name is typed.
TEST_F(InitializeDialogueTest, DosDiscsThatCannotBecomeVtdDiscsAreRefused) {
  std::string dos = map_directory('A', host("dosdisc"));
  kvrtest::write_file(dos + "/DATA.TXT", "data");
  record_bios();
  struct Case {
    int media;
    const char* message;
  };
  for (const Case& c : {Case{0xF8, "You can not format a hard disc!"}, Case{0xFC, "You can not format a single sided disc!"},
                        Case{0xFE, "You can not format a single sided disc!"}}) {
    SCOPED_TRACE(c.media);
    // Drive 0 is A, the drive typed below; the byte must be set before the dialogue runs.
    kvr::set_media_byte(0, c.media);
    kvr::reset_screen();
    // No medium key is queued, since the dialogue must end without asking for one.
    keys.type("a\r").enter();
    kvr::initialize_disc();
    EXPECT_EQ(kvrtest::row_trimmed(0, 17), c.message);
    EXPECT_EQ(keys.remaining(), 0u) << "no medium menu follows";
  }
  EXPECT_EQ(bios.count('f'), 0);
  EXPECT_EQ(voltest::files_in(dos), std::vector<std::string>{"DATA.TXT"});
}

}  // namespace
