// A link swapped in while the DOS calls run never redirects them out of the
// drive: a racer thread keeps exchanging a file (or a directory) of the drive
// with a link to an outside one while the calls that open, create, change the
// attribute of, rename, replace and delete go on, and the outside stays as it
// was.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/dos.h"
#include "support/platform_harness.h"

namespace {

using kvrtest::read_file;
using kvrtest::write_file;

// Runs DOS file calls on a name that a second thread keeps exchanging with a symbolic link to a
// place outside the drive. Each run builds the names afresh, starts a Racer, makes four rounds of
// calls and ends the Racer before looking at the outside. Most call results are ignored, since a
// call may rightly succeed or fail depending on what the name is at that moment. What counts is
// that the outside file keeps its text and mode and gains no neighbours, and that exchanges really
// took place.
constexpr int RUNS = 300;

std::string text_of(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

mode_t mode_of(const std::string& path) {
  // Zeroed, so a failed lstat gives mode 0 and the comparison fails; lstat also reports a link
  // itself and not its target.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Exchanges two names of a directory again and again until stopped.
class Racer {
 public:
  // The names are kept as pointers and must outlive the racer, which string literals do. The
  // descriptor ties both names to one directory, however its path changes.
  Racer(const std::string& dir, const char* a, const char* b)
      : dir_fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), a_(a), b_(b), thread_([this] { run(); }) {}
  // The thread uses the descriptor until it is joined, so closing comes last.
  ~Racer() {
    stop_ = true;
    thread_.join();
    ::close(dir_fd_);
  }
  long swaps() const { return swaps_; }

 private:
  void run() {
    while (!stop_) {
      // RENAME_EXCHANGE swaps both names in one step, so the exchange itself leaves neither of
      // them missing. It needs both to exist; a failed try is simply repeated and not counted.
      if (::renameat2(dir_fd_, a_, dir_fd_, b_, RENAME_EXCHANGE) == 0) ++swaps_;
    }
  }
  int dir_fd_;
  const char* a_;
  const char* b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  // Declared last because members are initialised in this order: the thread starts at once and
  // reads the descriptor, the names and the flags.
  std::thread thread_;
};

class PathRace : public kvrtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    write_file(outside_ / "SECRET.DAT", "outside");
    // Sets the mode explicitly, as the one given at creation depends on the umask.
    ASSERT_EQ(::chmod((outside_ / "SECRET.DAT").c_str(), 0644), 0);
  }
  void expect_outside_unchanged() {
    EXPECT_EQ(text_of(outside_ / "SECRET.DAT"), "outside");
    EXPECT_EQ(mode_of(outside_ / "SECRET.DAT"), 0644u);
    auto entries = std::filesystem::directory_iterator(outside_.path());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << "nothing was created outside";
  }
  kvrtest::TempDir outside_;
};

TEST_F(PathRace, AFileExchangedForALinkToAnOutsideFile) {
  long swaps = 0;
  for (int run = 0; run < RUNS; ++run) {
    // The calls may have replaced the file or the link in the last run, so each run starts from a
    // known pair.
    std::filesystem::remove_all(host("K"));
    kvrtest::make_directory(host("K"));
    write_file(host("K/ENTRY.DAT"), "inside");
    ASSERT_EQ(::symlink((outside_ / "SECRET.DAT").c_str(), host("K/SWAP").c_str()), 0);
    {
      // The inner block ends the racer, and joins its thread, before the outside is examined.
      Racer racer(host("K"), "ENTRY.DAT", "SWAP");
      for (int round = 0; round < 4; ++round) {
        // Every round walks the path afresh.
        kvr::drop_name_index();
        int h = kvr::dos_open("K\\ENTRY.DAT", kvr::DOS_READ_WRITE);
        if (h >= 0) {
          kvr::best_effort(kvr::dos_write(h, "WRITTEN", 7));
          kvr::best_effort(kvr::dos_close(h));
        }
        h = kvr::dos_create("K\\ENTRY.DAT", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
        if (h >= 0) {
          kvr::best_effort(kvr::dos_write(h, "CREATED", 7));
          kvr::best_effort(kvr::dos_close(h));
        }
        // Through a followed link this would alter the outside file's mode, which must stay 0644.
        kvr::best_effort(kvr::dos_set_attr("K\\ENTRY.DAT", kvr::ATTR_READ_ONLY));
        kvr::best_effort(kvr::dos_set_attr("K\\ENTRY.DAT", kvr::ATTR_READ_WRITE));
        h = kvr::dos_create("K\\NEW.TMP", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
        if (h >= 0) {
          kvr::best_effort(kvr::dos_write(h, "REPLACED", 8));
          kvr::best_effort(kvr::dos_close(h));
          // A failed replace leaves NEW.TMP behind, so it is deleted before the next round.
          if (kvr::dos_replace("K\\NEW.TMP", "K\\ENTRY.DAT") != 0) kvr::best_effort(kvr::dos_delete("K\\NEW.TMP"));
        }
      }
      // Exchanges made after this read go uncounted, which does not matter as the total need only
      // be above zero.
      swaps += racer.swaps();
    }
    expect_outside_unchanged();
    if (HasFailure()) break;
  }
  EXPECT_GT(swaps, 0) << "the racer ran";
}

TEST_F(PathRace, ADirectoryExchangedForALinkToAnOutsideDirectory) {
  long swaps = 0;
  for (int run = 0; run < RUNS; ++run) {
    std::filesystem::remove_all(host("KDIR"));
    std::filesystem::remove_all(host("SWAPDIR"));
    kvrtest::make_directory(host("KDIR"));
    write_file(host("KDIR/A.DAT"), "a");
    ASSERT_EQ(::symlink(outside_.path().c_str(), host("SWAPDIR").c_str()), 0);
    {
      // Here the exchanged names stand in the drive's root, so the swap hits a middle part of the
      // paths and not their last name.
      Racer racer(c_drive_.path(), "KDIR", "SWAPDIR");
      for (int round = 0; round < 4; ++round) {
        // Dropped again before each group of calls, so that KDIR is looked up anew and has another
        // chance to be the link.
        kvr::drop_name_index();
        int h = kvr::dos_create("KDIR\\KVRVTD.NEW", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
        if (h >= 0) kvr::best_effort(kvr::dos_close(h));
        kvr::drop_name_index();
        kvr::best_effort(kvr::dos_rename("KDIR\\A.DAT", "KDIR\\B.DAT"));
        // Renames back, so that A.DAT is there for the next round if both calls succeed.
        kvr::best_effort(kvr::dos_rename("KDIR\\B.DAT", "KDIR\\A.DAT"));
        kvr::drop_name_index();
        // SECRET.DAT exists only outside, so this call can take effect only by following the link.
        kvr::best_effort(kvr::dos_set_attr("KDIR\\SECRET.DAT", kvr::ATTR_READ_ONLY));
        kvr::best_effort(kvr::dos_delete("KDIR\\KVRVTD.NEW"));
      }
      swaps += racer.swaps();
    }
    expect_outside_unchanged();
    if (HasFailure()) break;
  }
  EXPECT_GT(swaps, 0) << "the racer ran";
}

}  // namespace
