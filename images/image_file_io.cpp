// The host's file calls for disc images, each counted and open to an injected
// fault before it reaches the host.
#include "images/image_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host_calls.h"

#include "images/image_faults.h"

namespace kvr {

namespace {

// What befalls a call: nothing (ok), a failure with errno set, or a shorter
// transfer (limit).
struct Hit {
  bool failed = false;
  // The default is the largest size_t, so the smaller of count and limit is the caller's own count
  // unless a fault shortened the transfer.
  std::size_t limit = static_cast<std::size_t>(-1);
};

// Comes before the host call in each method, so that the errno a caller sees after a real failure
// is the host's. An injected failure without an error becomes EIO: errno 0 would read as the end
// of the file in ImageFile::read.
Hit take(ImageCall call) {
  Hit hit;
  CallHit taken = take_host_call(call);
  if (taken.failed) {
    hit.failed = true;
    errno = taken.error != 0 ? taken.error : EIO;
  } else if (taken.shortened) {
    hit.limit = taken.count;
  }
  return hit;
}

class HostImageFileIo : public ImageFileIo {
 public:
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    // Making a file is counted apart from opening one, so a test can fail the temporary file of a
    // new image without touching the opens around it.
    if (take((flags & O_CREAT) ? ImageCall::create : ImageCall::open).failed) return -1;
    const int fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 && (flags & O_CREAT)) report_host_effect({.kind = HostEffect::create, .fd = fd, .dir = dir, .name = name});
    return fd;
  }

  int stat_at(int dir, const char* name, struct stat* st, int flags) override {
    if (take(ImageCall::stat).failed) return -1;
    // Without a name, dir is itself the open file to look at, and flags play no part.
    return name == nullptr ? ::fstat(dir, st) : ::fstatat(dir, name, st, flags);
  }

  ssize_t read_at(int fd, void* into, std::size_t count, off_t at) override {
    Hit hit = take(ImageCall::read);
    if (hit.failed) return -1;
    // With count 512 and a limit of 100, 100 bytes are asked for, and the loop in ImageFile::read
    // comes back for the other 412 at an offset 100 further on. A limit of 0 returns 0, which that
    // loop takes for the end of the file.
    return ::pread(fd, into, count < hit.limit ? count : hit.limit, at);
  }

  ssize_t write_at(int fd, const void* from, std::size_t count, off_t at) override {
    Hit hit = take(ImageCall::write);
    if (hit.failed) return -1;
    const ssize_t n = ::pwrite(fd, from, count < hit.limit ? count : hit.limit, at);
    if (n > 0) {
      // Reports n, the bytes the host took, which can be fewer than count.
      report_host_effect({.kind = HostEffect::write, .fd = fd, .at = static_cast<unsigned long long>(at), .bytes = from,
                          .count = static_cast<unsigned long>(n)});
    }
    return n;
  }

  int sync(int fd) override {
    if (take(ImageCall::sync).failed) return -1;
    const int rc = ::fsync(fd);
    if (rc == 0) report_host_effect({.kind = HostEffect::sync_file, .fd = fd});
    return rc;
  }

  int change_mode(int fd, mode_t mode) override {
    if (take(ImageCall::chmod).failed) return -1;
    return ::fchmod(fd, mode);
  }

  int close(int fd) override {
    bool failed = take(ImageCall::close).failed;
    // Kept because the real close below may change errno, and the caller must see the injected
    // error.
    int error = errno;
    int rc = ::close(fd);  // a killed program's files are closed too
    if (failed) {
      errno = error;
      return -1;
    }
    return rc;
  }

  int rename_at(int dir, const char* from, const char* to) override {
    if (take(ImageCall::rename).failed) return -1;
    const int rc = ::renameat(dir, from, dir, to);
    if (rc == 0) report_host_effect({.kind = HostEffect::rename, .dir = dir, .name = from, .to_dir = dir, .to_name = to});
    return rc;
  }

  int rename_new_at(int dir, const char* from, const char* to) override {
    // Shares its kind with rename_at, so the nth rename of a fault counts both.
    if (take(ImageCall::rename).failed) return -1;
    // The check for a taken name and the rename are one step in the host; a taken name fails with
    // EEXIST and leaves both files alone.
    int rc = ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
    if (rc == 0 || errno != EINVAL) return rc;
    // A file system without the flag: a second link fails the same way on a
    // taken name, and the temporary name goes.
    if (::linkat(dir, from, dir, to, 0) != 0) return -1;
    // The image already has its name here, so a failed removal does not fail the call.
    best_effort(::unlinkat(dir, from, 0));
    return 0;
  }

  int remove_at(int dir, const char* name) override {
    if (take(ImageCall::remove).failed) return -1;
    const int rc = ::unlinkat(dir, name, 0);
    if (rc == 0) report_host_effect({.kind = HostEffect::remove, .dir = dir, .name = name});
    return rc;
  }

  bool list(int dir, std::vector<std::string>* names) override {
    if (take(ImageCall::list).failed) return false;
    // closedir closes the descriptor it was given, so the listing gets one of its own and dir
    // stays open for the caller. Opening "." afresh also starts at the first entry, where a
    // duplicate would share dir's position.
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* d = ::fdopendir(copy);
    // A failed fdopendir has not taken over the descriptor, so it is closed by hand.
    if (d == nullptr) {
      ::close(copy);
      return false;
    }
    names->clear();
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
  }
};

}  // namespace

// Never destroyed: the drives let their files go as the program ends, after
// objects made later than they were are gone.
ImageFileIo& image_file_io() {
  static HostImageFileIo& io = *new HostImageFileIo;
  return io;
}

void inject_image_fault(const ImageFault& fault) {
  HostFault::How how = fault.kind == ImageFault::crash            ? HostFault::crash
                       : fault.kind == ImageFault::short_transfer ? HostFault::short_transfer
                                                                  : HostFault::fail;
  // An error left at 0 is passed on as it is; take() turns it into EIO when the fault strikes.
  inject_host_fault(HostFault{fault.call, fault.nth, how, fault.error, fault.count});
}

void clear_image_faults() { clear_host_faults(CallFamily::image); }

long image_call_count(ImageCall call) { return host_call_count(call); }

long image_call_total() {
  long total = 0;
  for (int k = 0; k < host_call_kinds(CallFamily::image); ++k) total += host_call_count(HostCall(CallFamily::image, k));
  return total;
}

void reset_image_call_counts() { reset_host_call_counts(CallFamily::image); }

}  // namespace kvr
