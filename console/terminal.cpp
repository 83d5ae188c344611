// The full-screen front end of menu mode over ncurses: draws the displayed
// page, reads the terminal's keys as the PC key stream, and gives the terminal
// back on every way out.
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ncursesw/curses.h>

#include "console/pc_console.h"
#include "console/terminal.h"
#include "platform/host.h"

namespace kvr {

namespace {

constexpr int SEQUENCE_DELAY_MS = 50;  // ncurses' wait for the rest of a key sequence
constexpr int POLL_STEP_MS = 200;
constexpr int MAX_EMPTY_READS = 50;    // readable but nothing to read: the input has gone
constexpr int KEY_QUEUE_SIZE = 64;  // keys typed while the program is busy
constexpr int CTRL_C = 3;

// PC colour (blue = 1, green = 2, red = 4) to the curses colour number.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The colour adapter's sixteen colours as red, green and blue.
constexpr int PC_RGB[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

int square(int v) { return v * v; }

// The xterm colour nearest to an RGB value, among the fixed colour cube and
// grey ramp (16-255); 0-15 follow the user's theme and are left out.
int nearest_xterm_colour(const int rgb[3]) {
  int best = 16;
  int best_distance = 1 << 30;
  for (int index = 16; index < 256; ++index) {
    int c[3];
    xterm_colour_rgb(index, c);
    int distance = square(c[0] - rgb[0]) + square(c[1] - rgb[1]) + square(c[2] - rgb[2]);
    if (distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

SCREEN* term = nullptr;
bool started = false;
// Without an alternate screen (linux, vt100, vt220) the menu would stay on
// the terminal after the end: it is cleared instead.
bool alternate_screen = false;
Palette palette = Palette::mono;
int pair_count = 0;
struct termios user_modes;
bool have_user_modes = false;
char refusal[256] = "";

void init_palette() {
  int foregrounds = palette == Palette::eight ? 8 : 16;
  for (int fg = 0; fg < foregrounds; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      int pair = colour_pair(palette, pair_count, fg, bg);
      if (pair == 0) continue;  // pair 0 is the terminal's own, set below
      init_pair(static_cast<short>(pair), static_cast<short>(terminal_colour(palette, fg)),
                static_cast<short>(terminal_colour(palette, bg)));
    }
  }
  // Where pair 0 stands for black on black, make it exactly that when the
  // terminal lets its default colours be set; otherwise they stand in.
  if (colour_pair(palette, pair_count, 0, 0) == 0) {
    assume_default_colors(terminal_colour(palette, 0), terminal_colour(palette, 0));
  }
}

// A monochrome adapter shows x111 0000 reversed, 0000 0001 underlined, bit 3
// bright and bit 7 blinking; every other attribute as normal text.
void cell_style(std::uint8_t attr, attr_t* style, short* pair) {
  *style = A_NORMAL;
  *pair = 0;
  if ((attr & 0x80) != 0) *style |= A_BLINK;
  if (palette == Palette::mono) {
    if ((attr & 0x77) == 0x70) *style |= A_REVERSE;
    else if ((attr & 0x77) == 0x01) *style |= A_UNDERLINE;
    if ((attr & 0x08) != 0) *style |= A_BOLD;
    return;
  }
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  *pair = static_cast<short>(colour_pair(palette, pair_count, fg, bg));
  if (palette == Palette::eight && (fg & 8) != 0) *style |= A_BOLD;
}

// Light grey on black, in which the notice of a small terminal is written.
int notice_pair() { return palette == Palette::mono ? 0 : colour_pair(palette, pair_count, 7, 0); }

bool screen_fits() {
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  return rows >= SCREEN_ROWS && cols >= SCREEN_COLS;
}

class TerminalDisplay : public Display {
 public:
  void refresh() override {
    if (!started) return;
    if (!screen_fits()) {
      const int cols = getmaxx(stdscr);
      static constexpr char NOTICE[] = "Please make the terminal at least 80 x 25.";
      werase(stdscr);
      wattrset(stdscr, COLOR_PAIR(notice_pair()));
      mvwaddnstr(stdscr, 0, 0, NOTICE, cols);
      wattrset(stdscr, A_NORMAL);
      curs_set(0);
      wrefresh(stdscr);
      return;
    }
    int page = video.displayed_page;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
      for (int c = 0; c < SCREEN_COLS; ++c) {
        attr_t style;
        short pair;
        cell_style(video_attr(page, r, c), &style, &pair);
        wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(video_char(page, r, c))), L'\0'};
        cchar_t cell;
        setcchar(&cell, text, style, pair, nullptr);
        mvwadd_wch(stdscr, r, c, &cell);
      }
    }
    while (take_bell()) beep();
    int row = video.cursor_row[page], col = video.cursor_col[page];
    if (row >= 0 && row < SCREEN_ROWS && col >= 0 && col < SCREEN_COLS) {
      wmove(stdscr, row, col);
      curs_set(1);
    } else {
      curs_set(0);
    }
    wrefresh(stdscr);
  }
};

class TerminalKeys : public KeySource {
 public:
  // While the notice of a small terminal hides the screen, keys wait: they
  // are kept, and act once the screen fits again (Ctrl-C acts at once).
  bool key_waiting() override {
    if (count_ == 0 || !screen_fits()) fetch(false);
    return count_ > 0 && screen_fits();
  }

