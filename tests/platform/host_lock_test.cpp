// Locks between runs: another process's lock (a descriptor of the test's own
// stands for it, as flock locks belong to open descriptions), the counting of
// locks within one process, and a place replaced while a run waits for it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/host.h"
#include "platform/host_lock.h"
#include "support/platform_harness.h"

namespace {

using kvr::HostLock;
using kvr::LockMode;
using kvr::LockTry;

// Both sides of each conflict live in this one process: the kvr calls take locks through HostLock,
// while the tests open descriptors of their own and call flock directly. These bypass the layer's
// counting, so they show what the kernel really holds.
class HostLocks : public kvrtest::PlatformTest {
 protected:
  // A lock held by "another run" on the place.
  int other_run_lock(const std::string& path, int op) {
    // Read-only is enough for flock, and it lets the helper open directories, which cannot be
    // opened for writing.
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // LOCK_NB turns an unexpected conflict into a failed check instead of a hang. The caller owns
    // the descriptor, and closing it ends the lock.
    EXPECT_EQ(::flock(fd, op | LOCK_NB), 0);
    return fd;
  }
};

TEST_F(HostLocks, AnotherRunsLockConflictsByMode) {
  const std::string dir = host("");
  struct Case {
    int other;  // the other run's lock
    LockMode mode;
    LockTry expected;
  } cases[] = {
      {LOCK_SH, LockMode::shared, LockTry::taken},
      {LOCK_SH, LockMode::exclusive, LockTry::busy},
      {LOCK_EX, LockMode::shared, LockTry::busy},
      {LOCK_EX, LockMode::exclusive, LockTry::busy},
  };
  for (const Case& c : cases) {
    int fd = other_run_lock(dir, c.other);
    HostLock lock;
    EXPECT_EQ(kvr::try_lock_host_path(dir, c.mode, lock), c.expected) << c.other << " " << int(c.mode);
    EXPECT_EQ(lock.held(), c.expected == LockTry::taken);
    // Given back before the next try, so that a shared lock kept from the first one cannot help
    // the second.
    lock.release();
    ::close(fd);
    HostLock after;
    EXPECT_EQ(kvr::try_lock_host_path(dir, c.mode, after), LockTry::taken) << "the other run has gone";
  }
  EXPECT_EQ(kvr::held_lock_count(), 0);
}

TEST_F(HostLocks, LocksOfOneProcessAreCountedAndGivenBackInFull) {
  const std::string dir = host("");
  {
    HostLock outer, inner;
    ASSERT_EQ(kvr::try_lock_host_path(dir, LockMode::shared, outer), LockTry::taken);
    // The outer lock is still held here, so the process's own shared lock must not make the
    // exclusive request busy.
    ASSERT_EQ(kvr::try_lock_host_path(dir + "/.", LockMode::exclusive, inner), LockTry::taken)
        << "a second name for the same place converts the process's own lock";
    int fd = ::open(dir.c_str(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0) << "held exclusive now";
    inner.release();
    EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0) << "back to shared once the exclusive holder is gone";
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "and still shared";
    ::close(fd);
    EXPECT_EQ(kvr::held_lock_count(), 1);
  }
  EXPECT_EQ(kvr::held_lock_count(), 0);
  // The count alone would not show that the kernel's lock is gone; an exclusive lock from a
  // separate descriptor does.
  int fd = other_run_lock(dir, LOCK_EX);
  ::close(fd);
}

TEST_F(HostLocks, AWaitEndsWhenTheOtherRunLetsGoOrWhenTheTimeIsUp) {
  const std::string dir = host("");
  kvr::set_lock_wait_ms(150);
  int fd = other_run_lock(dir, LOCK_EX);
  int told = 0;
  HostLock lock;
  // The other lock outlasts the whole 150 ms wait, so the only way out is busy.
  EXPECT_EQ(kvr::lock_host_path(dir, LockMode::shared, lock, [&] { ++told; }), LockTry::busy);
  EXPECT_EQ(told, 1) << "a run that gives up has said why it waited, once";
  ::close(fd);
  // Far above the longest hold of 700 ms, so the waits below end by taking the lock.
  kvr::set_lock_wait_ms(5000);
  // Held a moment: waited out without a word; held longer: told once.
  const struct {
    int hold_ms;
    int told;
  } holds[] = {{60, 0}, {700, 1}};
  for (const auto& h : holds) {
    SCOPED_TRACE(h.hold_ms);
    // A busy machine may let the other run go far later than asked: such a
    // try of the moment's hold proves nothing and is made again.
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      // The previous round leaves the lock taken, and other_run_lock would then fail against it.
      lock.release();
      fd = other_run_lock(dir, LOCK_EX);
      told = 0;
      const auto started = std::chrono::steady_clock::now();
      std::chrono::steady_clock::duration held{};
      std::thread let_go([fd, &h, &held, started] {
        ::usleep(static_cast<useconds_t>(h.hold_ms) * 1000);
        ::close(fd);
        // Read only after the join, so the two threads never touch it at once. Taken after the
        // close, it can overstate the hold but not understate it.
        held = std::chrono::steady_clock::now() - started;
      });
      EXPECT_EQ(kvr::lock_host_path(dir, LockMode::exclusive, lock, [&] { ++told; }), LockTry::taken);
      let_go.join();
      // If the 60 ms hold measures 230 ms, a message may have been due, so the round is repeated.
      // The 700 ms hold is never repeated, as a longer delay still calls for one message.
      if (h.told == 0 && held > std::chrono::milliseconds(200)) continue;
      EXPECT_EQ(told, h.told);
      shown = true;
    }
    EXPECT_TRUE(shown) << "the other run never let go within a moment";
  }
}

TEST_F(HostLocks, AFileReplacedUnderThePathIsLockedAsItStandsNow) {
  const std::string image = host("DISC.IMG");
  const std::string beside = host(".DISC.new");
  std::fclose(std::fopen(image.c_str(), "w"));
  std::fclose(std::fopen(beside.c_str(), "w"));
  int old_fd = other_run_lock(image, LOCK_EX);
  // The rename gives the path a different inode, while old_fd keeps its lock on the old one.
  ASSERT_EQ(::rename(beside.c_str(), image.c_str()), 0);
  HostLock lock;
  EXPECT_EQ(kvr::try_lock_host_path(image, LockMode::exclusive, lock), LockTry::taken)
      << "the old file's lock does not stand on the new one";
  int probe = ::open(image.c_str(), O_RDONLY);
  EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0) << "the lock is on the file the path names now";
  ::close(probe);
  ::close(old_fd);
}

TEST_F(HostLocks, FailuresSayWhy) {
  HostLock lock;
  int error = 0;
  EXPECT_EQ(kvr::try_lock_host_path(host("MISSING"), LockMode::shared, lock, &error), LockTry::failed);
  EXPECT_EQ(error, ENOENT);
  // The 1 counts from the injection: the failed try on the missing path came earlier, yet the next
  // try is the one that fails. Both are in the total of 2 below.
  kvr::inject_file_fault({kvr::FileCall::lock, 1, kvr::FileFault::fail});
  EXPECT_EQ(kvr::try_lock_host_path(host(""), LockMode::shared, lock, &error), LockTry::failed);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::lock), 2);
  EXPECT_FALSE(lock.held());
}

}  // namespace
