#include "volume/image_drive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "console/pc_console.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/bios_disc.h"

namespace kvr {

namespace {

// No floppy disc comes near this; a bigger file is not read into memory.
inline constexpr off_t MAX_IMD_BYTES = 64L * 1024 * 1024;
// More runs than any one transfer of the sector layer brings.
inline constexpr int MAX_RUNS = 16;

bool name_ends_in_imd(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".imd") == 0;
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool is_permission_error(int error) { return error == EACCES || error == EROFS || error == EPERM; }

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

void ImageDrive::forget() {
  file_.release();
  watch_.stop();
  taken_up_ = false;
  exists_ = false;
  write_protected_ = false;
  state_ = State::blank;
  raw_ = RawImage();
  imd_ = ImdImage();
  imd_changed_ = false;
  raw_in_memory_ = false;
  raw_bytes_ = std::vector<std::uint8_t>();
  failure_ = 0;
  rewriting_ = false;
  own_writes_unseen_ = false;
  reported_.clear();
  unreported_.clear();
}

// Once for each problem, not on every call. Only the command line has a
// standard error stream of its own; in the menu the text would land on the
// full-screen display, and the feature's own message says that the disc failed.
void ImageDrive::report(const std::string& text) {
  if (text == reported_) return;
  reported_ = text;
  if (!cmd_mode) return;
  std::string line = "Disc image " + file_.path() + " " + text + "\n";
  output_streams().write_err(line.c_str(), line.size());
}

// Said only when the caller gives up: a failure that a further try mends is
// no failure of the operation.
int ImageDrive::host_failure(const char* what, int error) {
  watch_.forget();  // the file is taken in afresh at the next call
  unreported_ = std::string("could not be ") + what + ": " + std::strerror(error) + ".";
  return BIOS_CONTROLLER_FAILURE;
}

void ImageDrive::report_failure() {
  if (unreported_.empty()) return;
  report(unreported_);
  unreported_.clear();
}

bool ImageDrive::begin_rewrite(const std::string& path) {
  refresh(path);
  rewriting_ = true;
  if (state_ != State::raw || raw_in_memory_ || write_protected_ || file_.written()) return true;
  const std::uint64_t size = raw_.size();
  // Far beyond any floppy disc: its sectors are written where they stand.
  if (size > static_cast<std::uint64_t>(MAX_IMD_BYTES)) return true;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (file_.open_kept(false) != 0 || !file_.read(bytes.data(), bytes.size(), 0)) {
    const int error = errno;
    file_.drop_kept();
    rewriting_ = false;
    host_failure("read", error != 0 ? error : EIO);
    report_failure();
    return false;
  }
  file_.drop_kept();
  raw_bytes_ = std::move(bytes);
  raw_in_memory_ = true;
  return true;
}

void ImageDrive::give_up_rewrite() {
  if (!rewriting_) return;
  rewriting_ = false;
  if (!imd_changed_ && !raw_in_memory_) return;
  imd_changed_ = false;
  raw_in_memory_ = false;
  raw_bytes_ = std::vector<std::uint8_t>();
  watch_.forget();  // the model holds what never reached the file
}

// A drive given another image finishes with the one it had first; new files
// that a killed program left beside the new one go.
void ImageDrive::take_up(const std::string& path) {
  int failure = taken_up_ ? flush() : failure_;
  forget();
  failure_ = failure;
  file_.bind(path);
  taken_up_ = true;
  file_.sweep_leftovers();
}

void ImageDrive::refresh(const std::string& path) {
  if (!taken_up_ || path != file_.path()) take_up(path);
  // Until the flush point the model is the disc: the file is not looked at.
  if (imd_changed_ || raw_in_memory_) return;
  struct stat st;
  // While the file is kept open for the operation, its descriptor tells.
  const bool kept = file_.is_open();
  if ((kept ? file_.stat_kept(&st) : file_.stat(&st)) != 0) {
    int error = errno;
    watch_.forget();
    let_kept_go();
    own_writes_unseen_ = false;
    exists_ = false;
    write_protected_ = false;
    if (error == ENOENT || error == ENOTDIR) {
      state_ = State::blank;  // an unformatted disc: the file is made by formatting it
    } else {
      state_ = State::unusable;
      report(std::string("cannot be used: ") + std::strerror(error) + ".");
    }
    return;
  }
  if (own_writes_unseen_) {
    own_writes_unseen_ = false;
    if (kept && watch_.own_changes_seen(st, static_cast<off_t>(raw_.size()))) return;
  }
  if (watch_.unchanged(st, state_ != State::raw)) return;
  let_kept_go();  // it may reach the file as it was
  exists_ = true;
  watch_.taken_in(file_.path(), st);
  // The write-protect tab: no write permission at all. Checked here because the
  // program may run as root, where the kernel would allow the write.
  write_protected_ = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (!S_ISREG(st.st_mode)) {
    state_ = State::unusable;
    report("cannot be used: it is not a regular file.");
    return;
  }
  load_file(st);
}

void ImageDrive::load_file(const struct stat& st) {
  off_t size = st.st_size;
  if (size == 0) {
    state_ = State::blank;
    return;
  }
  if (file_.open_kept(false) != 0) {
    state_ = State::unusable;
    watch_.forget();
    report(std::string("cannot be used: ") + std::strerror(errno) + ".");
    return;
  }
  std::uint8_t magic[4] = {};
  // A file whose first bytes cannot be read is of no known kind: taken for a
  // raw image, an ImageDisk file would be written over sector by sector.
  if (size >= 4 && !file_.read(magic, 4, 0)) {
    const int error = errno;
    file_.drop_kept();
    state_ = State::unusable;
    watch_.forget();
    report(std::string("cannot be used: ") + (error ? std::strerror(error) : "it changed while it was read") + ".");
    return;
  }
  bool imd = size >= 4 && std::memcmp(magic, "IMD ", 4) == 0;
  if (!imd) {
    // A raw image stays open for the operation; its sectors are read as needed.
    raw_.load(static_cast<std::uint64_t>(size));
    state_ = State::raw;
    reported_.clear();
    return;
  }
  if (size > MAX_IMD_BYTES) {
    file_.drop_kept();
    state_ = State::unusable;
    report("cannot be used: it is far too large for a floppy disc image.");
    return;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  bool read_ok = file_.read(bytes.data(), bytes.size(), 0);
  int error = errno;
  file_.drop_kept();  // the model holds all of it
  if (!read_ok) {
    state_ = State::unusable;
    watch_.forget();
    report(std::string("cannot be used: ") + (error ? std::strerror(error) : "it changed while it was read") + ".");
    return;
  }
  std::string reason = imd_.load(bytes);
  if (!reason.empty()) {
    state_ = State::unusable;
    report("is not a sound ImageDisk image: " + reason + ".");
    return;
  }
  state_ = State::imd;
  reported_.clear();
}

int ImageDrive::raw_read(std::uint64_t offset, std::uint8_t* buffer, std::size_t bytes) {
  if (raw_in_memory_) {
    std::memcpy(buffer, raw_bytes_.data() + offset, bytes);
    return BIOS_OK;
  }
  if (file_.open_kept(false) != 0) return host_failure("read", errno);
  if (!file_.read(buffer, bytes, offset)) {
    if (errno == 0) {
      watch_.forget();  // the file was cut short under us: the sector is not there
      return BIOS_SECTOR_NOT_FOUND;
    }
    return host_failure("read", errno);
  }
  return BIOS_OK;
}

// A raw image made anew takes the bytes in memory; an existing one in place.
// The file's new times are taken at the next look at it, not after every
// write.
int ImageDrive::raw_write(std::uint64_t offset, const std::uint8_t* data, std::size_t bytes) {
  if (raw_in_memory_) {
    if (offset + bytes > raw_bytes_.size()) raw_bytes_.resize(offset + bytes);
    std::memcpy(raw_bytes_.data() + offset, data, bytes);
    return BIOS_OK;
  }
  if (file_.open_kept(true) != 0) {
    if (is_permission_error(errno)) {
      watch_.forget();
      return BIOS_WRITE_PROTECTED;
    }
    return host_failure("written", errno);
  }
  own_writes_unseen_ = true;
  if (!file_.write(data, bytes, offset)) return host_failure("written", errno);
  return BIOS_OK;
}

int ImageDrive::raw_patch(const ImageEdit& edit) {
  int status = raw_write(edit.offset, edit.bytes.data(), edit.bytes.size());
  if (status == BIOS_OK) raw_.commit(edit);
  return status;
}

// The kept file let go before the image is taken in again: what was written
// through it is made durable first, and a failure waits for the flush.
void ImageDrive::let_kept_go() {
  if (!file_.written()) {
    file_.drop_kept();
    return;
  }
  own_writes_unseen_ = false;
  if (!file_.finish_kept() && failure_ == 0) failure_ = host_failure("written", errno);
}

// The kept file's times after the drive's own writes, before it lets the
// file go: the next operation finds the file as this one left it.
void ImageDrive::settle_own_writes() {
  if (!own_writes_unseen_ || !file_.is_open()) return;
  own_writes_unseen_ = false;
  struct stat st;
  if (file_.stat_kept(&st) != 0 || !watch_.own_changes_seen(st, static_cast<off_t>(raw_.size()))) watch_.forget();
}

int ImageDrive::locate_run(const TrackRun& run, int size_code, std::uint64_t* offset) const {
  if (run.count < 1 || run.count > 16) return BIOS_BAD_COMMAND;
  std::uint64_t last = 0;
  int status = raw_.locate(run.head, run.cylinder, run.first_id, size_code, offset);
  if (status == BIOS_OK) status = raw_.locate(run.head, run.cylinder, run.first_id + run.count - 1, size_code, &last);
  return status;
}

int ImageDrive::write_whole(const std::vector<std::uint8_t>& bytes) {
  mode_t mode = exists_ ? (watch_.mode() & 07777) : new_file_mode();
  if (!file_.replace(bytes, mode)) return host_failure("written", errno);
  exists_ = true;
  struct stat st;
  if (file_.stat(&st) == 0) {
    watch_.own_new_file(st);
  } else {
    watch_.forget();
  }
  return BIOS_OK;
}

int ImageDrive::commit() {
  if (imd_changed_ || raw_in_memory_ || !file_.written()) return BIOS_OK;
  settle_own_writes();
  if (file_.finish_kept()) return BIOS_OK;
  const int status = host_failure("written", errno);
  report_failure();
  return status;
}

int ImageDrive::flush() {
  int status = BIOS_OK;
  settle_own_writes();
  if (!file_.finish_kept()) status = host_failure("written", errno);
  if (imd_changed_) {
    int whole = write_whole(imd_.serialize());
    if (status == BIOS_OK) status = whole;
  } else if (raw_in_memory_) {
    int whole = write_whole(raw_bytes_);
    if (status == BIOS_OK) status = whole;
  }
  imd_changed_ = false;
  raw_in_memory_ = false;
  rewriting_ = false;
  raw_bytes_ = std::vector<std::uint8_t>();
  if (status != BIOS_OK) {
    watch_.forget();  // the model holds what the file lacks
    report_failure();  // nothing tries again
  }
  int result = failure_ != 0 ? failure_ : status;
  failure_ = 0;
  return result;
}

int ImageDrive::read(const std::string& path, int head, int cylinder, int sector_id, int size_code,
                     std::uint8_t* buffer) {
  unreported_.clear();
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
  return raw_read(offset, buffer, 256);
}

int ImageDrive::write(const std::string& path, int head, int cylinder, int sector_id, int size_code,
                      const std::uint8_t* data) {
  unreported_.clear();
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  ImageEdit edit;
  if (state_ == State::imd) {
    int status = imd_.plan_write(head, cylinder, sector_id, size_code, data, &edit);
    if (status != BIOS_OK) return status;
    imd_.commit(edit);
    imd_changed_ = true;
    return BIOS_OK;
  }
  if (state_ != State::raw) return BIOS_SECTOR_NOT_FOUND;
  std::uint64_t offset = 0;
  int status = raw_.locate(head, cylinder, sector_id, size_code, &offset);
  if (status != BIOS_OK) return status;
  edit.kind = ImageEdit::patch;
  edit.offset = offset;
  edit.bytes.assign(data, data + 256);
  return raw_patch(edit);
}

int ImageDrive::read_runs(const std::string& path, const TrackRun* runs, int count, int size_code,
                          std::uint8_t* buffer) {
  unreported_.clear();
  refresh(path);
  switch (state_) {
    case State::blank:
      return BIOS_SECTOR_NOT_FOUND;
    case State::unusable:
      return BIOS_DATA_ERROR;
    case State::imd:
      for (int r = 0; r < count; ++r) {
        for (int i = 0; i < runs[r].count; ++i, buffer += 256) {
          int status = imd_.read(runs[r].head, runs[r].cylinder, runs[r].first_id + i, size_code, buffer);
          if (status != BIOS_OK) return status;
        }
      }
      return BIOS_OK;
    case State::raw:
      break;
  }
  // Runs that follow one another in the file are read in one piece.
  std::uint64_t start = 0;
  std::size_t length = 0;
  for (int r = 0; r < count; ++r) {
    std::uint64_t offset = 0;
    int status = locate_run(runs[r], size_code, &offset);
    if (status != BIOS_OK) return status;
    if (length != 0 && offset != start + length) {
      status = raw_read(start, buffer, length);
      if (status != BIOS_OK) return status;
      buffer += length;
      length = 0;
    }
    if (length == 0) start = offset;
    length += static_cast<std::size_t>(runs[r].count) * 256;
  }
  return length == 0 ? BIOS_OK : raw_read(start, buffer, length);
}

int ImageDrive::write_runs(const std::string& path, const TrackRun* runs, int count, int size_code,
                           const std::uint8_t* data) {
  unreported_.clear();
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  if (state_ == State::imd) {
    for (int r = 0; r < count; ++r) {
      for (int i = 0; i < runs[r].count; ++i, data += 256) {
        ImageEdit edit;
        int status = imd_.plan_write(runs[r].head, runs[r].cylinder, runs[r].first_id + i, size_code, data, &edit);
        if (status != BIOS_OK) return status;
        imd_.commit(edit);
        imd_changed_ = true;
      }
    }
    return BIOS_OK;
  }
  if (state_ != State::raw) return BIOS_SECTOR_NOT_FOUND;
  // Every run is located before the first byte is written.
  std::uint64_t offsets[MAX_RUNS];
  if (count < 0 || count > MAX_RUNS) return BIOS_BAD_COMMAND;
  for (int r = 0; r < count; ++r) {
    int status = locate_run(runs[r], size_code, &offsets[r]);
    if (status != BIOS_OK) return status;
  }
  std::uint64_t start = 0;
  std::size_t length = 0;
  for (int r = 0; r < count; ++r) {
    if (length != 0 && offsets[r] != start + length) {
      int status = raw_write(start, data, length);
      if (status != BIOS_OK) return status;
      data += length;
      length = 0;
    }
    if (length == 0) start = offsets[r];
    length += static_cast<std::size_t>(runs[r].count) * 256;
  }
  return length == 0 ? BIOS_OK : raw_write(start, data, length);
}

int ImageDrive::format(const std::string& path, int head, int cylinder, int count, const std::uint8_t* fields,
                       std::uint8_t fill) {
  unreported_.clear();
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;  // a damaged image is left for the user to rescue
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  ImageEdit edit;
  bool blank = state_ == State::blank;
  // Formatting a blank disc makes the image; its name tells which kind.
  if (blank && name_ends_in_imd(file_.path())) imd_.start_blank(new_imd_header());
  if (state_ == State::imd || (blank && name_ends_in_imd(file_.path()))) {
    int status = imd_.plan_format(head, cylinder, count, fields, fill, &edit);
    if (status != BIOS_OK) return status;
    std::string reason = imd_.commit(edit);
    if (!reason.empty()) return BIOS_BAD_COMMAND;  // not a track an image can hold
    state_ = State::imd;
    imd_changed_ = true;
    return BIOS_OK;
  }
  if (blank) raw_.load(0);
  int status = raw_.plan_format(blank, head, cylinder, count, fields, fill, &edit);
  // Until something is written a blank disc stays blank.
  if (status != BIOS_OK || edit.kind == ImageEdit::none) return status;
  state_ = State::raw;
  if (edit.kind == ImageEdit::replace || blank) {
    // A new raw image is made in memory and written whole at the flush point.
    raw_in_memory_ = true;
    if (edit.kind == ImageEdit::replace) {
      raw_.commit(edit);
      raw_bytes_ = std::move(edit.bytes);
      return BIOS_OK;
    }
    raw_bytes_.clear();
  }
  return raw_patch(edit);
}

}  // namespace kvr
