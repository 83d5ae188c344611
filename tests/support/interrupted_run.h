// The built program run as a user runs it and stopped by a signal part way:
// the tests of what an interrupted run leaves behind.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_calls.h"

namespace kvrtest {

// Starts kvrutil with the arguments in working_dir, its standard input the
// given text, its output streams discarded; sends sig after delay_us
// microseconds unless it has ended by then, and waits for it. True when the
// signal ended the run (false: the run was over first).
bool run_kvrutil_interrupted(const std::vector<std::string>& args, const std::string& working_dir,
                             const std::string& input, int sig, long delay_us,
                             const std::map<std::string, std::string>& env = {});

// The file calls counted since the counters were reset: each kind made, with
// its count.
std::vector<std::pair<kvr::FileCall, long>> counted_file_calls();
// Runs op in a child process that is killed (SIGKILL) just before the nth
// file call of its kind. True when the kill ended it.
bool run_killed_at(kvr::FileCall call, int nth, const std::function<int()>& op);
// Runs op in a child process that stops itself just before the nth host call
// of its kind; while it stands still, while_paused runs (another program's
// move), and the child then goes on. The child's exit code (op() == 0: 0,
// else 1), or -1 when it never stopped there or did not end by itself.
int run_paused_at(kvr::HostCall call, int nth, const std::function<int()>& op,
                  const std::function<void()>& while_paused);

}  // namespace kvrtest
