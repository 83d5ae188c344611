// Work that must be finished before the program ends, whichever way it ends
// (changes to disc images that are not in their files yet). end_program runs
// every hook first, in the order they were added; a hook is given the exit
// code and returns the one to end with (a failure may turn success into 1).
#pragma once

namespace kvr {

using EndHook = int (*)(int code);
void add_end_hook(EndHook hook);  // a hook already added is not added twice
int run_end_hooks(int code);

}  // namespace kvr