  // Takes in what was typed while the program was busy, so that a Ctrl-C among
  // it is acted on.
  void scan_typed_keys() {
    while (count_ < KEY_QUEUE_SIZE - 2 && read_available()) {
    }
  }

  int read_key_byte() override {
    set_key_wait(true);
    while (count_ == 0 || !screen_fits()) {
      const bool more = count_ == 0 ? fetch(true) : wait_for_room();
      if (!more) {
        set_key_wait(false);
        return -1;
      }
    }
    set_key_wait(false);
    int byte = queue_[head_];
    head_ = (head_ + 1) % KEY_QUEUE_SIZE;
    --count_;
    return byte;
  }

 private:
  // A key goes in whole or not at all: a lone 0 would take the next key for a
  // scan code.
  void push(const unsigned char* bytes, int n) {
    if (count_ + n > KEY_QUEUE_SIZE) return;
    for (int i = 0; i < n; ++i) {
      queue_[(head_ + count_) % KEY_QUEUE_SIZE] = bytes[i];
      ++count_;
    }
  }

  // One terminal key into the queue (nothing for keys without a PC code).
  void take(int kind, wint_t key);

  // One key the terminal already has into the queue; false when it has none.
  bool read_available() {
    wtimeout(stdscr, 0);
    wint_t key = 0;
    int kind = wget_wch(stdscr, &key);
    if (kind == ERR) return false;
    empty_reads_ = 0;
    take(kind, key);
    return true;
  }

  // Reads what the terminal has; with wait, until a key arrives. False when
  // the input has ended (an ESC still waiting for its second goes in first).
  bool fetch(bool wait) {
    for (;;) {
      if (read_available()) {
        if (count_ > 0 || !wait) return true;
        continue;
      }
      settle_escape(false);
      if (count_ > 0 || !wait) return true;
      int timeout = POLL_STEP_MS;
      if (escape_.pending()) {
        long left = escape_.wait_ms(monotonic_ms());
        if (left < timeout) timeout = static_cast<int>(left);
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&p, 1, timeout);
      poll_console_signals();
      if (ready <= 0) continue;
      if ((p.revents & POLLIN) == 0 || ++empty_reads_ > MAX_EMPTY_READS) {  // hung up or closed
        settle_escape(true);
        return count_ > 0;
      }
    }
  }

  // Keys waiting, the screen too small: reads on (a resize, Ctrl-C, more
  // keys) until the terminal is large enough. False when the input has ended.
  bool wait_for_room() {
    while (!screen_fits()) {
      if (read_available()) continue;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&p, 1, POLL_STEP_MS);
      poll_console_signals();
      if (ready > 0 && ((p.revents & POLLIN) == 0 || ++empty_reads_ > MAX_EMPTY_READS)) return false;
    }
    return true;
  }

