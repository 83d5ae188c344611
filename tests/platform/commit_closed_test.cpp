// Files closed for a later commit: kept by their host descriptors, not by DOS
// handles, made durable together by one call, early once the layer keeps as
// many as it can, and the failures told by how many files are durable.
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host.h"
#include "support/platform_harness.h"

namespace {

using kvr::FileCall;
using kvr::FileFault;

class CommitClosed : public kvrtest::PlatformTest {
 protected:
  // Creates a file holding its name and closes it for a later commit: the
  // result of dos_close_for_commit.
  int write_and_keep(const std::string& name) {
    int h = kvr::dos_create(name.c_str(), kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
    EXPECT_GE(h, 5) << name;
    if (h < 5) return h;
    EXPECT_EQ(kvr::dos_write(h, name.data(), static_cast<unsigned>(name.size())), static_cast<int>(name.size()));
    return kvr::dos_close_for_commit(h);
  }
  std::string text_of(const std::string& name) const {
    std::vector<std::uint8_t> bytes = kvrtest::read_file(host(name));
    return std::string(bytes.begin(), bytes.end());
  }
  static std::string name_of(int i) { return "F" + std::to_string(i) + ".DAT"; }
};

// More files than there are DOS handles wait for one commit; each closed
// handle is free again at once, and nothing is committed before the call.
TEST_F(CommitClosed, FilesWaitWithoutHandlesAndAreCommittedInOneCall) {
  const int files = 25;
  for (int i = 0; i < files; ++i) ASSERT_EQ(write_and_keep(name_of(i)), 0) << i;
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), 0);
  int h = kvr::dos_open("F0.DAT", kvr::DOS_READ);
  EXPECT_EQ(h, 5) << "the kept files hold no handle";
  kvr::best_effort(kvr::dos_close(h));

  int durable = -1;
  EXPECT_EQ(kvr::dos_commit_closed(&durable), 0);
  EXPECT_EQ(durable, files);
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), files);
  EXPECT_EQ(kvr::file_call_count(FileCall::commit_closed), 1);
  for (int i = 0; i < files; ++i) EXPECT_EQ(text_of(name_of(i)), name_of(i));

  EXPECT_EQ(kvr::dos_commit_closed(&durable), 0) << "nothing left to commit";
  EXPECT_EQ(durable, 0);
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), files);
}

// The layer keeps no more than its limit: the file past it makes the kept
// ones durable first.
TEST_F(CommitClosed, TheFilePastTheLimitCommitsTheKeptOnesFirst) {
  const int limit = kvr::dos_commit_later_limit();
  for (int i = 0; i < limit; ++i) ASSERT_EQ(write_and_keep(name_of(i)), 0) << i;
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), 0);
  ASSERT_EQ(write_and_keep("LAST.DAT"), 0);
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), limit);
  int durable = -1;
  EXPECT_EQ(kvr::dos_commit_closed(&durable), 0);
  EXPECT_EQ(durable, limit + 1) << "counted since the last call, the early commit included";
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), limit + 1);
}

TEST_F(CommitClosed, AFailureTellsHowManyFilesAreDurable) {
  struct Case {
    const char* what;
    FileFault fault;
    int files;
    int failing_close;  // the file whose dos_close_for_commit fails (0: none)
    int durable;
  };
  const int limit = kvr::dos_commit_later_limit();
  const Case cases[] = {
      {"the third file cannot be made durable", {FileCall::commit, 3, FileFault::fail}, 5, 0, 2},
      {"the first file cannot be made durable", {FileCall::commit, 1, FileFault::fail}, 5, 0, 0},
      {"the call itself fails", {FileCall::commit_closed, 1, FileFault::fail}, 5, 0, 0},
      {"the early commit fails", {FileCall::commit, 2, FileFault::fail}, limit + 2, limit + 1, 1},
      {"an early commit held, the last call fails", {FileCall::commit_closed, 1, FileFault::fail}, limit + 2, 0, limit},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "RUN" + std::to_string(run++);
    kvrtest::make_directory(host(dir));
    kvr::inject_file_fault(c.fault);
    for (int i = 1; i <= c.files; ++i) {
      EXPECT_EQ(write_and_keep(dir + "\\" + name_of(i)), i == c.failing_close ? -kvr::DOSERR_ACCESS_DENIED : 0) << i;
    }
    int durable = -1;
    EXPECT_EQ(kvr::dos_commit_closed(&durable), -kvr::DOSERR_ACCESS_DENIED);
    EXPECT_EQ(durable, c.durable);
    kvr::clear_file_faults();
    for (int i = 1; i <= c.files; ++i) EXPECT_TRUE(kvrtest::file_exists(host(dir + "/" + name_of(i)))) << "never deleted";
    EXPECT_EQ(kvr::dos_commit_closed(&durable), 0) << "a failure is told once; nothing stays kept";
    EXPECT_EQ(durable, 0);
  }
}

TEST_F(CommitClosed, OnlyOpenHandlesAndForgottenWithTheDrives) {
  EXPECT_EQ(kvr::dos_close_for_commit(5), -kvr::DOSERR_BAD_HANDLE);
  int h = kvr::dos_create("A.DAT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  kvr::inject_file_fault({FileCall::close, 1, FileFault::fail});
  EXPECT_EQ(kvr::dos_close_for_commit(h), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_close_for_commit(h), 0) << "a failed close leaves the handle open";
  EXPECT_EQ(kvr::dos_close_for_commit(h), -kvr::DOSERR_BAD_HANDLE);

  kvr::reset_drives();
  kvr::reset_file_call_counts();
  int durable = -1;
  EXPECT_EQ(kvr::dos_commit_closed(&durable), 0);
  EXPECT_EQ(durable, 0) << "forgotten with the drives";
  EXPECT_EQ(kvr::file_call_count(FileCall::commit), 0);
}

}  // namespace
