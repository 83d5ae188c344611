/*
 * Feeds scripted keystrokes to read_line and compares the returned length, the buffer and the
 * cells on screen, then checks parse_number on plain strings. Keys are queued before the call,
 * because read_line takes them while it runs. Where the picture during typing matters, a
 * SnapshotDisplay is installed for the call and its shots are examined afterwards.
 */
#include <functional>

#include "console/input.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "core/state.h"

namespace kvrtest {
namespace {

class LineInputTest : public KvrTest {};

struct LineCase {
  const char* name;
  std::function<void(ScriptedKeyboard&)> script;
  int size;
  int length;
  std::string buffer;
};

TEST_F(LineInputTest, ReadLineResults) {
  // F8 and a blank line both return 0, so the buffer tells them apart: empty for F8, a carriage
  // return for the blank line. With size 5 the line holds four letters and the terminator: abcd
  // stays, efg is ignored and Backspace takes off the d, leaving abc.
  const LineCase cases[] = {
      {"F8 leaves", [](ScriptedKeyboard& k) { k.type("ab").f(8); }, 88, 0, ""},
      {"Enter on nothing", [](ScriptedKeyboard& k) { k.enter(); }, 88, 0, "\r"},
      {"Enter on blanks", [](ScriptedKeyboard& k) { k.type("   \r"); }, 88, 0, "\r"},
      {"a deleted letter leaves the line non-blank", [](ScriptedKeyboard& k) { k.type("a\b \r"); }, 88, 1, " "},
      {"Backspace on an empty line", [](ScriptedKeyboard& k) { k.type("\b\bxy\r"); }, 88, 2, "xy"},
      {"other extended keys are ignored", [](ScriptedKeyboard& k) { k.type("ab").f(1).press(0x48).type("c\r"); }, 88, 3, "abc"},
      {"a full buffer ignores further keys", [](ScriptedKeyboard& k) { k.type("abcdefg\b\r"); }, 5, 3, "abc"},
  };
  for (const LineCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.script(keys);
    char buffer[88];
    // The # signs make a missing terminator show up as extra text in the comparison.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(kvr::read_line("Name?\n", buffer, tc.size), tc.length);
    EXPECT_EQ(std::string(buffer), tc.buffer);
    EXPECT_EQ(keys.remaining(), 0u);
  }
}

TEST_F(LineInputTest, PromptEchoAndLabelWhileTypingAllClearedAfterwards) {
  SnapshotDisplay display;
  kvr::set_display(&display);
  kvr::video_char(0, 24, 79) = 'Z';
  // Keys waiting before the prompt appears; they must be dropped, not become part of the answer.
  keys.typed_ahead("zz");
  keys.type("ab\r");
  char buffer[kvr::LINE_BUFFER_SIZE];
  EXPECT_EQ(kvr::read_line("First line\r\nsecond line\n", buffer), 2);
  EXPECT_STREQ(buffer, "ab");
  // Unhooked before the first ASSERT, which leaves the test on failure and could leave the console
  // pointing at a dead local.
  kvr::set_display(nullptr);

  ASSERT_EQ(display.shots.size(), 3u);  // before each of the three keys
  const std::size_t last = 2;
  EXPECT_EQ(display.text(last, 11, 0, 11), "First line ");
  EXPECT_EQ(display.text(last, 12, 0, 12), "second line ");
  EXPECT_EQ(display.attr(last, 11, 0), 0x3F);
  EXPECT_EQ(display.text(last, 13, 0, 3), "ab ");
  EXPECT_EQ(display.attr(last, 13, 1), 0x2E);
  EXPECT_EQ(display.text(last, 23, 70, 9), "8  EXIT  ");
  EXPECT_EQ(display.text(last, 24, 71, 8), "  Util  ");

  EXPECT_TRUE(rows_blank(0, 11, 20, kvr::attr_work));
  EXPECT_EQ(row_text(0, 23), std::string(80, ' '));
  EXPECT_EQ(attr_at(0, 23, 40), kvr::attr_key_number);
  EXPECT_EQ(kvr::video_char(0, 24, 79), 'Z');
}

// The bell writes no cell but takes its column: the echo stays in step with
// the text, and Backspace removes the character last typed.
TEST_F(LineInputTest, CtrlGRingsAndTakesAColumn) {
  SnapshotDisplay display;
  kvr::set_display(&display);
  // a goes to column 0, the bell takes 1, b goes to 2 and is erased, and c lands in 2.
  keys.type("a\ab\bc\r");
  char buffer[kvr::LINE_BUFFER_SIZE];
  int length = kvr::read_line("Name?\n", buffer);
  kvr::set_display(nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(buffer), "a\ac");
  EXPECT_TRUE(kvr::take_bell());
  ASSERT_FALSE(display.shots.empty());
  const std::size_t last = display.shots.size() - 1;  // before Enter, after "c"
  EXPECT_EQ(display.text(last, 12, 0, 4), "a c ");
}

TEST_F(LineInputTest, ParseNumber) {
  struct Case {
    const char* text;
    int value;
  };
  // Characters before the first digit are skipped and the next non-digit ends the number, but a
  // line feed ends the search too, so the 5 after it is not found. A value beyond 16 bits keeps
  // its low 16 bits: 70000 becomes 4464.
  const Case cases[] = {
      {"12", 12}, {"x7y", 7}, {"abc", 0}, {"", 0}, {"a\n5", 0}, {"/I3", 3}, {"70000", 70000 - 65536},
  };
  for (const Case& tc : cases) EXPECT_EQ(kvr::parse_number(tc.text), tc.value) << tc.text;
}

}  // namespace
}  // namespace kvrtest
