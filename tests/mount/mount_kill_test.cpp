// An editable mount killed during a commit, at each of its host calls in
// turn: what the place then holds is every file old or new, each entry
// reaching its own data, as LIST, GET and VERIFY find it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mount/mount.h"
#include "mount/mount_edits.h"
#include "mount_support.h"
#include "platform/host_calls.h"
#include "support/harness.h"
#include "support/volume_builder.h"
#include "volume/records.h"

namespace {

using kvrtest::Entry;
using kvrtest::mounted;
using kvrtest::read_file;
using kvrtest::run_kvrutil;
using kvrtest::Volume;
using kvrtest::wait_for;
using Bytes = std::vector<std::uint8_t>;

class MountKillTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "skipped: no /dev/fuse or fusermount3 on this machine";
    }
    enter_cmd_mode(true);
    point_ = host("mnt");
    kvrtest::make_directory(point_);
  }
  void TearDown() override {
    if (!point_.empty() && mounted(point_)) (void)!std::system(("fusermount3 -uz " + point_).c_str());
    kvrtest::KvrTest::TearDown();
  }

  // KEEP (512 bytes of 0x11) and OTHER (256 of 0x33), on a disc in A: or in
  // the KVR directory LIB.
  void make_place(bool disc) {
    Volume v(disc ? 16 : 12, "KILL  ");
    const int first = disc ? 18 : 14;
    v.set_entry(0, Entry{"KEEP", kvr::TYPE_BIN, static_cast<std::uint32_t>(first), 2});
    v.set_entry(1, Entry{"OTHER", kvr::TYPE_BIN, static_cast<std::uint32_t>(first + 2), 1});
    if (disc) {
      v.set_sector(first, Bytes(256, 0x11));
      v.set_sector(first + 1, Bytes(256, 0x11));
      v.set_sector(first + 2, Bytes(256, 0x33));
      v.resize_sectors(2464);
      kvrtest::write_file(host("disc.img"), v.bytes());
      map_image('A', host("disc.img"));
      env_ = {{"KVRUTIL_A", host("disc.img")}};
      source_ = "A:";
    } else {
      std::filesystem::remove_all(host("LIB"));
      kvrtest::write_kvr_directory(host("LIB"), v, {{"KEEP", Bytes(512, 0x11)}, {"OTHER", Bytes(256, 0x33)}});
      env_ = {};
      source_ = "LIB";
    }
  }

  // A mount of the place in a child of its own, killed at the nth host call
  // of the family from the start of its next commit; the commit is the close
  // of a file written through it (KEEP replaced, or NEW made). True when the
  // kill ended the child; false when the commit was over first.
  bool commit_killed_at(kvr::CallFamily family, int nth, const std::string& name, const Bytes& data) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      kvr::fault_at_next_commit(kvr::HostFault{kvr::HostCall(family, -1), nth, kvr::HostFault::kill});
      const bool disc = source_ == "A:";
      ::_exit(kvr::mount_volume(disc ? "A:" : "C:\\LIB\\", point_.c_str(), true, true));
    }
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(wait_for([&] { return mounted(point_); }));
    const int fd = ::open((point_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      ::close(fd);
    }
    // A mount whose program lives on is ended as a user ends it.
    int status = 0;
    bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && std::system(("fusermount3 -u " + point_ + " 2>/dev/null").c_str()) != 0) {
      (void)!std::system(("fusermount3 -uz " + point_).c_str());
    }
    if (!ended) ::waitpid(pid, &status, 0);
    if (mounted(point_)) (void)!std::system(("fusermount3 -uz " + point_).c_str());
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  kvrtest::RunResult run(const std::vector<std::string>& args) { return run_kvrutil(args, c_drive_.path(), env_); }

  // The bytes GET writes of a file, or none when it is not there.
  Bytes got(const std::string& name) {
    const std::string out = "got" + std::to_string(gets_++);
    kvrtest::make_directory(host(out));
    const kvrtest::RunResult r = run({"GET", source_, name, out, "/Q"});
    if (r.exit_code != 0) return {};
    const std::vector<std::string> files = kvrtest::files_in(host(out));
    return files.size() == 1 ? read_file(host(out + "/" + files[0])) : Bytes{};
  }

  // After each kill: the place lists and verifies cleanly, and every file is
  // its old or its new self.
  void check_old_or_new(int nth, const std::string& name, const Bytes& old_data, const Bytes& new_data) {
    SCOPED_TRACE("killed at call " + std::to_string(nth));
    const kvrtest::RunResult listed = run({"LIST", source_, "/J"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const std::regex live("\"name\": \"" + name + "\"[^}]*\"purged\": false");
    const auto count = std::distance(std::sregex_iterator(listed.out.begin(), listed.out.end(), live),
                                     std::sregex_iterator());
    EXPECT_LE(count, 1) << "one entry of a name\n" << listed.out;
    const Bytes now = got(name);
    const bool is_old = old_data.empty() ? count == 0 : now == old_data;
    EXPECT_TRUE(is_old || now == new_data) << name << ": neither old nor new (" << now.size() << " bytes)";
    EXPECT_EQ(got("OTHER"), padded(Bytes(256, 0x33))) << "a file the commit did not touch";
    if (source_ == "LIB") {
      const kvrtest::RunResult verified = run({"VERIFY", "LIB"});
      EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
      const std::string& out = verified.out;
      EXPECT_EQ(out.find("< OK >") != std::string::npos, true) << out;
      EXPECT_EQ(std::regex_search(out, std::regex("<(?! OK >)[^>]*>")), false) << out;
    }
  }

  // What a file put from the bytes reads as: its last sector padded.
  static Bytes padded(Bytes b) {
    b.resize((b.size() + 255) / 256 * 256, 0xFF);
    return b;
  }

  // Every kill point of a commit in turn, until one is past its last call.
  void every_kill_point(bool disc, const std::string& name, bool existing) {
    const Bytes new_data(700, 0x22);
    int nth = 1;
    for (; nth < 400; ++nth) {
      make_place(disc);
      const bool killed = commit_killed_at(disc ? kvr::CallFamily::image : kvr::CallFamily::file, nth, name, new_data);
      check_old_or_new(nth, name, existing ? padded(Bytes(512, 0x11)) : Bytes{}, padded(new_data));
      if (!killed) break;
    }
    RecordProperty(name + "_kill_points", nth - 1);
    EXPECT_GT(nth, 1) << "the commit was never killed";
    EXPECT_LT(nth, 400) << "the commit was killed at every call";
    EXPECT_EQ(got(name), padded(new_data)) << "the commit that ran to its end";
  }

  // A mount of the disc in a child of its own whose next commit meets a
  // failure at the nth host call of the image family; the commit is an fsync
  // of KEEP written anew, and the file stays open while another run reads the
  // disc. True when the fsync reported the failure; false when the commit was
  // over first. *others_got_in: the run beside got the disc.
  bool failed_commit_lets_go(int nth, const Bytes& data, bool* others_got_in) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      kvr::fault_at_next_commit(kvr::HostFault{kvr::HostCall(kvr::CallFamily::image, -1), nth, kvr::HostFault::fail});
      ::_exit(kvr::mount_volume("A:", point_.c_str(), true, true));
    }
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(wait_for([&] { return mounted(point_); }));
    const int fd = ::open((point_ + "/KEEP").c_str(), O_WRONLY | O_TRUNC);
    EXPECT_GE(fd, 0);
    bool failed = false;
    *others_got_in = true;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      failed = ::fsync(fd) != 0;
      // The mount is idle now: nothing of it may keep the disc from others.
      if (failed) *others_got_in = run({"LIST", source_}).exit_code == 0;
      ::close(fd);
    }
    if (std::system(("fusermount3 -u " + point_ + " 2>/dev/null").c_str()) != 0) {
      (void)!std::system(("fusermount3 -uz " + point_).c_str());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return failed;
  }

  std::string point_;
  std::string source_;
  std::map<std::string, std::string> env_;
  int gets_ = 0;
};

