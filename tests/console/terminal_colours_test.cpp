// How the PC's colours are drawn on terminals with 8, 16 or 256 colours, or
// none.
#include <ncursesw/curses.h>

#include <set>
#include <utility>

#include "console/terminal.h"
#include "support/harness.h"

namespace kvrtest {
namespace {

using kvr::Palette;

TEST(TerminalColours, PaletteForTheTerminal) {
  struct Case {
    const char* name;
    bool no_color;
    int colours, pairs;
    Palette palette;
  };
  const Case cases[] = {
      {"no colours (vt100)", false, 0, 0, Palette::mono},
      {"NO_COLOR on a colour terminal", true, 256, 65536, Palette::mono},
      {"8 colours, 64 pairs (linux, xterm, screen, tmux, ansi)", false, 8, 64, Palette::eight},
      {"8 colours, fewer than 64 pairs", false, 8, 63, Palette::mono},
      {"16 colours, 256 pairs", false, 16, 256, Palette::sixteen},
      {"16 colours, only 64 pairs", false, 16, 64, Palette::eight},
      {"88 colours", false, 88, 7744, Palette::sixteen},
      {"256 colours", false, 256, 65536, Palette::xterm256},
      {"256 colours, 128 pairs", false, 256, 128, Palette::xterm256},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(kvr::choose_palette(tc.no_color, tc.colours, tc.pairs), tc.palette) << tc.name;
  }
}

// Every foreground on every background has a pair the terminal has; two
// attributes share a pair only where the palette draws them alike (on 8
// colours a bright foreground is its colour in bold).
TEST(TerminalColours, EveryColourCombinationHasItsOwnPair) {
  struct Case {
    Palette palette;
    int pairs;
  };
  const Case cases[] = {{Palette::eight, 64},      {Palette::eight, 256},      {Palette::sixteen, 128},
                        {Palette::sixteen, 256},   {Palette::xterm256, 128},   {Palette::xterm256, 65536}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(tc.palette) << " with " << tc.pairs << " pairs");
    int foregrounds = tc.palette == Palette::eight ? 8 : 16;
    std::set<int> used;
    for (int fg = 0; fg < 16; ++fg) {
      for (int bg = 0; bg < 8; ++bg) {
        int pair = kvr::colour_pair(tc.palette, tc.pairs, fg, bg);
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, tc.pairs);
        EXPECT_EQ(pair, kvr::colour_pair(tc.palette, tc.pairs, fg % foregrounds, bg));
        if (fg < foregrounds) {
          EXPECT_TRUE(used.insert(pair).second) << fg << " on " << bg;
        }
      }
    }
    // Pair 0 is the terminal's own; it stands for black on black only when
    // no other pair is left.
    bool pair0_used = used.count(0) != 0;
    EXPECT_EQ(pair0_used, tc.pairs == foregrounds * 8);
    if (pair0_used) {
      EXPECT_EQ(kvr::colour_pair(tc.palette, tc.pairs, 0, 0), 0);
    }
  }
}

TEST(TerminalColours, PcColoursOnEightAndSixteenColourTerminals) {
  // The PC counts blue = 1, red = 4; the terminal red = 1, blue = 4.
  const int expected[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(kvr::terminal_colour(Palette::eight, pc), expected[pc & 7]) << pc;
    EXPECT_EQ(kvr::terminal_colour(Palette::sixteen, pc), expected[pc & 7] + (pc & 8)) << pc;
  }
}

// Each of the PC's sixteen colours becomes a fixed colour of the 256 that
// lies close to it (brown stays brown, not the terminal's yellow), and no two
// become the same.
TEST(TerminalColours, PcColoursOnA256ColourTerminal) {
  const int pc_rgb[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
  };
  std::set<int> seen;
  for (int pc = 0; pc < 16; ++pc) {
    int index = kvr::terminal_colour(Palette::xterm256, pc);
    EXPECT_GE(index, 16) << pc;  // 0-15 follow the user's theme
    EXPECT_LE(index, 255) << pc;
    int rgb[3];
    kvr::xterm_colour_rgb(index, rgb);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(rgb[k] - pc_rgb[pc][k]), 20) << pc << " component " << k;
    EXPECT_TRUE(seen.insert(index).second) << pc;
  }
}

TEST(TerminalColours, Xterm256PaletteValues) {
  struct Case {
    int index;
    int r, g, b;
  };
  const Case cases[] = {{16, 0, 0, 0},       {19, 0, 0, 175},    {21, 0, 0, 255},   {130, 175, 95, 0},
                        {231, 255, 255, 255}, {232, 8, 8, 8},     {248, 168, 168, 168}, {255, 238, 238, 238}};
  for (const Case& tc : cases) {
    int rgb[3];
    kvr::xterm_colour_rgb(tc.index, rgb);
    EXPECT_EQ(std::make_pair(rgb[0], std::make_pair(rgb[1], rgb[2])), std::make_pair(tc.r, std::make_pair(tc.g, tc.b)))
        << tc.index;
  }
}

}  // namespace
}  // namespace kvrtest
