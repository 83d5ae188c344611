// Advisory locks that serialise runs on one KVR directory or one disc image.
//
// A lock is the kernel's flock on a descriptor of its own, taken on the place
// itself (the directory, the image file), which stays where it is while the
// files in it are replaced: a run that dies leaves nothing stuck, the kernel
// drops its locks. A file swapped in under the path while a run waited is
// noticed (device and inode of the path against the descriptor) and locked
// anew, so that a lock always stands on what the path names now.
//
// Within one process the locks on one place are counted: a second lock in the
// same or a weaker mode is granted at once, an exclusive lock over a shared one
// converts it (and can meet another run's shared lock). Each take counts as
// FileCall::lock and meets the faults injected for it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace kvr {

enum class LockMode { shared, exclusive };

enum class LockTry {
  taken,   // the lock is held
  busy,    // another run holds a lock that conflicts
  failed,  // the place cannot be opened or locked (error tells why)
};

class HostLock {
 public:
  HostLock() = default;
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;
  HostLock(HostLock&& other) noexcept;
  HostLock& operator=(HostLock&& other) noexcept;
  ~HostLock();

  bool held() const { return slot_ >= 0; }
  LockMode mode() const { return mode_; }
  // The device and inode of the place locked: false when no lock is held.
  bool place(dev_t* device, ino_t* inode) const;
  // Gives the lock back (a no-op when none is held).
  void release();

 private:
  friend LockTry try_lock_host_path(const std::string&, LockMode, HostLock&, int*);
  int slot_ = -1;
  LockMode mode_ = LockMode::shared;
};

// Tries once, without waiting, to lock a host directory or file. out must not
// hold a lock yet. error (when given) gets the errno of a failure. A path that
// does not exist fails with ENOENT.
[[nodiscard]] LockTry try_lock_host_path(const std::string& host_path, LockMode mode, HostLock& out, int* error = nullptr);

// As try_lock_host_path, but a busy place is tried again every 50 ms until
// lock_wait_ms() have passed; on_busy (when set) is called once, when the
// place has stayed busy for a quarter of a second (or when the wait ends
// sooner without the lock), so that the user hears why the run waits and a
// brief hold by another run passes unremarked.
[[nodiscard]] LockTry lock_host_path(const std::string& host_path, LockMode mode, HostLock& out,
                       const std::function<void()>& on_busy, int* error = nullptr);

// How long lock_host_path waits for a busy place (tests shorten it).
int lock_wait_ms();
void set_lock_wait_ms(int ms);  // < 0: the default, 5000
// Locks this process holds (tests check that an operation gave its locks back).
int held_lock_count();

}  // namespace kvr
