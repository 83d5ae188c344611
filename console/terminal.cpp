// The full-screen front end of menu mode over ncurses: draws the displayed
// page, reads the terminal's keys as the PC key stream, and gives the terminal
// back on every way out.
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ncursesw/curses.h>

#include "console/pc_console.h"
#include "console/terminal.h"
#include "platform/host.h"

namespace kvr {

namespace {

constexpr int ESCAPE_FOLLOW_MS = 50;   // ESC and a digit within this time is a function key
constexpr int SEQUENCE_DELAY_MS = 50;  // ncurses' wait for the rest of a key sequence
constexpr int POLL_STEP_MS = 200;
constexpr int MAX_EMPTY_READS = 50;    // readable but nothing to read: the input has gone
constexpr int KEY_QUEUE_SIZE = 64;  // keys typed while the program is busy
constexpr int CTRL_C = 3;

// PC colour (blue = 1, green = 2, red = 4) to the curses colour number.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Palette { mono, eight, sixteen };

SCREEN* term = nullptr;
bool started = false;
Palette palette = Palette::mono;
struct termios user_modes;
bool have_user_modes = false;

short pair_of(int fg, int bg) { return static_cast<short>(1 + fg * 8 + bg); }

void init_palette() {
  int foregrounds = palette == Palette::sixteen ? 16 : 8;
  for (int fg = 0; fg < foregrounds; ++fg) {
    short colour = static_cast<short>(PC_TO_CURSES[fg & 7] + (fg & 8));
    for (int bg = 0; bg < 8; ++bg) init_pair(pair_of(fg, bg), colour, PC_TO_CURSES[bg]);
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
  if (palette == Palette::sixteen) {
    *pair = pair_of(fg, bg);
  } else {
    *pair = pair_of(fg & 7, bg);
    if ((fg & 8) != 0) *style |= A_BOLD;
  }
}

class TerminalDisplay : public Display {
 public:
  void refresh() override {
    if (!started) return;
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    if (rows < SCREEN_ROWS || cols < SCREEN_COLS) {
      static constexpr char NOTICE[] = "Please make the terminal at least 80 x 25.";
      werase(stdscr);
      mvwaddnstr(stdscr, 0, 0, NOTICE, cols);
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
  bool key_waiting() override {
    if (count_ == 0) fetch(false);
    return count_ > 0;
  }

  // Takes in what was typed while the program was busy, so that a Ctrl-C among
  // it is acted on.
  void scan_typed_keys() {
    while (count_ < KEY_QUEUE_SIZE - 2 && read_available()) {
    }
  }

  int read_key_byte() override {
    set_key_wait(true);
    while (count_ == 0) {
      if (!fetch(true)) {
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
  // the input has ended.
  bool fetch(bool wait) {
    for (;;) {
      if (read_available()) {
        if (count_ > 0 || !wait) return true;
        continue;
      }
      if (!wait) return true;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&p, 1, POLL_STEP_MS);
      poll_console_signals();
      if (ready <= 0) continue;
      if ((p.revents & POLLIN) == 0) return false;  // hung up or closed
      if (++empty_reads_ > MAX_EMPTY_READS) return false;
    }
  }

  unsigned char queue_[KEY_QUEUE_SIZE] = {};
  int head_ = 0;
  int count_ = 0;
  int empty_reads_ = 0;
};

TerminalDisplay display;
TerminalKeys keys;

void TerminalKeys::take(int kind, wint_t key) {
  unsigned char bytes[2];
  if (kind == KEY_CODE_YES) {
    if (key == KEY_RESIZE) {
      display.refresh();
      return;
    }
    push(bytes, pc_key_bytes_for_curses_key(static_cast<int>(key), bytes));
    return;
  }
  if (key == CTRL_C) {
    host_break();  // ends the program, or marks the break for the operation that takes it
    return;
  }
  if (key != 27) {
    push(bytes, pc_key_bytes_for_char(static_cast<char32_t>(key), bytes));
    return;
  }
  // ESC: a digit or a shifted digit right after it stands for a function key.
  wtimeout(stdscr, ESCAPE_FOLLOW_MS);
  wint_t next = 0;
  int next_kind = wget_wch(stdscr, &next);
  if (next_kind == OK) {
    int n = pc_key_bytes_for_escape(static_cast<char32_t>(next), bytes);
    if (n > 0) {
      push(bytes, n);
      return;
    }
  }
  bytes[0] = 27;
  push(bytes, 1);
  if (next_kind == ERR) return;
  if (next_kind == KEY_CODE_YES) {
    if (next == KEY_RESIZE) {
      display.refresh();
      return;
    }
    push(bytes, pc_key_bytes_for_curses_key(static_cast<int>(next), bytes));
  } else {
    push(bytes, pc_key_bytes_for_char(static_cast<char32_t>(next), bytes));
  }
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
  std::size_t used = std::strlen(out);
  std::size_t n = std::strlen(value);
  if (used + n + 1 > size) return;
  std::memcpy(out + used, value, n + 1);
}

// NO_COLOR (set and not empty) or a terminal with fewer than 8 colours makes a
// monochrome display. COLORS and COLOR_PAIRS are known once colour is started.
Palette choose_palette() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return Palette::mono;
  if (!has_colors() || start_color() == ERR) return Palette::mono;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) return Palette::sixteen;
  if (COLORS >= 8 && COLOR_PAIRS >= 65) return Palette::eight;
  return Palette::mono;
}

// Only the character set: number formatting stays the C locale's.
void use_unicode_locale() {
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace

void scan_terminal_for_break() {
  if (started) keys.scan_typed_keys();
}

bool terminal_available() { return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0; }

bool start_terminal() {
  if (started) return true;
  if (!terminal_available()) return false;
  use_unicode_locale();
  have_user_modes = ::tcgetattr(STDIN_FILENO, &user_modes) == 0;
  term = newterm(nullptr, stdout, stdin);
  if (term == nullptr) return false;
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

  palette = choose_palette();
  if (palette != Palette::mono) init_palette();
  set_monochrome_display(palette == Palette::mono);

  char leave[256] = "";
  append_capability(leave, sizeof leave, "sgr0");
  append_capability(leave, sizeof leave, "cnorm");
  append_capability(leave, sizeof leave, "rmkx");
  append_capability(leave, sizeof leave, "rmcup");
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
  delscreen(term);
  term = nullptr;
}

}  // namespace kvr
