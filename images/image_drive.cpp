#include "images/image_drive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "images/bios_disc.h"

namespace kvr {

namespace {

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool is_permission_error(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// A file put in the image's place while this run had the image locked: it
// belongs to whoever put it there.
constexpr char REPLACED_TEXT[] =
    "was replaced by another file while this run used it; the file now there was left as it is.";

}  // namespace

void ImageDrive::forget() {
  file_.release();
  watch_.stop();
  taken_up_ = false;
  exists_ = false;
  write_protected_ = false;
  state_ = State::blank;
  format_.reset();
  row_ = nullptr;
  failure_ = 0;
  rewriting_ = false;
  own_writes_unseen_ = false;
  reported_.clear();
  unreported_.clear();
}

void ImageDrive::lock_taken(const std::string& path, bool on_file, dev_t device, ino_t inode) {
  lock_path_ = path;
  lock_on_file_ = on_file;
  lock_device_ = device;
  lock_inode_ = inode;
  // An image taken up already hears of it now; another one when the drive
  // takes it up (after it has finished with the one it has).
  if (taken_up_ && file_.path() == path) apply_lock();
}

void ImageDrive::lock_given_back() {
  lock_path_.clear();
  file_.expect_anything();
}

void ImageDrive::apply_lock() {
  if (lock_path_.empty() || lock_path_ != file_.path()) {
    file_.expect_anything();
  } else if (lock_on_file_) {
    file_.expect_file(lock_device_, lock_inode_);
  } else {
    file_.expect_no_file();
  }
}

// Once for each problem, not on every call.
void ImageDrive::report(const std::string& text) {
  if (text == reported_) return;
  reported_ = text;
  disc_reports().image_problem(file_.path(), text);
}

// Said only when the caller gives up: a failure that a further try mends is
// no failure of the operation.
int ImageDrive::host_failure(const char* what, int error) {
  watch_.forget();  // the file is taken in afresh at the next call
  unreported_ = error == ESTALE ? std::string(REPLACED_TEXT)
                                : std::string("could not be ") + what + ": " + std::strerror(error) + ".";
  return BIOS_CONTROLLER_FAILURE;
}

// The file holds the changes, but they may not last: said as a failure of
// the operation, which tells the user what it changed.
int ImageDrive::not_durable(int error) {
  watch_.forget();
  unreported_ = std::string("could not be made durable: ") + std::strerror(error) + ".";
  return BIOS_NOT_DURABLE;
}

void ImageDrive::report_failure() {
  if (unreported_.empty()) return;
  report(unreported_);
  unreported_.clear();
}

bool ImageDrive::begin_rewrite(const std::string& path) {
  refresh(path);
  rewriting_ = true;
  if (state_ != State::loaded || write_protected_ || file_.written()) return true;
  const int error = format_->begin_rewrite(*this);
  if (error == 0) return true;
  rewriting_ = false;
  host_failure("read", error);
  report_failure();
  return false;
}

void ImageDrive::give_up_rewrite() {
  if (!rewriting_) return;
  rewriting_ = false;
  if (!holds_changes()) return;
  format_->drop_changes();
  watch_.forget();  // the model holds what never reached the file
}

// A drive given another image finishes with the one it had first; new files
// that a killed program left beside the new one go.
void ImageDrive::take_up(const std::string& path) {
  int failure = taken_up_ ? flush() : failure_;
  forget();
  failure_ = failure;
  file_.bind(path);
  apply_lock();
  taken_up_ = true;
  file_.sweep_leftovers();
}

void ImageDrive::refresh(const std::string& path) {
  if (!taken_up_ || path != file_.path()) take_up(path);
  // Until the flush point the model is the disc: the file is not looked at.
  if (holds_changes()) return;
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
  if (!kept && !file_.is_expected(st)) {
    // The path names a file this run did not lock.
    watch_.forget();
    let_kept_go();
    own_writes_unseen_ = false;
    state_ = State::unusable;
    report(REPLACED_TEXT);
    return;
  }
  if (own_writes_unseen_) {
    own_writes_unseen_ = false;
    if (kept && watch_.own_changes_seen(st, static_cast<off_t>(size_in_place()))) return;
  }
  const bool holds_contents = state_ != State::loaded || format_->holds_contents();
  if (watch_.unchanged(st, holds_contents)) return;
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
  // A file whose first bytes cannot be read is of no known kind: taken for a
  // raw image, an ImageDisk file would be written over sector by sector.
  std::uint8_t magic[16] = {};
  std::size_t magic_bytes = image_magic_bytes();
  // A file shorter than that is told by the bytes it has.
  if (static_cast<std::uint64_t>(size) < magic_bytes) magic_bytes = static_cast<std::size_t>(size);
  if (magic_bytes > sizeof magic) magic_bytes = sizeof magic;
  if (magic_bytes > 0 && !file_.read(magic, magic_bytes, 0)) {
    const int error = errno;
    file_.drop_kept();
    state_ = State::unusable;
    watch_.forget();
    report(std::string("cannot be used: ") + (error ? std::strerror(error) : "it changed while it was read") + ".");
    return;
  }
  row_ = &image_format_of(magic, magic_bytes);
  format_ = row_->make();
  FormatLoad loaded = format_->load(*this, static_cast<std::uint64_t>(size));
  if (!loaded.problem.empty()) {
    state_ = State::unusable;
    if (loaded.look_again) watch_.forget();
    report(loaded.problem);
    return;
  }
  state_ = State::loaded;
  reported_.clear();
}

int ImageDrive::read_in_place(std::uint64_t offset, std::uint8_t* buffer, std::size_t bytes) {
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

// The file's new times are taken at the next look at it, not after every
// write.
int ImageDrive::write_in_place(std::uint64_t offset, const std::uint8_t* data, std::size_t bytes) {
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

bool ImageDrive::read_all(std::vector<std::uint8_t>& bytes, int* error) {
  bool read_ok = file_.open_kept(false) == 0 && file_.read(bytes.data(), bytes.size(), 0);
  *error = read_ok ? 0 : errno;
  file_.drop_kept();
  return read_ok;
}

// The kept file let go before the image is taken in again: what was written
// through it is made durable first, and a failure waits for the flush.
void ImageDrive::let_kept_go() {
  if (!file_.written()) {
    file_.drop_kept();
    return;
  }
  own_writes_unseen_ = false;
  if (!file_.finish_kept() && failure_ == 0) {
    failure_ = file_.changed_not_durable() ? not_durable(errno) : host_failure("written", errno);
  }
}

// The kept file's times after the drive's own writes, before it lets the
// file go: the next operation finds the file as this one left it.
void ImageDrive::settle_own_writes() {
  if (!own_writes_unseen_ || !file_.is_open()) return;
  own_writes_unseen_ = false;
  struct stat st;
  if (file_.stat_kept(&st) != 0 || !watch_.own_changes_seen(st, static_cast<off_t>(size_in_place()))) {
    watch_.forget();
  }
}

int ImageDrive::write_whole(const std::vector<std::uint8_t>& bytes) {
  mode_t mode = exists_ ? (watch_.mode() & 07777) : new_file_mode();
  if (!file_.replace(bytes, mode)) {
    const int error = errno;
    if (!file_.changed_not_durable()) return host_failure("written", error);
    exists_ = true;
    return not_durable(error);
  }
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
  if (holds_changes() || !file_.written()) return BIOS_OK;
  settle_own_writes();
  if (file_.finish_kept()) return BIOS_OK;
  const int status = host_failure("written", errno);
  report_failure();
  return status;
}

int ImageDrive::flush() {
  int status = BIOS_OK;
  settle_own_writes();
  if (!file_.finish_kept()) status = file_.changed_not_durable() ? not_durable(errno) : host_failure("written", errno);
  if (format_ != nullptr) {
    int whole = format_->write_out(*this);
    if (status == BIOS_OK) status = whole;
  }
  rewriting_ = false;
  if (status != BIOS_OK) {
    watch_.forget();  // the model holds what the file lacks
    report_failure();  // nothing tries again
  }
  int result = failure_ != 0 ? failure_ : status;
  failure_ = 0;
  return result;
}

// What the disc answers before its format is asked: BIOS_OK when the format
// may read it.
int ImageDrive::ready_to_read(const std::string& path) {
  unreported_.clear();
  refresh(path);
  switch (state_) {
    case State::blank:
      return BIOS_SECTOR_NOT_FOUND;
    case State::unusable:
      return BIOS_DATA_ERROR;
    case State::loaded:
      break;
  }
  return BIOS_OK;
}

bool ImageDrive::may_write(const std::string& path, std::string* notice) {
  refresh(path);
  if (state_ != State::loaded || !row_->read_only) return true;
  *notice = read_only_notice(*row_, path);
  return false;
}

bool ImageDrive::read_disc(const std::string& path, DiscImage* disc, std::string* why) {
  int status = ready_to_read(path);
  if (status == BIOS_SECTOR_NOT_FOUND) *why = "it holds no disc";
  if (status != BIOS_OK) return false;
  if (format_->read_disc(*this, disc)) return true;
  report_late(BIOS_DATA_ERROR);
  report_failure();
  if (why->empty()) *why = std::string("its ") + row_->name + " image cannot be read whole";
  return false;
}

// A file of a read-only format is written by none: its own format refuses,
// and no other format is made over it.
int ImageDrive::ready_to_write(const std::string& path) {
  unreported_.clear();
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;
  if (state_ == State::loaded && row_->read_only) {
    report(read_only_notice(*row_, path));
    return BIOS_WRITE_PROTECTED;
  }
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  if (state_ != State::loaded) return BIOS_SECTOR_NOT_FOUND;
  return BIOS_OK;
}

int ImageDrive::read(const std::string& path, int head, int cylinder, int sector_id, int size_code,
                     std::uint8_t* buffer) {
  int status = ready_to_read(path);
  if (status != BIOS_OK) return status;
  return report_late(format_->read(*this, head, cylinder, sector_id, size_code, buffer));
}

// A problem the format met in the file after taking it in, said once.
int ImageDrive::report_late(int status) {
  if (status != BIOS_OK) {
    const std::string problem = format_->problem();
    if (!problem.empty()) report(problem);
  }
  return status;
}

int ImageDrive::write(const std::string& path, int head, int cylinder, int sector_id, int size_code,
                      const std::uint8_t* data) {
  int status = ready_to_write(path);
  return status != BIOS_OK ? status : format_->write(*this, head, cylinder, sector_id, size_code, data);
}

int ImageDrive::read_runs(const std::string& path, const TrackRun* runs, int count, int size_code,
                          std::uint8_t* buffer) {
  int status = ready_to_read(path);
  return status != BIOS_OK ? status : report_late(format_->read_runs(*this, runs, count, size_code, buffer));
}

int ImageDrive::write_runs(const std::string& path, const TrackRun* runs, int count, int size_code,
                           const std::uint8_t* data) {
  int status = ready_to_write(path);
  return status != BIOS_OK ? status : format_->write_runs(*this, runs, count, size_code, data);
}

int ImageDrive::format(const std::string& path, int head, int cylinder, int count, const std::uint8_t* fields,
                       std::uint8_t fill) {
  unreported_.clear();
  refresh(path);
  if (state_ == State::unusable) return BIOS_DATA_ERROR;  // a damaged image is left for the user to rescue
  if (state_ == State::loaded && row_->read_only) {
    report(read_only_notice(*row_, path));
    return BIOS_WRITE_PROTECTED;
  }
  if (write_protected_) return BIOS_WRITE_PROTECTED;
  const bool blank = state_ == State::blank;
  // Formatting a blank disc makes the image; its name tells which format.
  if (blank) {
    row_ = &image_format_for_name(file_.path());
    format_ = row_->make();
  }
  bool formatted = false;
  int status = format_->format(*this, blank, head, cylinder, count, fields, fill, &formatted);
  if (formatted) state_ = State::loaded;
  return status;
}

}  // namespace kvr
