// Keys of command-line mode, read from standard input: from a terminal one key
// at a time without echo, from a pipe or a file byte by byte. On a terminal a
// key that sends a sequence (F1 sends ESC O P) is read whole, so that none of
// it is left behind for the shell once the program ends.
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/pc_console.h"
#include "console/terminal.h"

namespace kvr {

namespace {

constexpr int POLL_STEP_MS = 250;
constexpr int SEQUENCE_MS = 50;        // the bytes of one key sequence follow within this time
constexpr std::size_t SEQUENCE_MAX = 16;
constexpr int TIMED_OUT = -2;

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

long monotonic_ms() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The next byte of standard input within limit_ms (-1: no limit); -1 at the
// end of the input, TIMED_OUT when none came in time.
int read_byte(long limit_ms) {
  long deadline = limit_ms < 0 ? 0 : monotonic_ms() + limit_ms;
  for (;;) {
    int wait = POLL_STEP_MS;
    if (limit_ms >= 0) {
      long left = deadline - monotonic_ms();
      if (left <= 0) return TIMED_OUT;
      if (left < wait) wait = static_cast<int>(left);
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    poll_console_signals();
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    unsigned char byte = 0;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    return byte;
  }
}

int plain_key(int byte, bool terminal) {
  if (byte == '\n') return 13;  // a line feed is Enter
  if (terminal && byte == 127) return 8;
  return byte;
}

class StandardInputKeys : public KeySource {
 public:
  // Typed-ahead keys exist only on a terminal: the answers a batch job pipes
  // in are never taken for them.
  bool key_waiting() override {
    if (count_ > 0) return true;
    if (!::isatty(STDIN_FILENO)) return false;
    enter_key_mode();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    bool ready = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    leave_key_mode();
    return ready;
  }

  // -1 at the end of the input (a pipe or file used up, a terminal gone).
  int read_key_byte() override {
    if (count_ > 0) return take();
    bool terminal = ::isatty(STDIN_FILENO) != 0;
    enter_key_mode();
    set_key_wait(true);
    int key = -1;
    for (;;) {
      int byte = read_byte(-1);
      if (byte < 0) break;
      if (!terminal || byte != 27) {
        key = plain_key(byte, terminal);
        break;
      }
      if (read_escape()) {
        key = take();
        break;
      }
      // A sequence that names no PC key is dropped whole.
    }
    set_key_wait(false);
    leave_key_mode();
    return key;
  }

 private:
  // After ESC from a terminal: a key sequence, ESC with a digit or a shifted
  // digit within a second (F1-F10, Shift-F1-F10), or ESC alone. Queues the
  // key's bytes; false when the sequence names no key.
  bool read_escape() {
    long start = monotonic_ms();
    int next = read_byte(EscapeFollower::FOLLOW_MS);
    if (next < 0 || next == 27) {  // ESC alone; a second ESC gives one ESC at once
      push(27);
      return true;
    }
    bool quick = monotonic_ms() - start <= SEQUENCE_MS;
    if (quick && (next == '[' || next == 'O')) return read_sequence(static_cast<char>(next));
    unsigned char bytes[2];
    int n = pc_key_bytes_for_escape(static_cast<char32_t>(next), bytes);
    if (n == 2) {
      push(bytes[0]);
      push(bytes[1]);
      return true;
    }
    push(27);
    push(plain_key(next, true));
    return true;
  }

  // The rest of ESC [ ... or ESC O ...: parameter bytes up to the final byte.
  bool read_sequence(char introducer) {
    char seq[SEQUENCE_MAX];
    std::size_t length = 0;
    seq[length++] = 27;
    seq[length++] = introducer;
    bool too_long = false;  // no key's sequence is this long: read to its end, then drop it
    for (;;) {
      int byte = read_byte(SEQUENCE_MS);
      if (byte < 0) return false;
      if (length < SEQUENCE_MAX) {
        seq[length++] = static_cast<char>(byte);
      } else {
        too_long = true;
      }
      bool linux_prefix = introducer == '[' && length == 3 && byte == '[';
      if (!linux_prefix && byte >= 0x40 && byte <= 0x7E) break;
    }
    if (too_long) return false;
    unsigned char bytes[2];
    int n = pc_key_bytes_for_sequence(seq, length, bytes);
    for (int i = 0; i < n; ++i) push(bytes[i]);
    return n > 0;
  }

  void push(int byte) {
    if (count_ < QUEUE_SIZE) queue_[(head_ + count_++) % QUEUE_SIZE] = byte;
  }

  int take() {
    int byte = queue_[head_];
    head_ = (head_ + 1) % QUEUE_SIZE;
    --count_;
    return byte;
  }

  static constexpr int QUEUE_SIZE = 4;
  int queue_[QUEUE_SIZE] = {};
  int head_ = 0;
  int count_ = 0;
};

StandardInputKeys standard_keys;

}  // namespace

KeySource& standard_input_keys() { return standard_keys; }

void restore_standard_input() { leave_key_mode(); }

void use_standard_input_keys() {
  install_break_signals();
  set_key_source(&standard_keys);
}

bool input_is_terminal() { return &key_source() != &standard_input_keys() || ::isatty(STDIN_FILENO) != 0; }

}  // namespace kvr