  void settle_escape(bool at_once) {
    unsigned char bytes[1];
    push(bytes, escape_.settle(monotonic_ms(), at_once, bytes));
  }

  static long monotonic_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  unsigned char queue_[KEY_QUEUE_SIZE] = {};
  int head_ = 0;
  int count_ = 0;
  int empty_reads_ = 0;
  EscapeFollower escape_;
};

TerminalDisplay display;
TerminalKeys keys;

void TerminalKeys::take(int kind, wint_t key) {
  if (kind == KEY_CODE_YES) {
    if (key == KEY_RESIZE) {
      display.refresh();
      return;
    }
    unsigned char code[2];
    int n = pc_key_bytes_for_curses_key(static_cast<int>(key), code);
    if (n == 0) return;
    unsigned char bytes[3];
    int m = escape_.before_other_key(bytes);
    std::memcpy(bytes + m, code, static_cast<std::size_t>(n));
    push(bytes, m + n);
    return;
  }
  if (key == CTRL_C) {
    host_break();  // ends the program, or marks the break for the operation that takes it
    return;
  }
  unsigned char bytes[EscapeFollower::MAX_BYTES];
  push(bytes, escape_.character(static_cast<char32_t>(key), monotonic_ms(), bytes));
}

// Key sequences of xterm-like terminals that their terminfo entry may lack,
// the shifted ones in both the modifier form and the older "O2" form.
struct KeySequence {
  const char* text;
  int function_key;  // curses function key number: 13-22 are Shift-F1..F10
};

constexpr KeySequence EXTRA_SEQUENCES[] = {
    {"\033OP", 1},       {"\033OQ", 2},       {"\033OR", 3},       {"\033OS", 4},
    {"\033[11~", 1},     {"\033[12~", 2},     {"\033[13~", 3},     {"\033[14~", 4},
    {"\033[15~", 5},     {"\033[17~", 6},     {"\033[18~", 7},     {"\033[19~", 8},
    {"\033[20~", 9},     {"\033[21~", 10},
    {"\033[1;2P", 13},   {"\033[1;2Q", 14},   {"\033[1;2R", 15},   {"\033[1;2S", 16},
    {"\033O2P", 13},     {"\033O2Q", 14},     {"\033O2R", 15},     {"\033O2S", 16},
    {"\033[11;2~", 13},  {"\033[12;2~", 14},  {"\033[13;2~", 15},  {"\033[14;2~", 16},
    {"\033[15;2~", 17},  {"\033[17;2~", 18},  {"\033[18;2~", 19},  {"\033[19;2~", 20},
    {"\033[20;2~", 21},  {"\033[21;2~", 22},
};

void define_extra_keys() {
  for (const KeySequence& seq : EXTRA_SEQUENCES) {
    if (key_defined(seq.text) == 0) define_key(seq.text, KEY_F(seq.function_key));
  }
}

// The text that takes a terminal out of full-screen mode, for a signal that
// must end the program without ncurses.
void append_capability(char* out, std::size_t size, const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  // Padding ("$<50>") is a pause the terminal asks for, not text to send.
  char text[128];
  std::size_t n = 0;
  for (const char* p = value; *p != '\0' && n + 1 < sizeof text; ++p) {
    const char* close = p[0] == '$' && p[1] == '<' ? std::strchr(p, '>') : nullptr;
    if (close != nullptr) {
      p = close;
      continue;
    }
    text[n++] = *p;
  }
  text[n] = '\0';
  std::size_t used = std::strlen(out);
  if (used + n + 1 > size) return;
  std::memcpy(out + used, text, n + 1);
}

// NO_COLOR (set and not empty) or a terminal without colours makes a
// monochrome display. COLORS and COLOR_PAIRS are known once colour is started.
Palette terminal_palette() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return Palette::mono;
  if (!has_colors() || start_color() == ERR) return Palette::mono;
  pair_count = COLOR_PAIRS;
  return choose_palette(false, COLORS, COLOR_PAIRS);
}

