// Work to finish before the program waits for a key or a line (changes to
// disc images that are not in their files yet): get_key runs every hook
// before it reads.
#pragma once

namespace kvr {

using KeyWaitHook = void (*)();
void add_key_wait_hook(KeyWaitHook hook);  // a hook already added is not added twice
void run_key_wait_hooks();

}  // namespace kvr
