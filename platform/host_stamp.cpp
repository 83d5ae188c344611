// Stamps of host files for readers that keep what they read and must notice
// when the file changes beside them.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host.h"

namespace kvr {

// Returns 0, or the errno of stat with out left untouched. Symbolic links are followed, so the
// stamp is the target's.
int host_stamp(const std::string& host_path, HostStamp& out) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return errno;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = st.st_size;
  // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return 0;
}

// Wall-clock time on the same epoch as the stamps' times, so it can step backwards when the clock
// is set.
std::int64_t host_time_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

MountPointState mount_point_state(const std::string& host_path) {
  struct stat st {};
  // ENOTCONN is what stat reports for a FUSE mount whose server has died; every other error, even
  // a denied permission, counts as missing.
  if (::stat(host_path.c_str(), &st) != 0) return errno == ENOTCONN ? MountPointState::dead : MountPointState::missing;
  if (!S_ISDIR(st.st_mode)) return MountPointState::not_directory;
  DIR* dir = ::opendir(host_path.c_str());
  if (dir == nullptr) return MountPointState::missing;
  bool empty = true;
  while (const struct dirent* d = ::readdir(dir)) {
    // One name besides these two settles the answer, so a large directory is not read through.
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty ? MountPointState::usable : MountPointState::not_empty;
}

}  // namespace kvr
