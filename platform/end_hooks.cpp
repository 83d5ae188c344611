#include "platform/end_hooks.h"

namespace kvr {

namespace {

constexpr int MAX_END_HOOKS = 8;
EndHook hooks[MAX_END_HOOKS];
int hook_count = 0;
bool running = false;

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

}  // namespace kvr
