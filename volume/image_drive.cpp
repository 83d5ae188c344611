#include "volume/image_drive.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/pc_console.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/bios_disc.h"

namespace kvr {

namespace {

// No floppy disc comes near this; a bigger file is not read into memory.
inline constexpr off_t MAX_IMD_BYTES = 64L * 1024 * 1024;
// Far more than the tick of any file system's times.
inline constexpr long long SETTLED_NS = 200LL * 1000 * 1000;
// How much of the image's name the new file written beside it carries.
inline constexpr std::size_t MAX_TEMP_STEM = 64;

long long now_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool name_ends_in_imd(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".imd") == 0;
}

bool read_all(int fd, std::uint8_t* into, std::size_t count, off_t at) {
  while (count > 0) {
    ssize_t n = ::pread(fd, into, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;  // the file ends before the sector does
    if (n <= 0) return false;
    into += n;
    count -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* from, std::size_t count, off_t at) {
  while (count > 0) {
    ssize_t n = ::pwrite(fd, from, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    from += n;
    count -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The header line of a new ImageDisk image, with the moment it was made.
std::string new_imd_header() {
  int year, month, day, hour, minute, second, hundredths;
  get_date(&year, &month, &day);
  get_time(&hour, &minute, &second, &hundredths);
  char text[64];
  std::snprintf(text, sizeof text, "IMD 1.18: %02d/%02d/%04d %2d:%02d:%02d\r\n", day % 100, month % 100,
                year % 10000, hour % 100, minute % 100, second % 100);
  return text;
}

}  // namespace

ImageDrive::~ImageDrive() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
}

void ImageDrive::forget() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
  watch_fd_ = -1;
  watching_ = false;
  path_.clear();
  known_ = false;
  exists_ = false;
  write_protected_ = false;
  state_ = State::blank;
  raw_ = RawImage();
  imd_ = ImdImage();
  reported_.clear();
}

// Once for each problem, not on every call. Only the command line has a
// standard error stream of its own; in the menu the text would land on the
// full-screen display, and the feature's own message says that the disc failed.
void ImageDrive::report(const std::string& text) {
  if (text == reported_) return;
  reported_ = text;
  if (!cmd_mode) return;
  std::string line = "Disc image " + path_ + " " + text + "\n";
  output_streams().write_err(line.c_str(), line.size());
}

int ImageDrive::host_failure(const char* what, int error) {
  known_ = false;  // the file is read again at the next call
  report(std::string("could not be ") + what + ": " + std::strerror(error) + ".");
  return BIOS_CONTROLLER_FAILURE;
}

void ImageDrive::take_key_from(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    known_ = false;
    return;
  }
  key_ = FileKey{st.st_dev,        st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                 st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mode};
  known_ = true;
  exists_ = true;
  note_taken_in();
}

void ImageDrive::note_taken_in() {
  long long modified = key_.modified_s * 1000000000LL + key_.modified_ns;
  long long changed = key_.changed_s * 1000000000LL + key_.changed_ns;
  settled_ = now_ns() - std::max(modified, changed) > SETTLED_NS;
}

void ImageDrive::watch_file() {
  if (watch_fd_ < 0) watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watching_ = watch_fd_ >= 0 && ::inotify_add_watch(watch_fd_, path_.c_str(),
                                                    IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) >= 0;
  drain_events();
}

bool ImageDrive::drain_events() {
  if (watch_fd_ < 0) return false;
  bool any = false;
  alignas(struct inotify_event) char events[4096];
  while (::read(watch_fd_, events, sizeof events) > 0) any = true;
  return any;
}

bool ImageDrive::changed_beside() {
  if (watching_) return drain_events();
  // A raw model holds no contents, only the layout (learnt while formatting),
  // so the times serve it as they are.
  return !(settled_ || state_ == State::raw);
}

void ImageDrive::refresh(const std::string& path) {
  if (path != path_) {
    forget();
    path_ = path;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    known_ = false;
    exists_ = false;
    write_protected_ = false;
    if (errno == ENOENT || errno == ENOTDIR) {
      state_ = State::blank;  // an unformatted disc: the file is made by formatting it
    } else {
      state_ = State::unusable;
      report(std::string("cannot be used: ") + std::strerror(errno) + ".");
    }
    return;
  }
  FileKey key{st.st_dev,        st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
              st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mode};
  if (known_ && key == key_ && !changed_beside()) return;
  key_ = key;
  known_ = true;
  exists_ = true;
  note_taken_in();
  watch_file();  // before the contents are read: a later change is then seen
  // The write-protect tab: no write permission at all. Checked here because the
  // program may run as root, where the kernel would allow the write.
  write_protected_ = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (!S_ISREG(st.st_mode)) {
    state_ = State::unusable;
    report("cannot be used: it is not a regular file.");
    return;
  }
  load_file(st.st_size);
}

void ImageDrive::load_file(off_t size) {
  if (size == 0) {
    state_ = State::blank;
    return;
  }
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state_ = State::unusable;
    known_ = false;
    report(std::string("cannot be used: ") + std::strerror(errno) + ".");
    return;
  }
  std::uint8_t magic[4] = {};
  bool imd = size >= 4 && read_all(fd, magic, 4, 0) && std::memcmp(magic, "IMD ", 4) == 0;
  if (!imd) {
    ::close(fd);
    raw_.load(static_cast<std::uint64_t>(size));
    state_ = State::raw;
    reported_.clear();
    return;
  }
  if (size > MAX_IMD_BYTES) {
    ::close(fd);
    state_ = State::unusable;
    report("cannot be used: it is far too large for a floppy disc image.");
    return;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  bool read_ok = read_all(fd, bytes.data(), bytes.size(), 0);
  int error = errno;
  ::close(fd);
  if (!read_ok) {
    state_ = State::unusable;
    known_ = false;
    report(std::string("cannot be used: ") + (error ? std::strerror(error) : "it changed while it was read") + ".");
    return;
  }
  std::string reason = imd_.load(std::move(bytes));
  if (!reason.empty()) {
    state_ = State::unusable;
    report("is not a sound ImageDisk image: " + reason + ".");
    return;
  }
  state_ = State::imd;
  reported_.clear();
}

int ImageDrive::apply_patch(const ImageEdit& edit) {
  int flags = O_WRONLY | O_CLOEXEC | (exists_ ? 0 : O_CREAT);
  int fd = ::open(path_.c_str(), flags, new_file_mode());
  if (fd < 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) {
      known_ = false;
      return BIOS_WRITE_PROTECTED;
    }
    return host_failure("written", errno);
  }
  bool ok = write_all(fd, edit.bytes.data(), edit.bytes.size(), static_cast<off_t>(edit.offset));
  int error = errno;
  if (ok) take_key_from(fd);
  ::close(fd);
  return ok ? BIOS_OK : host_failure("written", error);
}

// The new contents go to a file beside the image, which then takes the image's
// name: a crash leaves the old image or the new one, never a mixture.
int ImageDrive::apply_replace(const ImageEdit& edit) {
  std::string target = path_;
  mode_t mode = new_file_mode();
  if (exists_) {
    char resolved[PATH_MAX];
    if (::realpath(path_.c_str(), resolved) != nullptr) target = resolved;  // a link keeps pointing at the image
    mode = key_.mode & 07777;
  }
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The name beside it must fit a directory entry however long the image's is.
  std::string temp = dir + "/." + base.substr(0, MAX_TEMP_STEM) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return host_failure("written", errno);
  bool ok = write_all(fd, edit.bytes.data(), edit.bytes.size(), 0) && ::fchmod(fd, mode) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(name.data(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(name.data());
    return host_failure("written", error);
  }
  int check = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (check >= 0) {
    take_key_from(check);
    ::close(check);
  } else {
    known_ = false;
  }
  return BIOS_OK;
}

int ImageDrive::apply(ImageEdit& edit) {
  if (edit.kind == ImageEdit::none) return BIOS_OK;
  int status = edit.kind == ImageEdit::patch ? apply_patch(edit) : apply_replace(edit);
  if (status != BIOS_OK) return status;
  // The change is the program's own: a new file is watched afresh.
  if (edit.kind == ImageEdit::replace || !watching_) {
    watch_file();
  } else {
    drain_events();
  }
  if (state_ == State::imd) {
    std::string reason = imd_.commit(edit);
    if (!reason.empty()) {
      state_ = State::unusable;
      report("is not a sound ImageDisk image: " + reason + ".");
      return BIOS_CONTROLLER_FAILURE;
    }
  } else {
    raw_.commit(edit);
  }
  return BIOS_OK;
}

int ImageDrive::read(const std::string& path, int head, int cylinder, int sector_id, int size_code,
                     std::uint8_t* buffer) {
  refresh(path);
  switch (state_) {
    case State::blank:
      return BIOS_SECTOR_NOT_FOUND;
    case State::unusable:
      return BIOS_DATA_ERROR;
    case State::imd:
      return imd_.read(head, cylinder, sector_id, size_code, buffer);
    case State::raw:
      break;
  }
  std::uint64_t offset = 0;
  int status = raw_.locate(head, cylinder, sector_id, size_code, &offset);
  if (status != BIOS_OK) return status;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return host_failure("read", errno);
  bool ok = read_all(fd, buffer, 256, static_cast<off_t>(offset));
  int error = errno;
  ::close(fd);
  if (!ok) {
    if (error == 0) {
      known_ = false;  // the file was cut short under us: the sector is not there
      return BIOS_SECTOR_NOT_FOUND;
    }
    return host_failure("read", error);
  }
  return BIOS_OK;
}

int ImageDrive::write(const std::string& path, int head, int cylinder, int sector_id, int size_code,
                      const std::uint8_t* data) {
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  ImageEdit edit;
  int status = BIOS_SECTOR_NOT_FOUND;
  if (state_ == State::imd) {
    status = imd_.plan_write(head, cylinder, sector_id, size_code, data, &edit);
  } else if (state_ == State::raw) {
    std::uint64_t offset = 0;
    status = raw_.locate(head, cylinder, sector_id, size_code, &offset);
    if (status == BIOS_OK) {
      edit.kind = ImageEdit::patch;
      edit.offset = offset;
      edit.bytes.assign(data, data + 256);
    }
  }
  if (status != BIOS_OK) return status;
  return apply(edit);
}

int ImageDrive::format(const std::string& path, int head, int cylinder, int count, const std::uint8_t* fields,
                       std::uint8_t fill) {
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;  // a damaged image is left for the user to rescue
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  ImageEdit edit;
  int status;
  if (state_ == State::blank) {
    // Formatting makes the image; its name tells which kind.
    if (name_ends_in_imd(path_)) {
      imd_.start_blank(new_imd_header());
      state_ = State::imd;
      status = imd_.plan_format(head, cylinder, count, fields, fill, &edit);
    } else {
      raw_.load(0);
      state_ = State::raw;
      status = raw_.plan_format(true, head, cylinder, count, fields, fill, &edit);
    }
    // Until something is written the disc stays blank.
    if (status != BIOS_OK || edit.kind == ImageEdit::none) {
      state_ = State::blank;
      return status;
    }
  } else if (state_ == State::imd) {
    status = imd_.plan_format(head, cylinder, count, fields, fill, &edit);
  } else {
    status = raw_.plan_format(false, head, cylinder, count, fields, fill, &edit);
  }
  if (status != BIOS_OK) return status;
  return apply(edit);  // a failed change makes the file be read afresh at the next call
}

}  // namespace kvr
