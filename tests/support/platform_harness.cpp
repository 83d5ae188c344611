/*
 * Gives each test a fresh C: drive in a temporary directory and a program state put back to its
 * start, and runs the built program as a child with its streams captured. SetUp resets the layers
 * before it installs the clock, drives and seams, and init_program comes last so that it sees them
 * all. TearDown resets again, so nothing installed by one test reaches the next. run_kvrutil takes
 * its argument and environment arrays from a ProgramCall, which must outlive the exec, and serves
 * all three pipes in one poll loop.
 */
#include "support/platform_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/layer_resets.h"
#include "platform/dos.h"
#include "platform/start_up.h"
#include "core/state.h"

extern char** environ;

namespace kvrtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kvrtest-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy of the
  // pattern.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and directories must become writable before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator enters a directory only at the next increment, when the rights added here
    // already let it in. The error_code forms keep the destructor from throwing.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

kvr::DosDateTime fixed_moment() { return kvr::DosDateTime{1989, 3, 5, 14, 7, 9, 0}; }

void PlatformTest::SetUp() {
  reset_layers();
  kvr::set_clock([] { return fixed_moment(); });
  kvr::map_drive(2, kvr::DriveKind::directory, c_drive_.path());
  kvr::select_disk(2);
  before_start();
  // Set before init_program, so that an exit during start-up also reaches the test as ProgramExit.
  kvr::set_program_ender([](int code) { throw ProgramExit{code}; });
  kvr::init_program();
}

void PlatformTest::TearDown() { reset_layers(); }

// The letter must be a capital: 'C' - 'A' gives drive 2.
std::string PlatformTest::map_directory(char letter, const std::string& host_path) {
  fs::create_directories(host_path);
  kvr::map_drive(letter - 'A', kvr::DriveKind::directory, host_path);
  return host_path;
}

void PlatformTest::map_image(char letter, const std::string& host_path) {
  kvr::map_drive(letter - 'A', kvr::DriveKind::image, host_path);
}

void PlatformTest::enter_cmd_mode(bool quiet) {
  kvr::cmd_mode = 1;
  kvr::quiet_mode = quiet ? 1 : 0;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened reads as empty, just like an empty one.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// True only when nobody may write: 0444 passes, 0464 does not. A missing file gives false.
bool is_read_only(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void make_read_only(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
}

void make_directory(const std::string& path) { fs::create_directories(path); }

// The environment variable wins over the path compiled in. execve does no PATH search and the
// child has changed directory by then, so a relative path is resolved from working_dir.
std::string kvrutil_binary() {
  if (const char* env = std::getenv("KVRUTIL_BINARY")) return env;
#ifdef KVRUTIL_BINARY
  return KVRUTIL_BINARY;
#else
  return "kvrutil";
#endif
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ProgramCall::ProgramCall(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    : binary(kvrutil_binary()) {
  for (char** e = environ; *e; ++e) {
    // Drive settings of the caller would change what the program sees, so variables starting with
    // KVRUTIL_ are dropped, except KVRUTIL_BINARY.
    if (std::strncmp(*e, "KVRUTIL_", 8) == 0 && std::strncmp(*e, "KVRUTIL_BINARY=", 15) != 0) continue;
    env_strings_.emplace_back(*e);
  }
  for (const auto& [k, v] : env) env_strings_.push_back(k + "=" + v);
  // Pointers are taken only when the list of strings is complete, as growing it could move them.
  // The null pointer ends the array for execve.
  for (auto& s : env_strings_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
  argv_strings_.push_back(binary);
  argv_strings_.insert(argv_strings_.end(), args.begin(), args.end());
  for (auto& s : argv_strings_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
}

RunResult run_kvrutil(const std::vector<std::string>& args, const std::string& working_dir,
                      const std::map<std::string, std::string>& env, const std::string& input) {
  RunResult result{-1, "", ""};
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  ProgramCall call(args, env);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The originals must go too: a write end of its own input left open in the child would keep it
    // from seeing the end of that input.
    close(in_pipe[0]); close(in_pipe[1]);
    close(out_pipe[0]); close(out_pipe[1]);
    close(err_pipe[0]); close(err_pipe[1]);
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    execve(call.binary.c_str(), call.argv(), call.envp());
    _exit(127);
  }
  // If the parent kept the output write ends, its reads would never reach the end of the streams
  // and the loop would run to its deadline.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  // A blocking write of a long input could wait for the program while the program waits for its
  // full output pipe to be read.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "kvrutil did not finish";
      break;
    }
    // The 200 ms limit brings the loop back to the deadline check even when the program is silent.
    if (poll(fds, n, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // A hang-up also sets revents, and the read of 0 bytes that follows marks the stream as
      // closed.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      char buffer[4096];
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<size_t>(r));
      } else {
        if (fds[i].fd == out_pipe[0]) out_open = false; else err_open = false;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal gives 128 plus its number as a shell does, so a run killed at the deadline gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kvrtest
