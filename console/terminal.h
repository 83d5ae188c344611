// The terminal front end of menu mode (ncurses): draws the displayed page in the
// PC colours or as a monochrome adapter shows it, code page 437 as Unicode, and
// turns terminal keys into PC key codes (F1-F10, Shift-F1-F10, and ESC followed
// by a digit or by one of !@#$%^&*() for terminals that keep function keys).
#pragma once

#include <cstddef>

struct termios;

namespace kvr {

// Standard input and output are a terminal.
bool terminal_available();
// Takes over the terminal and installs its display and key source. Returns
// false when the terminal cannot be used (not a terminal, an unknown terminal
// type, or one that cannot place the cursor); terminal_refusal() then tells
// why in one line. Reports through set_monochrome_display whether the display
// has colours (NO_COLOR set, or a terminal without colours, is monochrome).
bool start_terminal();
// The one-line reason (ending in a line feed) of the last refused start.
const char* terminal_refusal();
// The terminal type (TERM) is known and can place the cursor; otherwise the
// reason, in one line, goes to reason.
bool terminal_can_draw(char* reason, std::size_t size);
// Gives the terminal back as it was; safe to call more than once.
void stop_terminal();

// Command-line mode: keys from standard input (a terminal one key at a time
// without echo, a pipe byte by byte with a line feed as Enter).
void use_standard_input_keys();

// Decodes a terminal's key into the PC key stream (exposed for tests): returns
// the number of bytes written to out (0 when the key has no PC code).
int pc_key_bytes_for_curses_key(int curses_key, unsigned char out[2]);
// Unicode code point of a code page 437 character.
char32_t cp437_to_unicode(unsigned char c);
// Code page 437 code (0x80-0xFF) of a Unicode character, 0 when it has none.
int unicode_to_cp437(char32_t ch);
// A typed character as PC key bytes: line feed and carriage return are Enter,
// DEL and BS are Backspace, characters beyond 7-bit ASCII their code page 437
// code; 0 bytes when it has none.
int pc_key_bytes_for_char(char32_t ch, unsigned char out[2]);
// A key sequence a terminal sends (ESC [ ... or ESC O ..., the ESC included)
// as PC key bytes: F1-F12 with their Shift forms, the cursor block, keypad
// Enter; 0 bytes for a sequence that names no PC key. For standard input,
// which has no terminfo.
int pc_key_bytes_for_sequence(const char* seq, std::size_t length, unsigned char out[2]);
// ESC followed quickly by next: 1-9 and 0 give F1-F10, ! @ # $ % ^ & * ( )
// give Shift-F1-F10 (2 bytes written); any other next gives 0.
int pc_key_bytes_for_escape(char32_t next, unsigned char out[2]);

// ---- Colours (exposed for tests) ---------------------------------------------

// How the PC colours are drawn: not at all (a monochrome display), with the
// terminal's 8 colours (bright foregrounds as bold), its 16, or the nearest
// of the fixed colours of a 256-colour terminal.
enum class Palette { mono, eight, sixteen, xterm256 };
// The palette for a terminal with that many colours and colour pairs; every
// foreground (16, or 8 with bold) on each of the 8 backgrounds needs a pair.
Palette choose_palette(bool no_color, int colours, int pairs);
// The colour pair (0 to pairs - 1) of a PC foreground (0-15) on a PC
// background (0-7). Where exactly 64 or 128 pairs exist, pair 0 (the
// terminal's default colours) stands for black on black.
int colour_pair(Palette palette, int pairs, int fg, int bg);
// The terminal's colour number for a PC colour (0-15; the 8-colour palette
// gives the colour of the low three bits).
int terminal_colour(Palette palette, int pc_colour);
// Red, green and blue of a colour of the xterm 256-colour palette (16-255).
void xterm_colour_rgb(int index, int rgb[3]);

// ---- ESC and a digit ------------------------------------------------------------

// ESC followed within a second by a digit 1-9, 0 stands for F1-F10, and by
// one of ! @ # $ % ^ & * ( ) for Shift-F1-F10, so that a person can type them
// by hand. ESC alone is ESC once that second has passed, and at once when a
// second ESC follows (the two give one ESC). Times are in milliseconds.
class EscapeFollower {
 public:
  static constexpr long FOLLOW_MS = 1000;
  static constexpr int MAX_BYTES = 3;
  // A typed character: writes the PC key bytes it completes to out (at most
  // MAX_BYTES) and returns their number; an ESC alone writes nothing yet.
  int character(char32_t ch, long now_ms, unsigned char* out);
  // Before a terminal function key: the waiting ESC, if any, as ESC (0 or 1
  // byte).
  int before_other_key(unsigned char* out);
  // The waiting ESC as ESC once its second has passed, or at once (the input
  // has ended): 0 or 1 byte.
  int settle(long now_ms, bool at_once, unsigned char* out);
  bool pending() const { return pending_; }
  // Milliseconds until the waiting ESC settles (0 when none waits).
  long wait_ms(long now_ms) const;

 private:
  bool pending_ = false;
  long deadline_ = 0;
};

// ---- Shared by the front ends ------------------------------------------------

// Ctrl-C from a shell or a terminal in line mode is SIGINT: it marks a break
// (the host's marking) that the console acts on when it next waits for a key
// or prints; a second Ctrl-C before that ends the program
// at once, unless an operation has taken over Ctrl-Break. SIGTERM and SIGHUP
// end a waiting program in good order and a busy one at once, the terminal put
// back first. Installs the exit hook that gives the terminal back. Safe to call
// more than once.
void install_break_signals();
// The front end is (or is no longer) blocked waiting for a key.
void set_key_wait(bool waiting);
// Takes in the keys the full-screen terminal has received while the program
// was busy (a Ctrl-C among them is acted on); nothing when it is not in use.
void scan_terminal_for_break();
// Acts on the signals that arrived: a break ends the program (or becomes the
// pending break of an operation), a termination signal ends it.
void poll_console_signals();
// The terminal state a signal must put back before the program ends at once:
// the terminal modes to restore and the text that leaves full-screen mode
// (either may be null). Kept until cleared with null for both.
void set_emergency_restore(const struct termios* modes, const char* leave_text);
// Puts standard input back in its own modes if a key read changed them.
void restore_standard_input();

}  // namespace kvr
