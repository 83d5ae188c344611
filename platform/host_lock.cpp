#include "platform/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

constexpr int DEFAULT_WAIT_MS = 5000;
constexpr int RETRY_MS = 50;
// How long a lock may be held by another before the waiting run says so.
constexpr int BUSY_NOTICE_AFTER_MS = 250;
// A path replaced again and again while it is being locked is given up on.
constexpr int REPLACED_RETRIES = 16;

struct Slot {
  int fd = -1;  // -1: a free slot
  dev_t dev = 0;
  ino_t ino = 0;
  int shared = 0;     // holders of each mode in this process
  int exclusive = 0;
};

std::vector<Slot> slots;
int wait_ms = DEFAULT_WAIT_MS;

int find_slot(const struct stat& st) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].fd >= 0 && slots[i].dev == st.st_dev && slots[i].ino == st.st_ino) return static_cast<int>(i);
  }
  return -1;
}

int free_slot() {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].fd < 0) return static_cast<int>(i);
  }
  slots.emplace_back();
  return static_cast<int>(slots.size() - 1);
}

int flock_op(LockMode mode) { return (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB; }

void set_error(int* error, int value) {
  if (error) *error = value;
}

// Opens and locks the place the path names now; fd is the locked descriptor.
LockTry lock_new(const std::string& path, LockMode mode, int& fd, struct stat& st, int* error) {
  for (int attempt = 0; attempt < REPLACED_RETRIES; ++attempt) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      set_error(error, errno);
      return LockTry::failed;
    }
    if (::flock(fd, flock_op(mode)) != 0) {
      int e = errno;
      ::close(fd);
      fd = -1;
      if (e == EWOULDBLOCK) return LockTry::busy;
      set_error(error, e);
      return LockTry::failed;
    }
    struct stat now {};
    if (::fstat(fd, &st) == 0 && ::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      return LockTry::taken;
    }
    // Replaced (or removed) while this run waited: lock what stands there now.
    ::close(fd);
    fd = -1;
  }
  set_error(error, EAGAIN);
  return LockTry::failed;
}

void sleep_ms(int ms) {
  struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

HostLock::HostLock(HostLock&& other) noexcept : slot_(other.slot_), mode_(other.mode_) { other.slot_ = -1; }

HostLock& HostLock::operator=(HostLock&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    mode_ = other.mode_;
    other.slot_ = -1;
  }
  return *this;
}

HostLock::~HostLock() { release(); }

bool HostLock::place(dev_t* device, ino_t* inode) const {
  if (slot_ < 0) return false;
  const Slot& s = slots[static_cast<std::size_t>(slot_)];
  *device = s.dev;
  *inode = s.ino;
  return true;
}

void HostLock::release() {
  if (slot_ < 0) return;
  Slot& s = slots[static_cast<std::size_t>(slot_)];
  slot_ = -1;
  (mode_ == LockMode::exclusive ? s.exclusive : s.shared) -= 1;
  if (s.exclusive == 0 && s.shared == 0) {
    ::close(s.fd);  // closing the descriptor drops the lock
    s = Slot{};
  } else if (s.exclusive == 0 && mode_ == LockMode::exclusive) {
    // Back to shared for the holders still in this process; converting down never waits.
    (void)::flock(s.fd, LOCK_SH | LOCK_NB);
  }
}

LockTry try_lock_host_path(const std::string& host_path, LockMode mode, HostLock& out, int* error) {
  out.release();
  FaultHit hit = take_file_fault(FileCall::lock);
  if (hit.hit) {
    set_error(error, EIO);
    return LockTry::failed;
  }
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) {
    set_error(error, errno);
    return LockTry::failed;
  }
  int index = find_slot(st);
  if (index >= 0) {
    Slot& s = slots[static_cast<std::size_t>(index)];
    if (mode == LockMode::exclusive && s.exclusive == 0) {
      if (::flock(s.fd, flock_op(LockMode::exclusive)) != 0) {
        if (errno == EWOULDBLOCK) return LockTry::busy;
        set_error(error, errno);
        return LockTry::failed;
      }
    }
    (mode == LockMode::exclusive ? s.exclusive : s.shared) += 1;
    out.slot_ = index;
    out.mode_ = mode;
    return LockTry::taken;
  }
  int fd = -1;
  LockTry result = lock_new(host_path, mode, fd, st, error);
  if (result != LockTry::taken) return result;
  // The path may have led to a place this process holds already (a second
  // name for it): join that lock and drop the new descriptor's.
  int same = find_slot(st);
  if (same >= 0) {
    ::close(fd);
    return try_lock_host_path(host_path, mode, out, error);
  }
  index = free_slot();
  Slot& s = slots[static_cast<std::size_t>(index)];
  s.fd = fd;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  (mode == LockMode::exclusive ? s.exclusive : s.shared) = 1;
  out.slot_ = index;
  out.mode_ = mode;
  return LockTry::taken;
}

LockTry lock_host_path(const std::string& host_path, LockMode mode, HostLock& out,
                       const std::function<void()>& on_busy, int* error) {
  LockTry result = try_lock_host_path(host_path, mode, out, error);
  if (result != LockTry::busy) return result;
  // A hold that ends within the grace (a mount's read, a listing) is waited
  // out without a word; a longer one is told once, and always before the
  // wait is given up.
  bool told = false;
  const auto tell = [&] {
    if (!told && on_busy) on_busy();
    told = true;
  };
  for (int waited = 0; waited < wait_ms; waited += RETRY_MS) {
    if (waited >= BUSY_NOTICE_AFTER_MS) tell();
    sleep_ms(RETRY_MS);
    result = try_lock_host_path(host_path, mode, out, error);
    if (result != LockTry::busy) return result;
  }
  tell();
  return LockTry::busy;
}

int lock_wait_ms() { return wait_ms; }

void set_lock_wait_ms(int ms) { wait_ms = ms < 0 ? DEFAULT_WAIT_MS : ms; }

int held_lock_count() {
  int n = 0;
  for (const Slot& s : slots) n += s.shared + s.exclusive;
  return n;
}

}  // namespace kvr
