// Function keys from an allowed set, typed-ahead keys, and the pauses.
#include "console/keys.h"

#include <cstdio>
#include <cstring>

#include "console/key_wait_hooks.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "platform/host.h"
#include "core/state.h"
#include "platform/dos.h"

namespace kvr {

namespace {

constexpr char HIT_ANY_KEY[] = "Hit any key to continue.";
constexpr char HIT_ESC[] = " Hit [ESC] to exit.";

struct Key {
  int code;       // the character, or the scan code of an extended key
  bool extended;
};

// The full-screen terminal is given back first, so that the line stays in sight.
[[noreturn]] void input_ended() {
  static constexpr char TEXT[] = "Input ended.\n";
  stop_terminal();
  output_streams().write_err(TEXT, sizeof TEXT - 1);
  restore_drive_dir();
  end_program(1);
}

Key pause_for_key() {
  flush_keys();
  cursor_to(0, 23, 0);
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "%s%s", HIT_ANY_KEY, escape_hit ? HIT_ESC : "");
  put_text(0, ATTR_HIT_ANY_KEY, static_cast<int>(std::strlen(scratch_text)), 23, 0, scratch_text);
  hide_cursor(0);
  Key key{get_key(), false};
  if (key.code == 0) key = Key{get_key(), true};
  restore_cursor(0);
  return key;
}

}  // namespace

int get_key() {
  run_key_wait_hooks();
  before_key_read();
  KeySource& source = key_source();
  if (!cmd_mode) {
    Display* display = current_display();
    if (display != nullptr && !source.key_waiting()) display->refresh();
  }
  int byte = source.read_key_byte();
  if (byte < 0) input_ended();
  return byte & 0xFF;
}

bool key_waiting() { return key_source().key_waiting(); }

int read_fkey(const char* allowed) {
  for (;;) {
    if (get_key() != 0) continue;  // ordinary keys are dropped
    int scan = get_key();
    if (key_in_set(allowed, scan) == 0) continue;
    if (scan < SCAN_SHIFT_F1) clear_key_rows(attr_work);
    return scan;
  }
}

int key_in_set(const char* set, int ch) {
  if (set == nullptr) return 0;
  signed char wanted = static_cast<signed char>(ch);
  for (int i = 0; set[i] != '\0'; ++i) {
    if (static_cast<signed char>(set[i]) == wanted) return i + 1;
  }
  return 0;
}

void flush_keys() {
  while (key_waiting()) {
    if (get_key() == 0) get_key();
  }
}

int wait_key() { return pause_for_key().code; }

// Only the ESC key itself counts, not an extended key that shares its code.
int wait_key_or_escape() {
  escape_hit = 1;
  Key key = pause_for_key();
  escape_hit = (!key.extended && key.code == KEY_ESC) ? 1 : 0;
  return escape_hit;
}

bool wait_enter() {
  int key = get_key();
  if (key == 0) {
    get_key();
    return false;
  }
  return key == KEY_ENTER;
}

void read_keys_until_enter() {
  while (!wait_enter()) {
  }
}

}  // namespace kvr
