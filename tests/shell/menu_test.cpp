// The main menu driven through a scripted keyboard: its screen, the keys it
// ignores, help pages, the pause after a function, and F8.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/start_up.h"
#include "shell/menu.h"
#include "shell/menu_functions.h"
#include "catalog/catalog.h"
#include "volume/initialize.h"
#include "core/state.h"
#include "support/harness.h"

namespace {

using kvrtest::row_text;
using kvrtest::row_trimmed;

// Keeps a picture of the screen, the drive and the directory each time the
// program reads a key, so a test can look at what the user saw while asked.
class WatchingKeyboard : public kvr::KeySource {
 public:
  explicit WatchingKeyboard(kvrtest::ScriptedKeyboard& keys) : keys_(keys) {}
  bool key_waiting() override { return keys_.key_waiting(); }
  int read_key_byte() override {
    Moment m;
    m.video = kvr::video;
    m.drive = kvr::current_drive();
    char dir[65] = "";
    kvr::get_current_dir(m.drive, dir);
    m.dir = dir;
    seen.push_back(m);
    return keys_.read_key_byte();
  }
  struct Moment {
    kvr::VideoState video;
    int drive;
    std::string dir;
  };
  std::vector<Moment> seen;

 private:
  kvrtest::ScriptedKeyboard& keys_;
};

std::string row_of(const kvr::VideoState& v, int page, int row) {
  std::string text;
  for (int c = 0; c < kvr::SCREEN_COLS; ++c) {
    text.push_back(static_cast<char>(v.memory[page * kvr::PAGE_BYTES + row * 160 + c * 2]));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Calls a hook with each key byte read, so a test can make the program do
// what a function would (wander off to another directory, end with ESC).
class HookedKeyboard : public kvr::KeySource {
 public:
  HookedKeyboard(kvr::KeySource& keys, std::function<void(int)> hook) : keys_(keys), hook_(std::move(hook)) {}
  bool key_waiting() override { return keys_.key_waiting(); }
  int read_key_byte() override {
    int k = keys_.read_key_byte();
    hook_(k);
    return k;
  }

 private:
  kvr::KeySource& keys_;
  std::function<void(int)> hook_;
};

class MainMenu : public kvrtest::KvrTest {
 protected:
  // Runs the menu until the script ends with F8; returns the exit code.
  int run_menu(std::function<void(int)> hook = [](int) {}) {
    watcher = std::make_unique<WatchingKeyboard>(keys);
    HookedKeyboard hooked(*watcher, std::move(hook));
    kvr::set_key_source(&hooked);
    int code = -1;
    try {
      kvr::run_main_menu();
    } catch (const kvrtest::ProgramExit& e) {
      code = e.code;
    }
    kvr::set_key_source(&keys);
    return code;
  }
  std::unique_ptr<WatchingKeyboard> watcher;
};

const std::string KEY_ROW_23 = std::string(" 1") + "Initial." + "2" + "Disc/Dir" + "  3" + " VTD/KVR" + "4" +
                               " Verify " + "  5" + "Check in" + "6" + "Checkout" + "  7" + " Pack   " + "8" +
                               "        " + " ";
const std::string KEY_ROW_24 = std::string("  ") + "VTD Disc" + " " + "  Copy  " + "   " + " Catalog" + " " +
                               "  KVR   " + "   " + " to KVR " + " " + "KVR file" + "   " + "KVR dir." + " " +
                               "  EXIT  " + " ";

void expect_menu_text(const kvr::VideoState& v, bool colour) {
  EXPECT_EQ(row_of(v, 0, 0), "KVR utility program version 3.00. 12-13-1989");
  EXPECT_EQ(row_of(v, 0, 1), "");
  EXPECT_EQ(row_of(v, 0, 2), "Please select an option:");
  EXPECT_EQ(row_of(v, 0, 3), "");
  const char* functions[] = {
      "(F1) Initialize a disc in VTD format.",
      "(F2) Copy VTD/KVR files between discs/directories.",
      "(F3) Catalog a VTD disc or an KVR directory.",
      "(F4) Verify the integrity of an KVR disc/directory.",
      "(F5) Check in a DOS file to an KVR file subsystem.",
      "(F6) Check out an KVR file to DOS file with/without format change.",
      "(F7) Pack an KVR directory to remove NULL entries.",
      "(F8) Exit this program.",
  };
  for (int i = 0; i < 8; ++i) EXPECT_EQ(row_of(v, 0, 4 + i), functions[i]) << "row " << 4 + i;
  EXPECT_EQ(row_of(v, 0, 13), colour ? "Shift special function keys for HELP." : "");
  for (int r = 14; r < 23; ++r) EXPECT_EQ(row_of(v, 0, r), "") << "row " << r;
}

TEST_F(MainMenu, ColourScreenRowsAndAttributes) {
  keys.f(8);
  EXPECT_EQ(run_menu(), 0);
  ASSERT_FALSE(watcher->seen.empty());
  const kvr::VideoState& v = watcher->seen.front().video;
  expect_menu_text(v, true);
  std::string row23, row24;
  for (int c = 0; c < 80; ++c) {
    row23.push_back(static_cast<char>(v.memory[23 * 160 + c * 2]));
    row24.push_back(static_cast<char>(v.memory[24 * 160 + c * 2]));
  }
  EXPECT_EQ(row23, KEY_ROW_23);
  EXPECT_EQ(row24, KEY_ROW_24);
  auto attr = [&](int row, int col) { return v.memory[row * 160 + col * 2 + 1]; };
  EXPECT_EQ(attr(0, 0), 0x1F);
  EXPECT_EQ(attr(4, 0), 0x1F);
  // Every 20 columns: number, number, label x 8, number, label x 8, number.
  for (int c = 0; c < 80; ++c) {
    int m = c % 20;
    int expected = (m < 2 || m == 10 || m == 19) ? 0x14 : 0x70;
    EXPECT_EQ(attr(23, c), expected) << "row 23 col " << c;
    if (c < 79) {
      EXPECT_EQ(attr(24, c), expected) << "row 24 col " << c;
    }
  }
  EXPECT_EQ(v.displayed_page, 0);
  EXPECT_EQ(v.cursor_row[0], 25) << "the cursor waits off screen";
}

TEST_F(MainMenu, MonochromeScreenHasNoHelpLineAndShiftKeysDoNothing) {
  kvr::set_monochrome_display(true);
  kvr::init_program();
  ASSERT_EQ(kvr::mono_display, 1);
  keys.shift_f(2).f(8);
  EXPECT_EQ(run_menu(), 0);
  ASSERT_EQ(watcher->seen.size(), 4u);  // Shift-F2 (two bytes), F8 (two bytes)
  const kvr::VideoState& v = watcher->seen.front().video;
  expect_menu_text(v, false);
  EXPECT_EQ(v.memory[0 * 160 + 1], 0x0F);
  EXPECT_EQ(v.memory[23 * 160 + 1], 0x0F);
  EXPECT_EQ(v.memory[23 * 160 + 2 * 2 + 1], 0x70);
  // After Shift-F2 nothing was drawn on the help page.
  const kvr::VideoState& after = watcher->seen[2].video;
  EXPECT_EQ(after.displayed_page, 0);
  EXPECT_EQ(std::memcmp(after.memory, v.memory, kvr::PAGE_BYTES), 0);
}

TEST_F(MainMenu, OrdinaryAndUnlistedKeysChangeNothing) {
  keys.type("a").enter().escape().press(0x43).press(0x5C).press(0x48).f(8);  // F9, Shift-F9, Up
  EXPECT_EQ(run_menu(), 0);
  const auto& seen = watcher->seen;
  ASSERT_GE(seen.size(), 2u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(std::memcmp(seen[i].video.memory, seen[0].video.memory, sizeof seen[0].video.memory), 0)
        << "key read " << i;
    EXPECT_EQ(seen[i].video.displayed_page, 0);
  }
}

TEST_F(MainMenu, HelpPageOnPageOneThenUnchangedMenuWithoutRedraw) {
  keys.shift_f(2).type("x").f(8);
  EXPECT_EQ(run_menu(), 0);
  const auto& seen = watcher->seen;
  ASSERT_EQ(seen.size(), 5u);  // Shift-F2 (2), the key at the help page, F8 (2)
  const kvr::VideoState& menu = seen[0].video;
  const kvr::VideoState& help = seen[2].video;
  EXPECT_EQ(help.displayed_page, 1);
  EXPECT_EQ(row_of(help, 1, 0), " ** Directory to directory copy: VTD to KVR, KVR to VTD or KVR to KVR **");
  EXPECT_EQ(row_of(help, 1, 1), "VTD to KVR copy:");
  EXPECT_EQ(row_of(help, 1, 2), "Copies an entire VTD floppy disc to a DOS directory as an KVR subsystem.");
  EXPECT_EQ(row_of(help, 1, 3), "If the destination directory does not have a file called \"KVRVTD.DIR\",");
  EXPECT_EQ(row_of(help, 1, 4), "one is created. If one already exists the files copied are appended to");
  EXPECT_EQ(row_of(help, 1, 12), "the destination KVRVTD.DIR file.");
  EXPECT_EQ(row_of(help, 1, 13), "");
  EXPECT_EQ(row_of(help, 1, 23), "Hit any key to continue.");
  EXPECT_EQ(help.memory[kvr::PAGE_BYTES + 23 * 160 + 1], 0x0F);
  // The menu on page 0 was not touched while help was shown, nor redrawn after.
  EXPECT_EQ(std::memcmp(help.memory, menu.memory, kvr::PAGE_BYTES), 0);
  const kvr::VideoState& back = seen[3].video;
  EXPECT_EQ(back.displayed_page, 0);
  EXPECT_EQ(std::memcmp(back.memory, menu.memory, kvr::PAGE_BYTES), 0);
}

TEST_F(MainMenu, EveryHelpKeyShowsItsHeading) {
  const char* headings[] = {
      " ** Initialize a disc in VTD format **",
      " ** Directory to directory copy: VTD to KVR, KVR to VTD or KVR to KVR **",
      " ** Catalog a VTD disc or KVR directory file **",
      " ** Verify file system integrity of an KVR subsystem **",
      " ** Check in a DOS file to an KVR subsystem **",
      " ** Check out an KVR file as a DOS file **",
      " ** Pack an KVR directory file **",
      " ** End of the KVR utility program **",
  };
  for (int n = 1; n <= 8; ++n) keys.shift_f(n).type(" ");
  keys.f(8);
  EXPECT_EQ(run_menu(), 0);
  for (int n = 1; n <= 8; ++n) {
    // Reads: 3 per help key (two for the key, one at the page); the page is seen at read 3n - 1.
    const kvr::VideoState& v = watcher->seen[3 * n - 1].video;
    EXPECT_EQ(v.displayed_page, 1) << "Shift-F" << n;
    EXPECT_EQ(row_of(v, 1, 0), headings[n - 1]) << "Shift-F" << n;
  }
  // Shift-F7's last entry is empty: the page ends after the backup line.
  const kvr::VideoState& pack = watcher->seen[3 * 7 - 1].video;
  EXPECT_EQ(row_of(pack, 1, 4), "is left as \"KVRVTD.OLD\".");
  EXPECT_EQ(row_of(pack, 1, 5), "");
}

TEST_F(MainMenu, FunctionShowsTitlePausesAndRestoresDriveAndDirectory) {
  kvrtest::make_directory(host("WORK"));
  map_directory('D', c_drive_ / "d");
  keys.f(2).f(8).type("k").f(8);  // F8 leaves the copy menu
  // The program is made to wander off to another drive and directory while F2 runs.
  int code = run_menu([](int k) {
    if (k == 0x3C) {
      kvr::change_dir("\\WORK");
      kvr::select_disk(3);
    }
  });
  EXPECT_EQ(code, 0);
  const auto& seen = watcher->seen;
  ASSERT_EQ(seen.size(), 7u);  // F2 (2), the copy menu's F8 (2), the pause key, F8 (2)
  const kvr::VideoState& pause = seen[4].video;
  std::string title = " ** Disc/directory copy: VTD->KVR, KVR->VTD or KVR->KVR ** ";
  int col = (80 - static_cast<int>(title.size())) / 2;
  EXPECT_EQ(row_of(pause, 0, 0), std::string(col, ' ') + title.substr(0, title.size() - 1));
  EXPECT_EQ(pause.memory[col * 2 + 1], 0x5F);
  EXPECT_EQ(row_of(pause, 0, 23), "Hit any key to continue.");
  EXPECT_EQ(pause.memory[23 * 160 + 1], 0x72);
  EXPECT_EQ(seen[4].drive, 2);
  EXPECT_EQ(seen[4].dir, "");
  // The redrawn menu keeps the title's attributes on row 0 under the banner.
  const kvr::VideoState& redrawn = seen[5].video;
  EXPECT_EQ(row_of(redrawn, 0, 0), "KVR utility program version 3.00. 12-13-1989");
  EXPECT_EQ(redrawn.memory[col * 2 + 1], 0x5F);
  EXPECT_EQ(redrawn.memory[1], 0x1F);
  expect_menu_text(redrawn, true);
}

TEST_F(MainMenu, EscapeHitSkipsThePause) {
  keys.f(6).f(8).f(8);  // F6, F8 at its first question, F8 at the menu
  // A function that ends a paged listing with ESC leaves escape_hit set.
  int code = run_menu([](int k) {
    if (k == 0x40) kvr::escape_hit = 1;
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(watcher->seen.size(), 6u) << "no key was asked for between the function and F8";
  EXPECT_EQ(row_of(watcher->seen[4].video, 0, 0), "KVR utility program version 3.00. 12-13-1989");
  EXPECT_EQ(kvr::escape_hit, 0);
}

TEST_F(MainMenu, F8EndsWithRestoredDriveAndClearedColourScreen) {
  kvrtest::make_directory(host("SUB"));
  ASSERT_EQ(kvr::change_dir("\\SUB"), 0);
  kvr::init_program();  // start directory \SUB
  kvr::change_dir("\\");
  keys.f(8);
  EXPECT_EQ(run_menu(), 0);
  char dir[65];
  kvr::get_current_dir(2, dir);
  EXPECT_STREQ(dir, "SUB");
  EXPECT_EQ(kvr::video.mode, 3);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(row_trimmed(0, r), "") << "row " << r;
}

// A function's row names the label set its own sub-menu shows.
TEST_F(MainMenu, SubMenusShowTheLabelSetOfTheirRow) {
  struct Case {
    int key;
    std::function<void()> sub_menu;  // left at once with F8
  };
  const Case cases[] = {
      {kvr::SCAN_F1, [] { kvr::choose_medium(); }},
      {kvr::SCAN_F3, [] { kvr::catalog_volume(0); }},
  };
  const int field_columns[8] = {2, 11, 22, 31, 42, 51, 62, 71};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    const kvr::MenuFunction* row = kvr::menu_function(tc.key);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->sub_menu_labels, nullptr);
    WatchingKeyboard watching(keys);
    kvr::set_key_source(&watching);
    keys.f(8);
    tc.sub_menu();
    kvr::set_key_source(&keys);
    ASSERT_FALSE(watching.seen.empty());
    const kvr::VideoState& shown = watching.seen[0].video;
    for (int k = 0; k < 8; ++k) {
      const kvr::KeyLabel& label = row->sub_menu_labels->keys[k];
      for (int line = 0; line < 2; ++line) {
        const char* text = line == 0 ? label.upper : label.lower;
        std::string field;
        for (int c = 0; c < 8; ++c) {
          field.push_back(static_cast<char>(shown.memory[(23 + line) * 160 + (field_columns[k] + c) * 2]));
        }
        EXPECT_EQ(field, text != nullptr ? text : "        ") << "F" << k + 1 << " line " << line;
      }
    }
  }
}

}  // namespace
