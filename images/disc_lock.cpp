#include "images/disc_lock.h"

#include <sys/stat.h>

#include <cerrno>

#include "images/bios_disc.h"

namespace kvr {

namespace {

// A path made and removed again and again while it is being locked is given up on.
constexpr int TRIES = 8;

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path, int* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  *error = errno;
  return false;
}

}  // namespace

bool DiscLock::take(const std::string& image_path, const std::string& shown, LockMode mode) {
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    int error = 0;
    if (exists(image_path, &error)) {
      HostLock lock;
      if (!disc_reports().lock_place(image_path, shown, mode, lock)) return false;
      lock_ = std::move(lock);
      on_image_ = true;
      return true;
    }
    // Only a missing image is made by formatting; a path that cannot be
    // looked at cannot be read or written either, and the drive says so.
    if (error != ENOENT) return true;
    const std::string dir = directory_of(image_path);
    if (!exists(dir, &error)) return true;  // nothing can be made there
    HostLock lock;
    if (!disc_reports().lock_place(dir, shown, mode, lock)) return false;
    // Made by another run while this one waited: the image is what to lock.
    if (exists(image_path, &error)) continue;
    lock_ = std::move(lock);
    on_image_ = false;
    return true;
  }
  disc_reports().place_busy(shown);
  return false;
}

bool DiscLock::hold(const std::string& image_path, char drive_letter, LockMode mode) {
  if (refused_) return false;
  if (lock_.held() && path_ != image_path) {
    // The drive was given another image: the lock goes with it.
    lock_.release();
    on_image_ = false;
  }
  path_ = image_path;
  if (lock_.held() && (lock_.mode() == LockMode::exclusive || mode == LockMode::shared)) return true;
  const std::string shown = std::string(1, drive_letter) + ":";
  if (!take(image_path, shown, mode)) {
    refused_ = true;
    return false;
  }
  return true;
}

void DiscLock::release() {
  lock_.release();
  on_image_ = false;
  path_.clear();
  refused_ = false;
}

}  // namespace kvr
