#include "images/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "images/image_file_io.h"
#include "platform/host_calls.h"

namespace kvr {

namespace {

// How much of the image's name the new file written beside it carries: the
// whole name must fit a directory entry however long the image's is.
inline constexpr std::size_t MAX_TEMP_STEM = 64;
inline constexpr char TEMP_MARK[] = ".kvrutil-";
inline constexpr int TEMP_RANDOM = 6;
inline constexpr int TEMP_TRIES = 100;
inline constexpr char TEMP_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_temp_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string random_suffix() {
  static unsigned long long state = 0;
  if (state == 0) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    state = static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
            (static_cast<unsigned long long>(::getpid()) << 40) ^ 0x9E3779B97F4A7C15ULL;
  }
  std::string out;
  for (int i = 0; i < TEMP_RANDOM; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out.push_back(TEMP_LETTERS[state % (sizeof TEMP_LETTERS - 1)]);
  }
  return out;
}

}  // namespace

ImageFile::~ImageFile() { release(); }

void ImageFile::bind(const std::string& path) {
  release();
  path_ = path;
}

void ImageFile::release() {
  drop_kept();
  if (dir_fd_ >= 0) best_effort(image_file_io().close(dir_fd_));
  dir_fd_ = -1;
  name_.clear();
  path_.clear();
}

void ImageFile::expect_file(dev_t device, ino_t inode) {
  expect_ = Expect::file;
  expected_device_ = device;
  expected_inode_ = inode;
}

void ImageFile::expect_no_file() { expect_ = Expect::nothing; }

void ImageFile::expect_anything() { expect_ = Expect::anything; }

bool ImageFile::is_expected(const struct stat& st) const {
  switch (expect_) {
    case Expect::anything:
      return true;
    case Expect::file:
      return st.st_dev == expected_device_ && st.st_ino == expected_inode_;
    case Expect::nothing:
      return false;
  }
  return false;
}

int ImageFile::path_names_expected() {
  if (expect_ == Expect::anything) return 0;
  struct stat st;
  // A link left dangling names no file: the new image is made where it leads.
  const int flags = expect_ == Expect::nothing ? 0 : AT_SYMLINK_NOFOLLOW;
  const int looked = open_dir() ? image_file_io().stat_at(dir_fd_, name_.c_str(), &st, flags)
                                : image_file_io().stat_at(AT_FDCWD, path_.c_str(), &st, 0);
  const int error = errno;
  if (looked == 0 ? is_expected(st) : expect_ == Expect::nothing && error == ENOENT) return 0;
  if (looked != 0 && expect_ == Expect::file && error != ENOENT) {
    errno = error;  // it cannot be told: the host's reason stands
    return -1;
  }
  errno = ESTALE;
  return -1;
}

int ImageFile::stat(struct stat* st) { return image_file_io().stat_at(AT_FDCWD, path_.c_str(), st, 0); }

// The directory the image's name stands in. A link to the image keeps
// pointing at it: the new image takes the place of the link's target.
bool ImageFile::open_dir() {
  if (dir_fd_ >= 0) return true;
  std::string target = path_;
  char resolved[PATH_MAX];
  if (::realpath(path_.c_str(), resolved) != nullptr) target = resolved;
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  int fd = image_file_io().open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  dir_fd_ = fd;
  name_ = name;
  return true;
}

std::string ImageFile::temp_prefix() const { return "." + name_.substr(0, MAX_TEMP_STEM) + TEMP_MARK; }

bool ImageFile::is_leftover_name(const std::string& name) const {
  std::string prefix = temp_prefix();
  if (name.size() != prefix.size() + TEMP_RANDOM || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!is_temp_letter(name[i])) return false;
  }
  return true;
}