TEST_F(MountKillTest, AKvrDirectoryKeepsEveryFileOldOrNew) {
  every_kill_point(false, "KEEP", true);
  every_kill_point(false, "NEW", false);
}

TEST_F(MountKillTest, ADiscKeepsEveryFileOldOrNew) {
  every_kill_point(true, "KEEP", true);
  every_kill_point(true, "NEW", false);
}

// A commit that fails at any of its image calls lets go of the disc all the
// same: an idle mount never keeps another run out, and the file is old or new.
TEST_F(MountKillTest, AFailedCommitOfADiscLetsGoOfItsImage) {
  const Bytes new_data(700, 0x22);
  int failures = 0;
  // A commit of KEEP makes some forty image calls; a call it can do without
  // fails and the commit goes on.
  for (int nth = 1; nth <= 60; ++nth) {
    make_place(true);
    bool others_got_in = false;
    if (!failed_commit_lets_go(nth, new_data, &others_got_in)) continue;
    ++failures;
    EXPECT_TRUE(others_got_in) << "the image stayed locked after the commit failed at image call " << nth;
    check_old_or_new(nth, "KEEP", padded(Bytes(512, 0x11)), padded(new_data));
  }
  EXPECT_GT(failures, 0) << "no commit failed";
}

}  // namespace
