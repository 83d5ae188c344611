// CHECKIN /R killed just before each of its host calls: the next command on
// the directory finds the replaced KVR file old or new, its entry agreeing
// with its file, and nothing the killed run made left beside them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "checkin_fixture.h"
#include "platform/host.h"
#include "volume/records.h"

namespace citest {
namespace {

class CheckinKill : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
  // LIB holding A, PROG (4 sectors, under a generated name) and B.
  void make_lib() {
    std::filesystem::remove_all(host("LIB"));
    make_lib_with_prog();
    make_file("SRC/PROG", counting(1500));
  }
  int replace() {
    Presets p;
    p.type = kvr::TYPE_PROG;
    p.replace = true;
    return command_check_in("C:\\SRC\\PROG", "C:\\LIB\\", p);
  }
  // The check in in a child process killed before the nth call of its kind;
  // true when the kill ended it.
  bool replace_killed_at(kvr::FileCall call, int nth) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      kvr::inject_file_fault({call, nth, kvr::FileFault::kill});
      _exit(replace() == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

TEST_F(CheckinKill, KilledBeforeEveryCallTheNextCommandFindsOldOrNew) {
  make_lib();
  kvr::reset_file_call_counts();
  ASSERT_EQ(replace(), 0) << streams.err;
  std::vector<std::pair<kvr::FileCall, long>> calls;
  for (int k = 0; k < static_cast<int>(kvr::FileCall::count); ++k) {
    auto call = static_cast<kvr::FileCall>(k);
    if (long n = kvr::file_call_count(call)) calls.push_back({call, n});
  }
  const Bytes new_data = cat(counting(1500), filled(36, 0xFF));
  int killed = 0, old_seen = 0, new_seen = 0;
  for (const auto& [call, count] : calls) {
    for (int nth = 1; nth <= count; ++nth) {
      const std::string what = "call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth);
      SCOPED_TRACE(what);
      make_lib();
      kvr::drop_name_index();
      if (!replace_killed_at(call, static_cast<int>(nth))) continue;
      ++killed;
      kvrtest::RunResult next = kvrtest::run_kvrutil({"VTDCAT", "LIB"}, c_drive_.path());
      EXPECT_EQ(next.exit_code, 0) << next.err;
      EXPECT_EQ(kvrtest::files_in(host("LIB")),
                (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "PROG____._01"}));
      const std::uint32_t sectors = entry_count(entry("LIB", 1));
      const Bytes data = file("LIB/PROG____._01");
      if (sectors == 4) {
        EXPECT_EQ(data, filled(1024, 2));
        ++old_seen;
      } else {
        EXPECT_EQ(sectors, 6u);
        EXPECT_EQ(data, new_data);
        ++new_seen;
      }
      EXPECT_EQ(file("LIB/A"), filled(512, 1));
      EXPECT_EQ(file("LIB/B"), filled(768, 3));
    }
  }
  // Kills fell on both sides of the entry's write.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  EXPECT_EQ(killed, old_seen + new_seen);
}

}  // namespace
}  // namespace citest
