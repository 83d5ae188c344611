/*
 * Keeps a table of at most eight distinct end hooks and passes the exit code through them in turn,
 * each receiving what the one before returned. Beside it stand a pending-work flag and a count of
 * holds on termination.
 */
#include "platform/end_hooks.h"

#include <signal.h>

namespace kvr {

namespace {

constexpr int MAX_END_HOOKS = 8;
EndHook hooks[MAX_END_HOOKS];
int hook_count = 0;
bool running = false;
volatile sig_atomic_t work_pending = 0;
volatile sig_atomic_t holds = 0;

}  // namespace

void add_end_hook(EndHook hook) {
  for (int i = 0; i < hook_count; ++i) {
    if (hooks[i] == hook) return;
  }
  if (hook != nullptr && hook_count < MAX_END_HOOKS) hooks[hook_count++] = hook;
}

int run_end_hooks(int code) {
  // A hook that itself ends the program does not run the hooks again.
  if (running) return code;
  running = true;
  for (int i = 0; i < hook_count; ++i) code = hooks[i](code);
  running = false;
  return code;
}

void set_end_work_pending(bool pending) { work_pending = pending ? 1 : 0; }

bool end_work_pending() { return work_pending != 0; }

void hold_termination(bool hold) {
  if (hold) {
    // Holds nest: after two holds and one release termination is still held.
    holds = holds + 1;
  } else if (holds > 0) {
    holds = holds - 1;
  }
}

bool termination_held() { return holds != 0; }

}  // namespace kvr
