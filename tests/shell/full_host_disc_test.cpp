// A check in onto a real host file system that is nearly full (a small tmpfs,
// which only root may mount: skipped otherwise): the file and the journal
// written beside it each take whole host blocks, and a disc without room for
// both is said to be full before anything is written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <string>

#include "support/harness.h"

namespace {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& path) : path_(path) {
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  // Fills the file system until bytes are free.
  bool leave_free(std::uint64_t bytes) const {
    struct statvfs vfs;
    if (::statvfs(path_.c_str(), &vfs) != 0) return false;
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free < bytes) return false;
    kvrtest::write_file(path_ + "/fill", std::string(free - bytes, '\0'));
    return ::statvfs(path_.c_str(), &vfs) == 0 && static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize == bytes;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(FullHostDisc, ACheckInNeedsRoomForItsFileAndItsJournal) {
  kvrtest::TempDir work;
  kvrtest::write_file(work / "tiny", std::string("x"));
  kvrtest::write_file(work / "src.bin", std::string(8192, 'B'));
  for (const std::uint64_t extra : {0u, 4096u}) {
    SCOPED_TRACE(extra);
    kvrtest::TempDir place;
    SmallFileSystem small(place.path());
    if (!small.mounted()) GTEST_SKIP() << "needs a tmpfs of its own (root)";
    kvrtest::make_directory(place / "OUT");
    const std::map<std::string, std::string> env = {{"KVRUTIL_D", place.path()}, {"KVRUTIL_E", work.path()}};
    ASSERT_EQ(kvrtest::run_kvrutil({"CI", "E:\\tiny", "D:\\OUT", "/B", "/Q"}, work.path(), env).exit_code, 0);
    ASSERT_TRUE(small.leave_free(8192 + extra));
    const std::vector<std::string> before = kvrtest::files_in(place / "OUT");

    kvrtest::RunResult r = kvrtest::run_kvrutil({"CI", "E:\\src.bin", "D:\\OUT", "/B", "/Q"}, work.path(), env);
    if (extra == 0) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "There is not enough disc space left.\n");
      EXPECT_EQ(kvrtest::files_in(place / "OUT"), before);
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(kvrtest::read_file(place / "OUT/SRCBIN"), std::vector<std::uint8_t>(8192, 'B'));
    }
  }
}

}  // namespace