int ImageFile::open_kept(bool writable) {
  if (fd_ >= 0 && (fd_writable_ || !writable)) return 0;
  int fd = -1;
  bool same_file = false;
  if (fd_ >= 0) {
    // The file already open is opened again for writing through its own
    // descriptor: never another file put in its place under the path.
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    fd = image_file_io().open_at(AT_FDCWD, own.c_str(), O_RDWR, 0);
    same_file = fd >= 0;
    if (fd < 0 && errno != ENOENT) return -1;
  }
  if (fd < 0) fd = image_file_io().open_at(AT_FDCWD, path_.c_str(), writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return -1;
  if (!same_file && expect_ != Expect::anything) {
    // Another file renamed over the path since the lock was taken is not
    // the one this run may read or write.
    struct stat st;
    const bool locked = image_file_io().stat_at(fd, nullptr, &st, 0) == 0 && is_expected(st);
    if (!locked) {
      best_effort(image_file_io().close(fd));
      errno = ESTALE;
      return -1;
    }
  }
  if (fd_ >= 0) {
    // The read-only descriptor gives way to a writable one; nothing was
    // written through it.
    best_effort(image_file_io().close(fd_));
  }
  fd_ = fd;
  fd_writable_ = writable;
  return 0;
}

bool ImageFile::read(void* into, std::size_t count, std::uint64_t at) {
  auto* p = static_cast<std::uint8_t*>(into);
  while (count > 0) {
    if (at > static_cast<std::uint64_t>(LLONG_MAX)) {
      errno = 0;
      return false;
    }
    ssize_t n = image_file_io().read_at(fd_, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;  // the file ends before the transfer does
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ImageFile::write(const void* from, std::size_t count, std::uint64_t at) {
  const auto* p = static_cast<const std::uint8_t*>(from);
  written_ = true;
  while (count > 0) {
    ssize_t n = image_file_io().write_at(fd_, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    reached_ = true;
    p += n;
    count -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

int ImageFile::stat_kept(struct stat* st) { return image_file_io().stat_at(fd_, nullptr, st, 0); }

bool ImageFile::finish_kept() {
  changed_not_durable_ = false;
  if (fd_ < 0) return true;
  bool ok = !written_ || image_file_io().sync(fd_) == 0;
  int error = errno;
  // Only a close after writing can tell of data that did not reach the disc.
  if (image_file_io().close(fd_) != 0 && ok && written_) {
    ok = false;
    error = errno;
  }
  const bool was_written = written_;
  const bool reached = reached_;
  fd_ = -1;
  written_ = false;
  reached_ = false;
  if (ok && was_written && path_names_expected() != 0) {
    ok = false;
    error = errno;
  }
  // The writes reached the file: only a file put in its place keeps them off
  // the path.
  changed_not_durable_ = !ok && reached && error != ESTALE;
  errno = error;
  return ok;
}

void ImageFile::drop_kept() {
  if (fd_ >= 0) best_effort(image_file_io().close(fd_));
  fd_ = -1;
  written_ = false;
  reached_ = false;
}

bool ImageFile::replace(const std::vector<std::uint8_t>& bytes, mode_t mode) { return write_beside(bytes, mode, true); }

bool ImageFile::create(const std::vector<std::uint8_t>& bytes, mode_t mode) { return write_beside(bytes, mode, false); }

bool ImageFile::write_beside(const std::vector<std::uint8_t>& bytes, mode_t mode, bool over_old) {
  changed_not_durable_ = false;
  if (!open_dir()) return false;
  ImageFileIo& io = image_file_io();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < TEMP_TRIES && fd < 0; ++attempt) {
    temp = temp_prefix() + random_suffix();
    fd = io.open_at(dir_fd_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // Held while the file is written: a program taking up the image meanwhile
  // leaves the file alone (the lock goes when this program ends, however).
  ::flock(fd, LOCK_EX | LOCK_NB);
  int error = 0;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = io.write_at(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      error = n == 0 ? ENOSPC : errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (ok && io.change_mode(fd, mode) != 0) ok = false, error = errno;
  if (ok && io.sync(fd) != 0) ok = false, error = errno;
  struct stat made {};
  if (ok && io.stat_at(fd, nullptr, &made, 0) != 0) ok = false, error = errno;
  if (io.close(fd) != 0 && ok) ok = false, error = errno;
  // Only the file this run locked is replaced: a file renamed over it
  // meanwhile is another program's, and stays.
  if (ok && path_names_expected() != 0) ok = false, error = errno;
  if (ok) {
    drop_kept();  // the kept descriptor would still reach the old file
    const int renamed = over_old ? io.rename_at(dir_fd_, temp.c_str(), name_.c_str())
                                 : io.rename_new_at(dir_fd_, temp.c_str(), name_.c_str());
    if (renamed != 0) ok = false, error = errno;
  }
  if (!ok) {
    best_effort(io.remove_at(dir_fd_, temp.c_str()));
    errno = error;
    return false;
  }
  if (expect_ != Expect::anything) expect_file(made.st_dev, made.st_ino);
  // The new name must last as well as the new contents.
  if (io.sync(dir_fd_) != 0) {
    changed_not_durable_ = true;
    return false;
  }
  return true;
}

void ImageFile::sweep_leftovers() {
  if (!open_dir()) return;
  ImageFileIo& io = image_file_io();
  std::vector<std::string> names;
  if (!io.list(dir_fd_, &names)) return;
  for (const std::string& name : names) {
    if (!is_leftover_name(name)) continue;
    int fd = io.open_at(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) continue;
    struct stat st;
    // Only a regular file of this user that no running program is writing.
    bool leftover = io.stat_at(fd, nullptr, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (leftover) best_effort(io.remove_at(dir_fd_, name.c_str()));
    best_effort(io.close(fd));
  }
}

int create_image_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool* not_durable) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  ImageFile file;
  file.bind(path);
  file.sweep_leftovers();  // what a killed run left beside the same name
  if (not_durable != nullptr) *not_durable = false;
  if (file.create(bytes, 0666 & ~mask)) return 0;
  const int error = errno != 0 ? errno : EIO;
  if (not_durable != nullptr) *not_durable = file.changed_not_durable();
  return error;
}

}  // namespace kvr
