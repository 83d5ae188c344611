// Keys and pauses: function keys from an allowed set, discarding typed-ahead
// keys, and the "Hit any key to continue." pause with its ESC exit for paged
// listings.
#pragma once

namespace kvr {

inline constexpr int KEY_ENTER = 13;
inline constexpr int KEY_ESC = 27;
inline constexpr int KEY_BACKSPACE = 8;

// The next byte of the key stream (an extended key is 0, then its scan code).
// The screen is drawn first when the program must wait. When the input has
// ended: "Input ended.\n" on standard error, the drive and directory restored,
// exit code 1.
int get_key();
// A key is waiting.
bool key_waiting();

int read_fkey(const char* allowed);
int key_in_set(const char* set, int ch);
void flush_keys();
int wait_key();
int wait_key_or_escape();
// Reads one key (an extended key whole): true for Enter.
bool wait_enter();
// Reads keys until Enter; other keys, extended ones included, are dropped.
void read_keys_until_enter();

}  // namespace kvr
