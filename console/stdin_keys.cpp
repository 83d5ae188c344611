// Keys of command-line mode, read from standard input: from a terminal one key
// at a time without echo, from a pipe or a file byte by byte.
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "console/pc_console.h"
#include "console/terminal.h"

namespace kvr {

namespace {

constexpr int POLL_STEP_MS = 250;

// The terminal is out of its own modes only while a key is being read, so an
// abrupt end leaves it as the user had it.
struct termios own_modes;
bool modes_changed = false;

void enter_key_mode() {
  if (modes_changed || !::isatty(STDIN_FILENO)) return;
  if (::tcgetattr(STDIN_FILENO, &own_modes) != 0) return;
  struct termios keys = own_modes;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  set_emergency_restore(&own_modes, nullptr);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
    modes_changed = true;
  } else {
    set_emergency_restore(nullptr, nullptr);
  }
}

void leave_key_mode() {
  if (!modes_changed) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &own_modes);
  modes_changed = false;
  set_emergency_restore(nullptr, nullptr);
}

class StandardInputKeys : public KeySource {
 public:
  // Typed-ahead keys exist only on a terminal: the answers a batch job pipes
  // in are never taken for them.
  bool key_waiting() override {
    if (!::isatty(STDIN_FILENO)) return false;
    enter_key_mode();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    bool ready = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    leave_key_mode();
    return ready;
  }

  // -1 at the end of the input (a pipe or file used up, a terminal gone).
  int read_key_byte() override {
    bool terminal = ::isatty(STDIN_FILENO) != 0;
    enter_key_mode();
    int key = -1;
    set_key_wait(true);
    for (;;) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&p, 1, POLL_STEP_MS);
      poll_console_signals();
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      unsigned char byte = 0;
      ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      key = byte;
      if (byte == '\n') key = 13;  // a line feed is Enter
      if (terminal && byte == 127) key = 8;
      break;
    }
    set_key_wait(false);
    leave_key_mode();
    return key;
  }
};

StandardInputKeys standard_keys;

}  // namespace

KeySource& standard_input_keys() { return standard_keys; }

void restore_standard_input() { leave_key_mode(); }

void use_standard_input_keys() {
  install_break_signals();
  set_key_source(&standard_keys);
}

}  // namespace kvr
