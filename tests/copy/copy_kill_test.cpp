// VTD2DOS and DOS2DOS killed just before each of their host calls: the next
// command on the destination (a listing) puts right what the killed run left,
// so that every live entry reaches its own data, nothing the killed run made
// is left without an entry, and the user's own files there are untouched.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "copy_fixture.h"
#include "copy/copy_steps.h"
#include "platform/host.h"
#include "volume/records.h"

namespace copytest {
namespace {

using kvrtest::Entry;
using kvrtest::Volume;

constexpr int FILES = 10;
constexpr int DEST_TABLE = 14;  // Volume(12): directory sectors 2-13

std::string kvr_name(int i) { return "F" + std::to_string(i); }

class CopyKill : public CopyTest {
 protected:
  // DEST with one entry OLD, a writable file F3 (the derived name of a source
  // file) and F3______._04 (the name F3's copy would be given first): the
  // user's, named by no entry.
  void make_dest() {
    std::filesystem::remove_all(host("DEST"));
    Volume dest(12);
    dest.set_entry(0, Entry{"OLD", kvr::TYPE_DATA, 14, 1});
    make_kvr_directory("DEST", dest, {{"OLD", pattern_run(900, 1)}});
    kvrtest::write_file(host("DEST/F3"), user_file);
    kvrtest::write_file(host("DEST/F3______._04"), other_user_file);
    kvr::drop_name_index();
  }
  void make_sources() {
    Volume disc(16, "KVR_A ");
    Volume src(12);
    std::map<std::string, Bytes> files;
    for (int i = 0; i < FILES; ++i) {
      disc.set_entry(i, Entry{kvr_name(i), kvr::TYPE_DATA, 18u + 2u * i, 2});
      src.set_entry(i, Entry{kvr_name(i), kvr::TYPE_DATA, 14u + 2u * i, 2});
      expected[kvr_name(i)] = pattern_run(18 + 2 * i, 2);
      files[kvr_name(i)] = expected[kvr_name(i)];
    }
    insert_disc(raw_disc(3, disc));
    make_kvr_directory("SRC", src, files);
    expected["OLD"] = pattern_run(900, 1);
  }
  int copy(bool from_disc) { return from_disc ? disc_to_dir("C:\\DEST\\", true) : dir_to_dir("C:\\SRC\\", "C:\\DEST\\"); }
  bool copy_killed_at(bool from_disc, kvr::FileCall call, int nth) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      kvr::inject_file_fault({call, nth, kvr::FileFault::kill});
      _exit(copy(from_disc) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // The live entries of DEST, each checked to reach its own data; the files
  // they name, with the directory file and the user's two files, are all that
  // DEST holds. The number of copied files.
  int check_dest() {
    const Bytes dir = file("DEST/KVRVTD.DIR");
    std::set<std::string> named = {"KVRVTD.DIR", "F3", "F3______._04"};
    int copied = 0;
    for (int i = 0; i < 12 * 8 && kvrtest::read_file(host("DEST/KVRVTD.DIR")).size() > 0; ++i) {
      const std::uint16_t type = type_at(dir, i);
      if (type == kvr::TYPE_END) break;
      if (type == kvr::TYPE_PURGED) continue;
      const std::string name = name_at(dir, i);
      std::string dos = record_name_at(dir, i, DEST_TABLE);
      if (dos.empty()) dos = name;
      SCOPED_TRACE("entry " + name + " file " + dos);
      EXPECT_TRUE(named.insert(dos).second) << "two entries name one file";
      EXPECT_EQ(file("DEST/" + dos), expected[name]);
      if (name != "OLD") ++copied;
    }
    const std::vector<std::string> present = kvrtest::files_in(host("DEST"));
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), named);
    EXPECT_EQ(file("DEST/F3"), user_file);
    EXPECT_EQ(file("DEST/F3______._04"), other_user_file);
    return copied;
  }

