// How the program ends: the exit hook, the host's exit or the ender tests put
// in its place, and Ctrl-C, which either marks a break for the operation that
// replaced vector 0x23 or ends the program as DOS's default handler does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/dos_layer.h"
#include "core/state.h"
#include "platform/dos.h"
#include "platform/end_hooks.h"

namespace kvr {

namespace {

constexpr int BREAK_VECTOR = 0x23;
constexpr int BREAK_EXIT_CODE = 130;

ProgramEnder program_ender;
std::function<void()> exit_hook;
bool exit_hook_ran = false;
long pending_breaks = 0;
volatile sig_atomic_t break_signalled = 0;

void on_interrupt_signal(int) { break_signalled = 1; }

}  // namespace

void set_program_ender(ProgramEnder ender) { program_ender = std::move(ender); }

void set_exit_hook(std::function<void()> hook) {
  exit_hook = std::move(hook);
  exit_hook_ran = false;
}

[[noreturn]] void end_program(int code) {
  code = run_end_hooks(code);
  if (program_ender) {
    program_ender(code);
    std::abort();  // an ender must not return
  }
  // Once only, even if the hook itself ends the program.
  if (exit_hook && !exit_hook_ran) {
    exit_hook_ran = true;
    exit_hook();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

void forget_pending_breaks() { pending_breaks = 0; }

void host_break() {
  if (get_vector(BREAK_VECTOR) != nullptr) {
    ++pending_breaks;
    return;
  }
  restore_drive_dir();
  end_program(BREAK_EXIT_CODE);
}

bool take_break() {
  poll_host_break();
  if (pending_breaks == 0) return false;
  --pending_breaks;
  return true;
}

void install_break_signal() {
  struct sigaction action {};
  action.sa_handler = on_interrupt_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns so that its caller polls
  ::sigaction(SIGINT, &action, nullptr);
}

void poll_host_break() {
  if (break_signalled == 0) return;
  break_signalled = 0;
  host_break();
}

}  // namespace kvr
