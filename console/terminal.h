// The terminal front end of menu mode (ncurses): draws the displayed page in the
// PC colours or as a monochrome adapter shows it, code page 437 as Unicode, and
// turns terminal keys into PC key codes (F1-F10, Shift-F1-F10, and ESC followed
// by a digit or by one of !@#$%^&*() for terminals that keep function keys).
#pragma once

struct termios;

namespace kvr {

// Standard input and output are a terminal.
bool terminal_available();
// Takes over the terminal and installs its display and key source. Returns
// false when the terminal cannot be used. Reports through
// set_monochrome_display whether the display has colours (NO_COLOR set, or a
// terminal without colours, is monochrome).
bool start_terminal();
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
// ESC followed quickly by next: 1-9 and 0 give F1-F10, ! @ # $ % ^ & * ( )
// give Shift-F1-F10 (2 bytes written); any other next gives 0.
int pc_key_bytes_for_escape(char32_t next, unsigned char out[2]);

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