  std::map<std::string, Bytes> expected;
  const Bytes user_file = pattern_run(700, 3);
  const Bytes other_user_file = pattern_run(710, 5);
};

TEST_F(CopyKill, KilledBeforeEveryCallTheNextCommandFindsEveryEntryWithItsData) {
  make_sources();
  for (bool from_disc : {true, false}) {
    SCOPED_TRACE(from_disc ? "VTD2DOS" : "DOS2DOS");
    make_dest();
    kvr::reset_file_call_counts();
    ASSERT_EQ(copy(from_disc), 0) << streams.err;
    EXPECT_EQ(check_dest(), FILES);
    std::vector<std::pair<kvr::FileCall, long>> calls;
    for (int k = 0; k < static_cast<int>(kvr::FileCall::count); ++k) {
      auto call = static_cast<kvr::FileCall>(k);
      if (long n = kvr::file_call_count(call)) calls.push_back({call, n});
    }
    int killed = 0, none = 0, all = 0;
    for (const auto& [call, count] : calls) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(kvr::host_call_name(call)) + " #" + std::to_string(nth));
        make_dest();
        if (!copy_killed_at(from_disc, call, nth)) continue;
        ++killed;
        kvrtest::RunResult next = kvrtest::run_kvrutil({"VTDCAT", "C:\\DEST\\"}, c_drive_.path());
        EXPECT_EQ(next.exit_code, 0) << next.err;
        kvr::drop_name_index();
        const int copied = check_dest();
        none += copied == 0;
        all += copied == FILES;
      }
    }
    // Kills fell before the first entry and after the last.
    EXPECT_GT(killed, 20);
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
  }
}

// A copy of more files than one batch holds, killed in its second batch: the
// next command keeps every file of the first batch, which live entries name,
// and removes the second batch's files that have no entry.
TEST_F(CopyKill, KilledInTheSecondBatchTheFirstBatchKeepsItsFiles) {
  constexpr int MANY = kvr::COPY_BATCH + 6;
  constexpr int DIR_LENGTH = (MANY + 1 + 15) / 16 * 2;  // even: the name table fills its sectors
  Volume src(DIR_LENGTH);
  std::map<std::string, Bytes> files;
  std::map<std::string, Bytes> wanted;
  const std::uint32_t first_data = 2u + DIR_LENGTH + (DIR_LENGTH + 1) / 2;
  for (int i = 0; i < MANY; ++i) {
    src.set_entry(i, Entry{kvr_name(i), kvr::TYPE_DATA, first_data + i, 1});
    wanted[kvr_name(i)] = pattern_run(i % 251, 1);
    files[kvr_name(i)] = wanted[kvr_name(i)];
  }
  make_kvr_directory("SRC", src, files);
  const auto make_big_dest = [&] {
    std::filesystem::remove_all(host("DEST"));
    make_kvr_directory("DEST", Volume(DIR_LENGTH), {});
    kvr::drop_name_index();
  };
  // Each live entry reaches its own data and every file of DEST is named.
  const auto entries_and_files = [&] {
    const Bytes dir = file("DEST/KVRVTD.DIR");
    std::set<std::string> named = {"KVRVTD.DIR"};
    int copied = 0;
    for (int i = 0; i < DIR_LENGTH * 8; ++i) {
      const std::uint16_t type = type_at(dir, i);
      if (type == kvr::TYPE_END) break;
      if (type == kvr::TYPE_PURGED) continue;
      const std::string name = name_at(dir, i);
      std::string dos = record_name_at(dir, i, 2 + DIR_LENGTH);
      if (dos.empty()) dos = name;
      if (!named.insert(dos).second || file("DEST/" + dos) != wanted[name]) {
        ADD_FAILURE() << "entry " << name << " does not reach its own file " << dos;
        break;
      }
      ++copied;
    }
    const std::vector<std::string> present = kvrtest::files_in(host("DEST"));
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), named);
    return copied;
  };
  // Creates: the record, the first batch's files, then the second batch's
  // (its part is added to the record); flushes: the record, the first batch,
  // the record's second part, the second batch, the directory file; each
  // file made durable counts as a commit.
  const std::vector<std::pair<kvr::FileCall, int>> kills = {{kvr::FileCall::commit, kvr::COPY_BATCH + 2},
                                                            {kvr::FileCall::create, kvr::COPY_BATCH + 3},
                                                            {kvr::FileCall::commit_closed, 3},
                                                            {kvr::FileCall::commit, MANY + 3}};
  int partly = 0;
  for (const auto& [call, nth] : kills) {
    SCOPED_TRACE(std::string(kvr::host_call_name(call)) + " #" + std::to_string(nth));
    make_big_dest();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      kvr::inject_file_fault({call, nth, kvr::FileFault::kill});
      _exit(dir_to_dir("C:\\SRC\\", "C:\\DEST\\") == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed there";
    kvrtest::RunResult next = kvrtest::run_kvrutil({"VTDCAT", "C:\\DEST\\"}, c_drive_.path());
    EXPECT_EQ(next.exit_code, 0) << next.err;
    kvr::drop_name_index();
    const int copied = entries_and_files();
    EXPECT_GE(copied, kvr::COPY_BATCH) << "the first batch keeps its entries";
    partly += copied < MANY;
  }
  EXPECT_GT(partly, 0);
}

}  // namespace
}  // namespace copytest
