// The terminal front end of menu mode (ncurses): draws the displayed page in the
// PC colours or as a monochrome adapter shows it, code page 437 as Unicode, and
// turns terminal keys into PC key codes (F1-F10, Shift-F1-F10, and ESC followed
// by a digit or by one of !@#$%^&*() for terminals that keep function keys).
#pragma once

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

}  // namespace kvr
