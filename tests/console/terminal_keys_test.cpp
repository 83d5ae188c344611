// The terminal's key decoding; curses is included here only for its key codes.
#include <ncursesw/curses.h>

#include <set>
#include <vector>

#include "console/terminal.h"
#include "support/harness.h"

namespace kvrtest {
namespace {

// Keeps just the n bytes the decoder reported; a key without a code gives n = 0 and an empty
// vector.
std::vector<int> bytes_of(int n, const unsigned char out[2]) { return std::vector<int>(out, out + n); }

TEST(TerminalKeys, CursesKeysBecomePcKeyCodes) {
  struct Case {
    const char* name;
    int key;
    std::vector<int> bytes;
  };
  // An extended key is a 0 followed by its code, which is why a typed NUL must give nothing.
  // Shifted function keys arrive numbered 12 higher and count from 0x54: F20 is Shift-F8, 0x54 + 7
  // = 0x5B.
  const Case cases[] = {
      {"F1", KEY_F(1), {0, 0x3B}},
      {"F8", KEY_F(8), {0, 0x42}},
      {"F10", KEY_F(10), {0, 0x44}},
      {"Shift-F1 as F13", KEY_F(13), {0, 0x54}},
      {"Shift-F8 as F20", KEY_F(20), {0, 0x5B}},
      {"Shift-F10 as F22", KEY_F(22), {0, 0x5D}},
      {"keypad Enter", KEY_ENTER, {13}},
      {"Backspace key", KEY_BACKSPACE, {8}},
      {"DEL character", 127, {8}},
      {"Ctrl-H", 8, {8}},
      {"carriage return", '\r', {13}},
      {"line feed", '\n', {13}},
      {"ESC", 27, {27}},
      {"letter", 'a', {'a'}},
      {"cursor up", KEY_UP, {0, 0x48}},
      {"delete", KEY_DC, {0, 0x53}},
      {"page down", KEY_NPAGE, {0, 0x51}},
      {"resize has no code", KEY_RESIZE, {}},
      {"mouse has no code", KEY_MOUSE, {}},
      {"NUL would start an extended key", 0, {}},
      {"e acute", 0xE9, {0x82}},
  };
  for (const Case& tc : cases) {
    // A byte that is counted but not written shows as 0xEE, which no case expects.
    unsigned char out[2] = {0xEE, 0xEE};
    int n = kvr::pc_key_bytes_for_curses_key(tc.key, out);
    EXPECT_EQ(bytes_of(n, out), tc.bytes) << tc.name;
  }
}

TEST(TerminalKeys, CharactersBeyondAsciiBecomeCodePage437OrAreDropped) {
  struct Case {
    char32_t ch;
    std::vector<int> bytes;
  };
  // The euro sign has no place in the code page. The smiling face has one, code 0x01, but as a key
  // that byte would be Ctrl-A, so it is dropped as well.
  const Case cases[] = {{U'é', {0x82}}, {U'Ä', {0x8E}}, {U'ß', {0xE1}}, {U'½', {0xAB}}, {U'€', {}}, {U'☺', {}}};
  for (const Case& tc : cases) {
    unsigned char out[2] = {0xEE, 0xEE};
    int n = kvr::pc_key_bytes_for_char(tc.ch, out);
    EXPECT_EQ(bytes_of(n, out), tc.bytes) << static_cast<unsigned>(tc.ch);
  }
}

TEST(TerminalKeys, EscapeFollowedByADigitIsAFunctionKey) {
  const std::string digits = "1234567890";
  // The same keys with Shift on a US keyboard, in the same order. Index 9 is the 0 key, which
  // stands for F10: 0x3B + 9 = 0x44, and with Shift 0x54 + 9 = 0x5D.
  const std::string shifted = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    unsigned char out[2] = {0xEE, 0xEE};
    ASSERT_EQ(kvr::pc_key_bytes_for_escape(static_cast<char32_t>(digits[i]), out), 2);
    EXPECT_EQ(bytes_of(2, out), (std::vector<int>{0, 0x3B + i})) << digits[i];
    ASSERT_EQ(kvr::pc_key_bytes_for_escape(static_cast<char32_t>(shifted[i]), out), 2);
    EXPECT_EQ(bytes_of(2, out), (std::vector<int>{0, 0x54 + i})) << shifted[i];
  }
  unsigned char out[2];
  // [ and O begin the terminal's own key sequences, so they must not be claimed here. A return of
  // 0 leaves the decision to the caller.
  for (char32_t other : {U'a', U'[', U'O', U'\x1b', U'-'}) EXPECT_EQ(kvr::pc_key_bytes_for_escape(other, out), 0);
}

// What a person types, with the time of each key in milliseconds; "settle" is
// the moment the program looks again without a new key.
struct Typed {
  long at;
  char32_t ch;  // 0: no key, only a look at the clock
};

// Plays one record of typing through a new follower and joins the bytes of all calls in order, so
// an ESC left waiting by one case cannot reach the next.
std::vector<int> follow(const std::vector<Typed>& typed) {
  kvr::EscapeFollower follower;
  std::vector<int> bytes;
  // One call can return more than one key: a 1 typed 1500 ms after an ESC brings out the overdue
  // ESC and then itself.
  unsigned char out[kvr::EscapeFollower::MAX_BYTES];
  for (const Typed& t : typed) {
    // The false says that the input has not ended, so settle may release an ESC only once its
    // second is over.
    int n = t.ch == 0 ? follower.settle(t.at, false, out) : follower.character(t.ch, t.at, out);
    bytes.insert(bytes.end(), out, out + n);
  }
  return bytes;
}

TEST(TerminalKeys, EscapeThenADigitWithinASecond) {
  struct Case {
    const char* name;
    std::vector<Typed> typed;
    std::vector<int> bytes;
  };
  // The limit is exact: at 999 ms the ESC still waits for a digit, at 1000 ms it is released. A
  // second ESC in time uses up the first, so the digit after the pair is plain. A late one
  // releases the first and waits from its own time: 1200 to 1700 is 500 ms, so the 2 becomes F2.
  const Case cases[] = {
      {"ESC 1 half a second apart is F1", {{0, 27}, {500, '1'}}, {0, 0x3B}},
      {"ESC 0 just inside the second is F10", {{0, 27}, {999, '0'}}, {0, 0x44}},
      {"ESC @ typed slowly is Shift-F2", {{0, 27}, {800, '@'}}, {0, 0x55}},
      {"ESC alone is nothing yet within its second", {{0, 27}, {999, 0}}, {}},
      {"ESC alone is ESC once the second has passed", {{0, 27}, {1000, 0}}, {27}},
      {"a digit after the second is a digit", {{0, 27}, {1500, '1'}}, {27, '1'}},
      {"a second ESC gives one ESC at once", {{0, 27}, {100, 27}}, {27}},
      {"ESC ESC then a digit: ESC, then the digit", {{0, 27}, {100, 27}, {200, '1'}}, {27, '1'}},
      {"ESC then a letter: both", {{0, 27}, {300, 'a'}}, {27, 'a'}},
      {"ESC then Enter: both", {{0, 27}, {300, '\r'}}, {27, 13}},
      {"a late ESC starts its own second", {{0, 27}, {1200, 27}, {1700, '2'}}, {27, 0, 0x3C}},
      {"a digit without ESC", {{0, '5'}}, {'5'}},
  };
  for (const Case& tc : cases) EXPECT_EQ(follow(tc.typed), tc.bytes) << tc.name;
}

TEST(TerminalKeys, EscapeWaitingBeforeAFunctionKeyOrTheEnd) {
  kvr::EscapeFollower follower;
  unsigned char out[kvr::EscapeFollower::MAX_BYTES];
  EXPECT_EQ(follower.before_other_key(out), 0);
  EXPECT_EQ(follower.character(27, 0, out), 0);
  EXPECT_TRUE(follower.pending());
  // The time left before the ESC has to be settled: 1000 - 400 = 600.
  EXPECT_EQ(follower.wait_ms(400), 600);
  ASSERT_EQ(follower.before_other_key(out), 1);  // the terminal's own F-key follows the ESC
  EXPECT_EQ(out[0], 27);
  // Once handed out the ESC must no longer be pending, or it would be delivered twice.
  EXPECT_FALSE(follower.pending());

  EXPECT_EQ(follower.character(27, 0, out), 0);
  ASSERT_EQ(follower.settle(10, true, out), 1);  // the input ended: the ESC is not lost
  EXPECT_EQ(out[0], 27);
  // With nothing waiting the answer is 0, although only 10 ms of the second have passed.
  EXPECT_EQ(follower.wait_ms(10), 0);
}

TEST(CodePage437, KnownCharacters) {
  struct Case {
    unsigned char code;
    char32_t unicode;
  };
  // Codes 0x00 and 0x20 both show as a blank, while 0xFF is the no-break space and so stays
  // distinct from them.
  const Case cases[] = {
      {0x00, U' '},  {0x01, U'☺'}, {0x1F, U'▼'}, {0x20, U' '},  {'A', U'A'},   {0x7F, U'⌂'},
      {0x80, U'Ç'},  {0x9E, U'₧'}, {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE0, U'α'},
      {0xE6, U'µ'},  {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& tc : cases) EXPECT_EQ(kvr::cp437_to_unicode(tc.code), tc.unicode) << std::hex << int(tc.code);
}

// A wrong or repeated entry in the table shows as two codes with one
// character, or as a code whose character leads back elsewhere.
TEST(CodePage437, EveryCodeHasItsOwnCharacter) {
  std::set<char32_t> seen;
  // Starts at 1 because code 0 shares its blank with 0x20 and would count as a repeat.
  for (int c = 1; c < 256; ++c) {
    if (c == 0x20) continue;
    char32_t u = kvr::cp437_to_unicode(static_cast<unsigned char>(c));
    EXPECT_TRUE(seen.insert(u).second) << "code " << std::hex << c;
    // The way back is checked for the upper half, where code and character differ: 0x82 becomes an
    // e acute and must lead back to 0x82.
    if (c >= 0x80) {
      EXPECT_EQ(kvr::unicode_to_cp437(u), c) << "code " << std::hex << c;
    }
    // Printable ASCII stands for itself. 0x7F is left out because it shows as a small house, and
    // the codes below 0x20 because they show as pictures.
    if (c >= 0x21 && c < 0x7F) {
      EXPECT_EQ(u, static_cast<char32_t>(c));
    }
  }
}

}  // namespace
}  // namespace kvrtest
