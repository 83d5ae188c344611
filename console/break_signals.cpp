// Ctrl-C and the termination signals, and the terminal given back on every
// way out of the program.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console/terminal.h"
#include "platform/dos.h"
#include "platform/end_hooks.h"
#include "platform/host.h"
#include "core/state.h"

namespace kvr {

namespace {

constexpr int BREAK_VECTOR = 0x23;
constexpr int BREAK_EXIT_CODE = 130;
constexpr int LEAVE_TEXT_SIZE = 256;

volatile sig_atomic_t waiting_for_key = 0;
volatile sig_atomic_t pending_termination = 0;
// Ctrl-C presses since the console last polled for them.
volatile sig_atomic_t unpolled_breaks = 0;
void (*marking_handler)(int) = nullptr;
bool installed = false;

// Read by the signal handlers: restore_ready is cleared before the rest is
// written and set after.
volatile sig_atomic_t restore_ready = 0;
struct termios restore_modes;
bool have_modes = false;
char leave_text[LEAVE_TEXT_SIZE];
std::size_t leave_length = 0;

// Only async-signal-safe calls.
void emergency_restore() {
  if (!restore_ready) return;
  if (leave_length > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, leave_text, leave_length);
    (void)ignored;
  }
  if (have_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &restore_modes);
}

// The break is marked for the console's next poll. A second Ctrl-C before
// that poll (a long operation that neither prints nor waits for a key) ends
// the program at once, unless an operation has taken over Ctrl-Break.
void on_interrupt(int sig) {
  if (marking_handler != nullptr) marking_handler(sig);
  if (get_vector(BREAK_VECTOR) != nullptr) return;
  unpolled_breaks = unpolled_breaks + 1;
  if (unpolled_breaks >= 2) {
    emergency_restore();
    ::_exit(BREAK_EXIT_CODE);
  }
}

// While the program waits for a key the wait ends it in good order; a busy
// program ends at once, unless work must be finished before it ends (disc
// images not yet written) or a KVR directory is being changed: then it ends at
// its next poll once that is done, and a second signal ends it at once.
void on_termination(int sig) {
  if (waiting_for_key || (termination_held() && pending_termination == 0) ||
      (end_work_pending() && pending_termination == 0)) {
    pending_termination = sig;
    return;
  }
  emergency_restore();
  ::_exit(128 + sig);
}

void give_terminal_back() {
  stop_terminal();
  restore_standard_input();
}

void install(int sig, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = 0;  // a blocked wait returns so that it polls at once
  ::sigaction(sig, &action, previous);
}

}  // namespace

void set_emergency_restore(const struct termios* modes, const char* text) {
  restore_ready = 0;
  have_modes = modes != nullptr;
  if (have_modes) restore_modes = *modes;
  leave_length = 0;
  if (text != nullptr) {
    std::size_t n = std::strlen(text);
    if (n >= LEAVE_TEXT_SIZE) n = LEAVE_TEXT_SIZE - 1;
    std::memcpy(leave_text, text, n);
    leave_length = n;
  }
  if (have_modes || leave_length > 0) restore_ready = 1;
}

void install_break_signals() {
  if (installed) return;
  installed = true;
  install_break_signal();  // the host's Ctrl-C marking
  struct sigaction host_action;
  std::memset(&host_action, 0, sizeof host_action);
  install(SIGINT, on_interrupt, &host_action);
  if (host_action.sa_handler != SIG_DFL && host_action.sa_handler != SIG_IGN && host_action.sa_handler != on_interrupt) {
    marking_handler = host_action.sa_handler;
  }
  install(SIGTERM, on_termination, nullptr);
  install(SIGHUP, on_termination, nullptr);
  set_exit_hook(give_terminal_back);
  std::atexit(give_terminal_back);
}

void set_key_wait(bool waiting) { waiting_for_key = waiting ? 1 : 0; }

void poll_console_signals() {
  if (!waiting_for_key) scan_terminal_for_break();
  unpolled_breaks = 0;
  poll_host_break();  // ends the program unless an operation takes the break itself
  int sig = pending_termination;
  if (sig == 0 || termination_held()) return;
  pending_termination = 0;
  waiting_for_key = 0;
  restore_drive_dir();
  end_program(128 + sig);
}

}  // namespace kvr
