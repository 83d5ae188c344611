// The lock of a disc image for one operation: another run's lock keeps an
// operation from the disc (it says so and fails, changing nothing), a lock
// is held from the first read to the flush point and never while a key is
// awaited, and a whole-disc rewrite reaches the file only when its operation
// finishes it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "console/input.h"
#include "console/keys.h"
#include "console/pc_console.h"
#include "core/state.h"
#include "platform/end_hooks.h"
#include "platform/host_lock.h"
#include "volume/bios_disc.h"
#include "volume/initialize.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;

// A lock another run holds: its own descriptor, so that the kernel sets it
// against this process's locks as against another program's.
class ForeignLock {
 public:
  ForeignLock(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0) << path;
  }
  ~ForeignLock() { ::close(fd_); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

 private:
  int fd_;
};

// Whether another run could take the lock now.
bool free_for(const std::string& path, int operation) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool free = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DiscLockTest : public voltest::VolumeTest {
 protected:
  void SetUp() override {
    voltest::VolumeTest::SetUp();
    enter_cmd_mode(true);
    kvr::set_lock_wait_ms(100);
    kvr::drive_number = 0;
    kvr::drive_letter = 'A';
    kvr::drive_type = 1;
  }
  void TearDown() override {
    kvr::set_lock_wait_ms(-1);
    voltest::VolumeTest::TearDown();
  }
  int initialize() {
    kvr::medium_kind = 2;
    kvr::interleave = -1;
    return kvr::format_disc();
  }
  int read_label() {
    std::uint8_t sector[256];
    return kvr::vtd_rsector(0, sector, 0, 1);
  }
};

