#include "console/key_wait_hooks.h"

namespace kvr {

namespace {

constexpr int MAX_KEY_WAIT_HOOKS = 8;
KeyWaitHook hooks[MAX_KEY_WAIT_HOOKS];
int hook_count = 0;
bool running = false;

}  // namespace

void add_key_wait_hook(KeyWaitHook hook) {
  for (int i = 0; i < hook_count; ++i) {
    if (hooks[i] == hook) return;
  }
  if (hook != nullptr && hook_count < MAX_KEY_WAIT_HOOKS) hooks[hook_count++] = hook;
}

void run_key_wait_hooks() {
  if (running) return;  // a hook that shows a message does not run them again
  running = true;
  for (int i = 0; i < hook_count; ++i) hooks[i]();
  running = false;
}

}  // namespace kvr
