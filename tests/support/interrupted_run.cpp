/*
 * Runs work in a forked child and ends or halts it part way, then reads from the wait status how
 * it went. run_kvrutil_interrupted signals the real program after a delay; run_killed_at and
 * run_paused_at arm a fault in the child, so the stop falls at an exact call.
 */
#include "support/interrupted_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <cstdio>

#include "platform/host.h"
#include "support/platform_harness.h"

extern char** environ;

namespace kvrtest {

bool run_kvrutil_interrupted(const std::vector<std::string>& args, const std::string& working_dir,
                             const std::string& input, int sig, long delay_us,
                             const std::map<std::string, std::string>& env) {
  // Built before the fork, so the child only has to pass on finished pointers.
  ProgramCall call(args, env);

  int in_pipe[2];
  if (pipe(in_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    close(in_pipe[0]);
    close(in_pipe[1]);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    execve(call.binary.c_str(), call.argv(), call.envp());
    _exit(127);
  }
  close(in_pipe[0]);
  // The child may be gone before it has read its input; the write must then fail and not end the
  // test program.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in_pipe[1], input.data(), input.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  // Until waitpid collects it, even a child that has ended keeps its pid, so the signal cannot
  // reach another process.
  kill(pid, sig);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A caught termination signal ends the program with 128 + its number.
  return (WIFSIGNALED(status) && WTERMSIG(status) == sig) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig);
}

std::vector<std::pair<kvr::FileCall, long>> counted_file_calls() {
  std::vector<std::pair<kvr::FileCall, long>> calls;
  for (int k = 0; k < static_cast<int>(kvr::FileCall::count); ++k) {
    auto call = static_cast<kvr::FileCall>(k);
    if (long n = kvr::file_call_count(call)) calls.push_back({call, n});
  }
  return calls;
}

bool run_killed_at(kvr::FileCall call, int nth, const std::function<int()>& op) {
  // Output still buffered would otherwise exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Armed in the child only; the parent's file calls stay untouched.
    kvr::inject_file_fault({call, nth, kvr::FileFault::kill});
    _exit(op() == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int run_paused_at(kvr::HostCall call, int nth, const std::function<int()>& op,
                  const std::function<void()>& while_paused) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    kvr::inject_host_fault({call, nth, kvr::HostFault::pause});
    _exit(op() == 0 ? 0 : 1);
  }
  int status = 0;
  // WUNTRACED makes the wait return for a stopped child as well as for an ended one.
  while (waitpid(pid, &status, WUNTRACED) < 0) {
  }
  const bool paused = WIFSTOPPED(status);
  if (paused) {
    while_paused();
    kill(pid, SIGCONT);
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  if (!paused || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kvrtest
