/*
 * Feeds scripted keys to the reading functions and checks what they return, what they leave unread
 * and what they do to the screen. Keys given with typed_ahead are already waiting when the program
 * looks, while those given with type arrive only once it waits; flushing, pausing and redrawing
 * all depend on that difference. The last test runs out of keys and follows the program's exit.
 */
#include <functional>

#include "console/keys.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvrtest {
namespace {

class KeysTest : public KvrTest {};

TEST_F(KeysTest, ReadFkeyDropsOtherKeysAndClearsTheBarForUnshiftedKeys) {
  struct Case {
    const char* name;
    int pressed;
    bool bar_cleared;
  };
  for (const Case tc : {Case{"F1", 0x3B, true}, Case{"Shift-F1", 0x54, false}}) {
    SCOPED_TRACE(tc.name);
    kvr::draw_key_bar(kvr::attr_key_number, kvr::attr_key_label);
    // All keys before the wanted one are dropped, F9 included, while the "z" after it stays queued
    // for the next read.
    keys.type("ab\r\x1b").f(9).press(tc.pressed).type("z");
    EXPECT_EQ(kvr::read_fkey("\x3B\x54"), tc.pressed);
    EXPECT_EQ(keys.remaining(), 1u);
    EXPECT_EQ(rows_blank(0, 23, 24, kvr::attr_work), tc.bar_cleared);
    EXPECT_EQ(kvr::get_key(), 'z');
  }
}

TEST_F(KeysTest, KeyInSetComparesSignedBytes) {
  struct Case {
    const char* set;
    int ch;
    int position;
  };
  // 0xC8 and -56 are the same byte (200 - 256 = -56) and both must match. Zero gives 0, not the
  // position of the string's terminator.
  const Case cases[] = {
      {";<=", ';', 1}, {";<=", '=', 3}, {";<=", 'x', 0}, {";<=", 0, 0}, {"a\xC8", 0xC8, 2}, {"a\xC8", -56, 2},
  };
  for (const Case& tc : cases) EXPECT_EQ(kvr::key_in_set(tc.set, tc.ch), tc.position) << tc.set << " " << tc.ch;
}

TEST_F(KeysTest, FlushDropsTypedAheadKeysWithTheirScanCodes) {
  // The explicit length keeps the zero byte that introduces scan code 0x3B. Flushing must take
  // both bytes, since a 0x3B left alone would read as ';'.
  keys.typed_ahead(std::string("ab\0\x3B", 4));
  keys.type("z");
  kvr::flush_keys();
  EXPECT_FALSE(kvr::key_waiting());
  EXPECT_EQ(kvr::get_key(), 'z');
}

struct PauseCase {
  const char* name;
  bool with_escape;  // wait_key_or_escape instead of wait_key
  std::function<void(ScriptedKeyboard&)> script;
  int result;
};

TEST_F(KeysTest, PausesShowTheirLineAndReturnTheKey) {
  const PauseCase cases[] = {
      {"ordinary key", false, [](ScriptedKeyboard& k) { k.type("q"); }, 'q'},
      {"extended key gives its scan code", false, [](ScriptedKeyboard& k) { k.f(5); }, 0x3F},
      {"ESC ends the listing", true, [](ScriptedKeyboard& k) { k.escape(); }, 1},
      {"another key goes on", true, [](ScriptedKeyboard& k) { k.type("a"); }, 0},
      {"an extended key goes on", true, [](ScriptedKeyboard& k) { k.f(1); }, 0},
      {"an extended key with ESC's code goes on", true, [](ScriptedKeyboard& k) { k.press(0x1B); }, 0},
  };
  for (const PauseCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    kvr::reset_screen();
    kvr::escape_hit = 0;
    // The pause must discard this waiting "x"; otherwise it would return at once with the wrong
    // key.
    keys.typed_ahead("x");
    tc.script(keys);
    kvr::set_cursor(0, 7, 3);
    int result = tc.with_escape ? kvr::wait_key_or_escape() : kvr::wait_key();
    EXPECT_EQ(result, tc.result);
    EXPECT_EQ(keys.remaining(), 0u);
    std::string line = tc.with_escape ? "Hit any key to continue. Hit [ESC] to exit." : "Hit any key to continue.";
    EXPECT_EQ(row_trimmed(0, 23), line);
    EXPECT_EQ(attr_at(0, 23, 0), 0x72);
    // The first cell after the text keeps 0x07, so the highlight is only as wide as the line:
    // column 24 for the shorter one.
    EXPECT_EQ(attr_at(0, 23, static_cast<int>(line.size())), 0x07);
    EXPECT_EQ(cursor_of(0), std::make_pair(23, 0));
    if (tc.with_escape) {
      EXPECT_EQ(kvr::escape_hit, tc.result);
    }
  }
}

TEST_F(KeysTest, CommandLinePausePrintsItsLineUnlessQuiet) {
  enter_cmd_mode();
  keys.enter();
  EXPECT_EQ(kvr::wait_key(), 13);
  EXPECT_EQ(streams.out, "Hit any key to continue.\n");
  EXPECT_EQ(row_trimmed(0, 23), "");

  streams.clear();
  // Quiet mode drops the line but not the wait: the key is still read and returned.
  kvr::quiet_mode = 1;
  keys.type("k");
  EXPECT_EQ(kvr::wait_key(), 'k');
  EXPECT_EQ(streams.out, "");
}

class CountingDisplay : public kvr::Display {
 public:
  void refresh() override { ++count; }
  int count = 0;
};

TEST_F(KeysTest, ScreenIsDrawnBeforeWaitingInMenuModeOnly) {
  CountingDisplay display;
  kvr::set_display(&display);
  keys.type("a");
  kvr::get_key();
  EXPECT_EQ(display.count, 1);
  // A key already waiting is returned without a redraw, so the count stays at 1.
  keys.typed_ahead("b");
  kvr::get_key();
  EXPECT_EQ(display.count, 1);
  enter_cmd_mode();
  keys.type("c");
  kvr::get_key();
  EXPECT_EQ(display.count, 1);
  // The display is a local object, so it is unregistered before it goes out of scope.
  kvr::set_display(nullptr);
}

TEST_F(KeysTest, EndOfInputEndsTheProgramWithTheDriveAndDirectoryRestored) {
  make_directory(host("SUB"));
  ASSERT_EQ(kvr::change_dir("\\SUB"), 0);
  int code = -1;
  // No key is scripted, so get_key meets the end of input; the program's exit arrives here as a
  // ProgramExit exception carrying the code.
  try {
    kvr::get_key();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(streams.err, "Input ended.\n");
  // The "?" shows that the call really stored the empty string, which stands for the root
  // directory.
  char dir[65] = "?";
  ASSERT_EQ(kvr::get_current_dir(2, dir), 0);
  EXPECT_STREQ(dir, "");
}

}  // namespace
}  // namespace kvrtest