TEST_F(DiscLockTest, AnotherRunsLockKeepsTheOperationFromTheDisc) {
  const int NOT_READY = kvr::BIOS_NOT_READY - 256;
  struct Case {
    const char* what;
    bool image_there;  // else the lock stands on the directory that will hold it
    int foreign;       // LOCK_SH or LOCK_EX
    bool initialize;   // else a read of the label
    bool goes_on;
  };
  const Case cases[] = {
      {"a reader beside a reader", true, LOCK_SH, false, true},
      {"a reader beside a writer", true, LOCK_EX, false, false},
      {"a format beside a reader", true, LOCK_SH, true, false},
      {"a format beside a writer", true, LOCK_EX, true, false},
      {"a new image's format beside another", false, LOCK_EX, true, false},
      {"a new image's format beside a reader of the blank disc", false, LOCK_SH, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp("disc.img");
    std::remove(path.c_str());
    if (c.image_there) kvrtest::write_file(path, voltest::raw_disc(2));
    kvr::forget_disc_images();
    map_image('A', path);
    streams.clear();
    int result;
    {
      ForeignLock other(c.image_there ? path : images_.path(), c.foreign);
      result = c.initialize ? initialize() : read_label();
      // Refused once, the disc stays out of reach for the rest of the operation
      // without a second wait.
      if (!c.goes_on) {
        EXPECT_EQ(read_label(), NOT_READY);
      }
      EXPECT_EQ(kvr::flush_disc_images(), 0);
    }
    EXPECT_EQ(kvr::held_lock_count(), 0);
    if (c.goes_on) {
      EXPECT_EQ(result, 256);
      EXPECT_EQ(streams.err, "");
      continue;
    }
    EXPECT_EQ(result, c.initialize ? -1 : NOT_READY);
    EXPECT_EQ(count_of(streams.err, "A: is in use by another program; waiting.\n"), 1u) << streams.err;
    EXPECT_EQ(count_of(streams.err, "A: is in use by another program. Try again when it has finished.\n"), 1u);
    if (c.image_there) {
      EXPECT_EQ(kvrtest::read_file(path), voltest::raw_disc(2));
    } else {
      EXPECT_FALSE(kvrtest::file_exists(path));
    }
    // Once the other run is done the disc is there again.
    EXPECT_EQ(c.initialize ? initialize() : read_label(), c.initialize ? 0 : 256);
    EXPECT_EQ(kvr::flush_disc_images(), 0);
  }
}

// Reports, at a key read, the locks this process holds.
class LockProbeKeys : public kvr::KeySource {
 public:
  bool key_waiting() override { return true; }
  int read_key_byte() override {
    held_at_key = kvr::held_lock_count();
    return '\r';
  }
  int held_at_key = -1;
};

TEST_F(DiscLockTest, AReaderHoldsTheDiscFromItsFirstReadToTheNextFlushPoint) {
  const std::string path = temp("disc.img");
  kvrtest::write_file(path, voltest::raw_disc(2));
  map_image('A', path);
  ASSERT_EQ(read_label(), 256);
  EXPECT_EQ(kvr::held_lock_count(), 1);
  EXPECT_FALSE(free_for(path, LOCK_EX));  // no writer meanwhile
  EXPECT_TRUE(free_for(path, LOCK_SH));   // other readers are welcome
  ASSERT_EQ(read_label(), 256);
  EXPECT_EQ(kvr::held_lock_count(), 1);

  // A key is awaited with no lock held; the disc is locked again to be read.
  LockProbeKeys probe;
  kvr::set_key_source(&probe);
  EXPECT_TRUE(kvr::wait_enter());
  kvr::set_key_source(&keys);
  EXPECT_EQ(probe.held_at_key, 0);
  EXPECT_TRUE(free_for(path, LOCK_EX));
  ASSERT_EQ(read_label(), 256);
  EXPECT_FALSE(free_for(path, LOCK_EX));
  EXPECT_EQ(kvr::flush_disc_images(), 0);
  EXPECT_TRUE(free_for(path, LOCK_EX));
}

// A rewrite claimed for the disc reaches the image file, written beside it and
// renamed over it, only at its operation's own flush; the flush points of the
// end of the program and of a key wait give it up and leave the old disc.
TEST_F(DiscLockTest, ARewriteReachesTheFileOnlyWhenItsOperationFinishesIt) {
  for (bool imd : {false, true}) {
    for (bool finished : {false, true}) {
      SCOPED_TRACE(std::string(imd ? "imd" : "raw") + (finished ? " finished" : " given up"));
      const std::string path = temp(imd ? "disc.imd" : "disc.img");
      const Bytes old = imd ? voltest::imd_file(voltest::vtd_tracks(2)) : voltest::raw_disc(2);
      kvrtest::write_file(path, old);
      kvr::forget_disc_images();
      map_image('A', path);
      struct stat before;
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      ASSERT_TRUE(kvr::claim_disc(0, true));
      EXPECT_FALSE(free_for(path, LOCK_SH));  // claimed before the first read
      kvr::set_medium(0, 2);
      const Bytes data(256, 0x5A);
      ASSERT_EQ(kvr::vtd_wsector(0, data.data(), 7, 1), 256);
      Bytes got(256);
      ASSERT_EQ(kvr::vtd_rsector(0, got.data(), 7, 1), 256);
      EXPECT_EQ(got, data);
      EXPECT_EQ(kvrtest::read_file(path), old);  // nothing in the file part way
      if (finished) {
        EXPECT_EQ(kvr::flush_disc_images(), 0);
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        kvr::forget_disc_images();
        ASSERT_EQ(kvr::vtd_rsector(0, got.data(), 7, 1), 256);
        EXPECT_EQ(got, data);
      } else {
        EXPECT_EQ(kvr::run_end_hooks(0), 0);
        EXPECT_EQ(kvrtest::read_file(path), old);
        ASSERT_EQ(kvr::vtd_rsector(0, got.data(), 7, 1), 256);  // taken in afresh
        EXPECT_EQ(got, voltest::sector_pattern(7));
      }
      EXPECT_EQ(kvr::flush_disc_images(), 0);
      EXPECT_EQ(kvr::held_lock_count(), 0);
      EXPECT_EQ(voltest::files_in(images_.path()).size(), 1u);
      std::remove(path.c_str());
    }
  }
}

}  // namespace
