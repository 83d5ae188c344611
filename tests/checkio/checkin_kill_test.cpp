// CHECKIN killed just before each of its host calls (a replacement with /R, a
// new file into another directory): the next command on the directory finds
// every entry agreeing with its file, old or new, and nothing the killed run
// made left beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "checkin_fixture.h"
#include "platform/host.h"
#include "support/interrupted_run.h"
#include "volume/records.h"

namespace citest {
namespace {

class CheckinKill : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
  // LIB holding A, PROG (4 sectors, under a generated name) and B; SRC/PROG
  // and SRC/NEW to check in.
  void make_lib() {
    std::filesystem::remove_all(host("LIB"));
    make_lib_with_prog();
    make_file("SRC/PROG", counting(1500));
    make_file("SRC/NEW", counting(700, 9));
    if (own_file_) make_file("LIB/U1.BIN", counting(700, 5));
  }
  bool own_file_ = false;  // LIB/U1.BIN to check in in its own directory
  int replace() {
    Presets p;
    p.type = kvr::TYPE_PROG;
    p.replace = true;
    return command_check_in("C:\\SRC\\PROG", "C:\\LIB\\", p);
  }
  int check_in_new() {
    Presets p;
    p.type = kvr::TYPE_BIN;
    return command_check_in("C:\\SRC\\NEW", "C:\\LIB\\", p);
  }
  // op run clean to count its calls, then killed before each of them, each
  // kill followed by the next command (a listing of LIB) and check(). The
  // number of runs the kill ended.
  int kill_at_every_call(const std::function<int()>& op, const std::function<void()>& check) {
    make_lib();
    kvr::reset_file_call_counts();
    EXPECT_EQ(op(), 0) << streams.err;
    int killed = 0;
    for (const auto& [call, count] : kvrtest::counted_file_calls()) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(kvr::host_call_name(call)) + " #" + std::to_string(nth));
        make_lib();
        kvr::drop_name_index();
        if (!kvrtest::run_killed_at(call, nth, op)) continue;
        ++killed;
        kvrtest::RunResult next = kvrtest::run_kvrutil({"VTDCAT", "LIB"}, c_drive_.path());
        EXPECT_EQ(next.exit_code, 0) << next.err;
        check();
        EXPECT_EQ(file("LIB/A"), filled(512, 1));
        EXPECT_EQ(file("LIB/B"), filled(768, 3));
      }
    }
    return killed;
  }
};

TEST_F(CheckinKill, ReplacementKilledBeforeEveryCallIsOldOrNew) {
  const Bytes new_data = cat(counting(1500), filled(36, 0xFF));
  int old_seen = 0, new_seen = 0;
  const int killed = kill_at_every_call([this] { return replace(); }, [&] {
    EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "PROG____._01"}));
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
  });
  // Kills fell on both sides of the entry's write.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  EXPECT_EQ(killed, old_seen + new_seen);
}

// The new file is written beside and takes its name only with its entry: no
// part of it is ever left under the name, with or without an entry.
TEST_F(CheckinKill, NewFileIntoAnotherDirectoryKilledBeforeEveryCallIsWholeOrAbsent) {
  const Bytes new_data = cat(counting(700, 9), filled(68, 0xFF));
  int absent = 0, whole = 0;
  const int killed = kill_at_every_call([this] { return check_in_new(); }, [&] {
    EXPECT_EQ(file("SRC/NEW"), counting(700, 9));
    const Bytes slot = entry("LIB", 3);
    if (entry_type_of(slot) == kvr::TYPE_END) {
      EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "PROG____._01"}));
      ++absent;
    } else {
      EXPECT_EQ(entry_type_of(slot), kvr::TYPE_BIN);
      EXPECT_EQ(kvrtest::files_in(host("LIB")),
                (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "NEW", "PROG____._01"}));
      EXPECT_EQ(file("LIB/NEW"), new_data);
      ++whole;
    }
  });
  EXPECT_GT(absent, 0);
  EXPECT_GT(whole, 0);
  EXPECT_EQ(killed, absent + whole);
}

// A file checked in in its own directory under another name is renamed and
// padded in place: a kill anywhere gives it back whole under its own name with
// no entry, or leaves it checked in.
TEST_F(CheckinKill, FileInItsOwnDirectoryKilledBeforeEveryCallIsGivenBackOrCheckedIn) {
  own_file_ = true;
  int given_back = 0, checked_in = 0;
  const int killed = kill_at_every_call(
      [this] {
        Presets p;
        p.type = kvr::TYPE_BIN;
        p.name = "U1";
        return command_check_in("C:\\LIB\\U1.BIN", "\r", p);
      },
      [&] {
        const Bytes slot = entry("LIB", 3);
        if (entry_type_of(slot) == kvr::TYPE_END) {
          EXPECT_EQ(kvrtest::files_in(host("LIB")),
                    (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "PROG____._01", "U1.BIN"}));
          EXPECT_EQ(file("LIB/U1.BIN"), counting(700, 5));
          ++given_back;
        } else {
          EXPECT_EQ(entry_type_of(slot), kvr::TYPE_BIN);
          EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "PROG____._01", "U1"}));
          EXPECT_EQ(file("LIB/U1"), cat(counting(700, 5), filled(68, 0xFF)));
          ++checked_in;
        }
      });
  EXPECT_GT(given_back, 0);
  EXPECT_GT(checked_in, 0);
  EXPECT_EQ(killed, given_back + checked_in);
}

// The first check in into a folder with no directory file makes one: a kill
// anywhere leaves the folder usable, its directory file whole or absent.
TEST_F(CheckinKill, FirstCheckInIntoAFolderKilledBeforeEveryCallLeavesItUsable) {
  auto setup = [this] {
    std::filesystem::remove_all(host("NEW"));
    kvrtest::make_directory(host("NEW"));
    make_file("SRC/NEW", counting(700, 9));
  };
  std::function<int()> op = [this] {
    Presets p;
    p.type = kvr::TYPE_BIN;
    return command_check_in("C:\\SRC\\NEW", "C:\\NEW\\", p);
  };
  setup();
  kvr::reset_file_call_counts();
  ASSERT_EQ(op(), 0) << streams.err;
  int killed = 0, checked_in = 0;
  for (const auto& [call, count] : kvrtest::counted_file_calls()) {
    for (int nth = 1; nth <= count; ++nth) {
      SCOPED_TRACE(std::string(kvr::host_call_name(call)) + " #" + std::to_string(nth));
      setup();
      kvr::drop_name_index();
      if (!kvrtest::run_killed_at(call, nth, op)) continue;
      ++killed;
      kvrtest::RunResult next = kvrtest::run_kvrutil({"PUT", "SRC\\NEW", "NEW", "/B", "/NLATER"}, c_drive_.path());
      EXPECT_EQ(next.exit_code, 0) << next.err;
      const std::vector<std::string> files = kvrtest::files_in(host("NEW"));
      EXPECT_TRUE(std::find(files.begin(), files.end(), "LATER") != files.end());
      if (std::find(files.begin(), files.end(), "NEW") != files.end()) ++checked_in;
    }
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(checked_in, 0);
}

}  // namespace
}  // namespace citest
