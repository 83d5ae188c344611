// Work that must be finished before the program ends, whichever way it ends
// (changes to disc images that are not in their files yet). end_program runs
// every hook first, in the order they were added; a hook is given the exit
// code and returns the one to end with (a failure may turn success into 1).
#pragma once

namespace kvr {

using EndHook = int (*)(int code);
void add_end_hook(EndHook hook);  // a hook already added is not added twice
int run_end_hooks(int code);

// Whether such work is waiting: a termination signal that reaches a busy
// program then ends it in good order at its next poll instead of at once.
// Safe to read inside a signal handler.
void set_end_work_pending(bool pending);
bool end_work_pending();

// While an operation changes a KVR directory a termination signal is held
// off: it ends the program once the hold is given up (counted; safe to read
// inside a signal handler).
void hold_termination(bool hold);
bool termination_held();

}  // namespace kvr
