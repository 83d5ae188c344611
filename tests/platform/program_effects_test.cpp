// What the built program leaves on the host and how its output reaches a
// user: an attribute already right is not set again (the change time keeps
// its meaning for backup tools), and output written through the stream's
// buffer still comes before a message on standard error and before the
// program waits for a key.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/platform_harness.h"
#include "support/volume_builder.h"
#include "volume/records.h"

namespace {

using kvrtest::Entry;
using kvrtest::Volume;

struct timespec ctime_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ctim;
}

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

class ProgramEffects : public kvrtest::PlatformTest {
 protected:
  // A directory LIB whose directory file lists the entries; the files named
  // are made read-only as the program keeps them.
  std::string make_lib(const Volume& v, const std::vector<std::string>& files) {
    std::string dir = host("LIB");
    kvrtest::make_directory(dir);
    kvrtest::write_file(dir + "/KVRVTD.DIR", v.bytes());
    kvrtest::make_read_only(dir + "/KVRVTD.DIR");
    for (const std::string& f : files) {
      kvrtest::write_file(dir + "/" + f, std::string(256, 'x'));
      kvrtest::make_read_only(dir + "/" + f);
    }
    return dir;
  }
};

TEST_F(ProgramEffects, VerifyLeavesTheChangeTimeOfAReadOnlyFileAlone) {
  Volume v(2);
  v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 1});
  std::string dir = make_lib(v, {"LOG"});
  struct timespec file_before = ctime_of(dir + "/LOG");
  struct timespec dir_file_before = ctime_of(dir + "/KVRVTD.DIR");
  // Long enough for a new change time to differ from the old one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  kvrtest::RunResult r = kvrtest::run_kvrutil({"VERIFY", "LIB"}, c_drive_.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.out.find("< OK >"), std::string::npos) << r.out;
  EXPECT_TRUE(same_time(ctime_of(dir + "/LOG"), file_before));
  EXPECT_TRUE(same_time(ctime_of(dir + "/KVRVTD.DIR"), dir_file_before));
}

// The program run with standard output and standard error on one pipe, as a
// terminal shows them, and standard input a pipe the test writes.
class SharedPipeRun {
 public:
  SharedPipeRun(const std::vector<std::string>& args, const std::string& working_dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(working_dir.c_str()) != 0) ::_exit(127);
      std::vector<std::string> full = {kvrtest::kvrutil_binary()};
      full.insert(full.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : full) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~SharedPipeRun() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Reads until text has come or the time is up; everything read so far.
  std::string read_until(const std::string& text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return seen_;
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
};

TEST_F(ProgramEffects, OutputComesBeforeAKeyIsAwaitedAndBeforeAMessage) {
  Volume v(2);
  v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 1});
  make_lib(v, {});
  SharedPipeRun run({"VERIFY", "LIB"}, c_drive_.path());
  // The program waits for the answer: the question must be out by now.
  std::string shown = run.read_until("Please select an option.\n", 60000);
  EXPECT_NE(shown.find("LOG"), std::string::npos) << shown;
  ASSERT_NE(shown.find("Please select an option.\n"), std::string::npos) << "the question was kept back: " << shown;
  run.close_input();
  shown = run.read_until("Input ended.\n", 60000);
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(shown.substr(shown.find("Please select an option.\n")), "Please select an option.\nInput ended.\n");
}

}  // namespace