// Only the character set: number formatting stays the C locale's.
void use_unicode_locale() {
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace

Palette choose_palette(bool no_color, int colours, int pairs) {
  if (no_color || colours < 8 || pairs < 64) return Palette::mono;
  if (colours >= 256 && pairs >= 128) return Palette::xterm256;
  if (colours >= 16 && pairs >= 128) return Palette::sixteen;
  return Palette::eight;
}

int colour_pair(Palette palette, int pairs, int fg, int bg) {
  if (palette == Palette::mono) return 0;
  int foregrounds = palette == Palette::eight ? 8 : 16;
  int first = pairs > foregrounds * 8 ? 1 : 0;  // pair 0 is kept for the terminal when there is room
  return first + (fg % foregrounds) * 8 + (bg & 7);
}

void xterm_colour_rgb(int index, int rgb[3]) {
  if (index >= 232) {
    int grey = 8 + 10 * (index - 232);
    rgb[0] = rgb[1] = rgb[2] = grey;
    return;
  }
  static constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
  int cube = index - 16;
  rgb[0] = LEVELS[cube / 36 % 6];
  rgb[1] = LEVELS[cube / 6 % 6];
  rgb[2] = LEVELS[cube % 6];
}

int terminal_colour(Palette palette, int pc_colour) {
  pc_colour &= 15;
  switch (palette) {
    case Palette::xterm256:
      return nearest_xterm_colour(PC_RGB[pc_colour]);
    case Palette::sixteen:
      return PC_TO_CURSES[pc_colour & 7] + (pc_colour & 8);
    default:
      return PC_TO_CURSES[pc_colour & 7];
  }
}

void scan_terminal_for_break() {
  if (started) keys.scan_typed_keys();
}

bool terminal_available() { return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0; }

const char* terminal_refusal() { return refusal; }

bool start_terminal() {
  if (started) return true;
  refusal[0] = '\0';
  if (!terminal_available()) {
    std::snprintf(refusal, sizeof refusal, "kvrutil: the menu needs a terminal; give a command to run without one.\n");
    return false;
  }
  use_unicode_locale();
  if (!terminal_can_draw(refusal, sizeof refusal)) return false;
  have_user_modes = ::tcgetattr(STDIN_FILENO, &user_modes) == 0;
  term = newterm(nullptr, stdout, stdin);
  if (term == nullptr) {
    std::snprintf(refusal, sizeof refusal, "kvrutil: the terminal cannot be used for the menu; give a command to run without it.\n");
    return false;
  }
  set_term(term);
  started = true;
  set_escdelay(SEQUENCE_DELAY_MS);
  // Raw: Ctrl-C is a key that the program acts on itself, so it never reaches
  // (and ends) the shell or script that started the program.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  define_extra_keys();

  pair_count = 0;
  palette = terminal_palette();
  if (palette != Palette::mono) init_palette();
  set_monochrome_display(palette == Palette::mono);

  char* enter_alternate = tigetstr("smcup");
  alternate_screen = enter_alternate != nullptr && enter_alternate != reinterpret_cast<char*>(-1);
  char leave[256] = "";
  append_capability(leave, sizeof leave, "sgr0");
  append_capability(leave, sizeof leave, "cnorm");
  append_capability(leave, sizeof leave, "rmkx");
  append_capability(leave, sizeof leave, alternate_screen ? "rmcup" : "clear");
  set_emergency_restore(have_user_modes ? &user_modes : nullptr, leave);
  install_break_signals();

  set_display(&display);
  set_key_source(&keys);
  return true;
}

void stop_terminal() {
  if (!started) return;
  started = false;
  set_emergency_restore(nullptr, nullptr);
  if (current_display() == &display) set_display(nullptr);
  if (&key_source() == &keys) set_key_source(nullptr);
  curs_set(1);
  endwin();
  if (!alternate_screen) {
    char* clear_text = tigetstr("clear");
    if (clear_text != nullptr && clear_text != reinterpret_cast<char*>(-1)) {
      putp(clear_text);  // with the padding the terminal asks for
      std::fflush(stdout);
    }
  }
  delscreen(term);
  term = nullptr;
}

}  // namespace kvr
