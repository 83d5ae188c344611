#include "kvrdir/source_entries.h"

#include <cstdio>
#include <cstring>

#include "console/place_lock.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

// A label shorter than this does not hold the directory's start and length.
constexpr int LABEL_MINIMUM_BYTES = 32;
// VTD sector numbers are 16 bits wide.
constexpr std::uint32_t VTD_SECTOR_LIMIT = 0x10000;

// Reads up to count bytes at offset; the bytes read (short only at the end
// of the file), or -1.
int read_at(int fd, long offset, std::uint8_t* buffer, int count) {
  if (dos_seek(fd, offset, DOS_SEEK_SET) != offset) return -1;
  int got = 0;
  while (got < count) {
    int n = dos_read(fd, buffer + got, static_cast<unsigned>(count - got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The same in one read that must bring every byte: -1 otherwise.
int read_whole_at(int fd, long offset, std::uint8_t* buffer, int count) {
  if (dos_seek(fd, offset, DOS_SEEK_SET) != offset) return -1;
  return dos_read(fd, buffer, static_cast<unsigned>(count)) == count ? count : -1;
}

int bcd_value(std::uint8_t bcd) {
  if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9) return -1;
  return 10 * (bcd >> 4) + (bcd & 0x0F);
}

int days_in_month(int year, int month) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

constexpr int BLOCK_BYTES = SOURCE_BLOCK_SECTORS * SECTOR_SIZE;
// Blocks start at a multiple of this many entries (the entries of 16 sectors).
constexpr int NAME_GROUP_ENTRIES = 16 * ENTRIES_PER_SECTOR;
constexpr int NAME_BYTES = SOURCE_BLOCK_SECTORS * ENTRIES_PER_SECTOR * NAME_RECORD_SIZE;

EntrySource::~EntrySource() {
  if (fd_ > 0 && owns_fd_) best_effort(dos_close(fd_));
}

int EntrySource::open_directory(const char* dir_text) {
  const int text = std::snprintf(dir_text_, sizeof dir_text_, "%s", dir_text);
  const int path = std::snprintf(dir_path_, sizeof dir_path_, "%s%s", dir_text, DIR_FILE_NAME);
  if (text < 0 || text >= static_cast<int>(sizeof dir_text_) || path < 0 ||
      path >= static_cast<int>(sizeof dir_path_)) {
    return -1;
  }
  const int fd = open_directory_file(dir_text_, dir_path_, DOS_READ);
  if (fd <= 0) return -1;
  fd_ = fd;
  owns_fd_ = true;
  return attach_directory(fd);
}

int EntrySource::attach_directory(int fd) {
  if (fd_ != fd) owns_fd_ = false;
  fd_ = fd;
  names_wanted_ = true;
  strict_ = false;
  const int got = read_at(fd_, 0, label_, SECTOR_SIZE);
  if (got < LABEL_MINIMUM_BYTES) return -2;
  // Only the first bytes of a label are interpreted; a short one reads as zeros.
  std::memset(label_ + got, 0, static_cast<std::size_t>(SECTOR_SIZE - got));
  dir_start_ = static_cast<std::uint16_t>(get_be32(label_ + LABEL_DIR_START));
  dir_length_ = static_cast<std::uint16_t>(get_be32(label_ + LABEL_DIR_LENGTH));
  take_label();
  return 0;
}

void EntrySource::attach_directory(int fd, std::uint16_t dir_start, std::uint16_t dir_length, bool names) {
  owns_fd_ = false;
  fd_ = fd;
  names_wanted_ = names;
  strict_ = true;
  dir_start_ = dir_start;
  dir_length_ = dir_length;
  take_label();
}

void EntrySource::take_label() {
  // A start and length that add up to more than 16 bits would put the name
  // table onto the label or the directory itself: such a table is not read.
  table_usable_ = static_cast<std::uint32_t>(dir_start_) + dir_length_ < VTD_SECTOR_LIMIT;
  rewind();
}

void EntrySource::rewind() {
  next_sector_ = 0;
  block_entries_ = 0;
  position_ = 0;
  index_ = 0;
  ended_ = false;
}

bool EntrySource::fill_block() {
  if (!block_) {
    block_ = std::make_unique<std::uint8_t[]>(BLOCK_BYTES);
    names_ = std::make_unique<std::uint8_t[]>(NAME_BYTES);
  }
  const std::uint32_t left = dir_length_ - next_sector_;
  int sectors = left < static_cast<std::uint32_t>(SOURCE_BLOCK_SECTORS) ? static_cast<int>(left) : SOURCE_BLOCK_SECTORS;
  const std::uint32_t first = static_cast<std::uint32_t>(dir_start_) + next_sector_;
  const int bytes = strict_ ? read_whole_at(fd_, static_cast<long>(first) * SECTOR_SIZE, block_.get(), sectors * SECTOR_SIZE)
                            : read_at(fd_, static_cast<long>(first) * SECTOR_SIZE, block_.get(), sectors * SECTOR_SIZE);
  if (bytes < 0) return false;
  // A file cut short inside its directory ends the directory there.
  if (bytes < sectors * SECTOR_SIZE) ended_ = true;
  next_sector_ += static_cast<std::uint32_t>(sectors);
  block_entries_ = bytes / ENTRY_SIZE;
  position_ = 0;

  std::memset(names_.get(), 0, NAME_BYTES);
  if (names_wanted_ && table_usable_ && block_entries_ > 0) {
    const long table = static_cast<long>(static_cast<std::uint32_t>(dir_start_) + dir_length_) * SECTOR_SIZE;
    // The records are read up to the group of entries that holds the end
    // marker: those of the groups behind it are never looked at.
    int through = 0;
    while (through < block_entries_ && entry_type(block_.get() + through * ENTRY_SIZE) != TYPE_END) ++through;
    if (through < block_entries_) {
      through = (through / NAME_GROUP_ENTRIES + 1) * NAME_GROUP_ENTRIES;
      if (through > block_entries_) through = block_entries_;
    }
    const int wanted = through * NAME_RECORD_SIZE;
    const long at = table + static_cast<long>(index_) * NAME_RECORD_SIZE;
    const int got = wanted == 0 ? 0 : read_at(fd_, at, names_.get(), wanted);
    if (got < 0) return false;
    // A record cut by the end of the file cannot be trusted: the derived
    // name might be another file's.
    if (got % NAME_RECORD_SIZE != 0) return false;
  }
  return true;
}

SourceRead EntrySource::next(SourceEntry& out) {
  if (position_ == block_entries_) {
    if (ended_ || next_sector_ >= dir_length_) return SourceRead::end;
    if (!fill_block()) return SourceRead::failed;
    if (block_entries_ == 0) return SourceRead::end;
  }
  const std::uint8_t* entry = block_.get() + position_ * ENTRY_SIZE;
  if (entry_type(entry) == TYPE_END) {
    ended_ = true;
    block_entries_ = position_;
    return SourceRead::end;
  }
  out.index = index_;
  std::memcpy(out.entry, entry, ENTRY_SIZE);
  out.name_record = false;
  std::memset(out.dos_name, 0, sizeof out.dos_name);
  std::memcpy(out.record, names_.get() + position_ * NAME_RECORD_SIZE, NAME_RECORD_SIZE);
  if (names_wanted_ && !names_later_) name_file(out);
  ++position_;
  ++index_;
  return SourceRead::entry;
}

void EntrySource::name_file(SourceEntry& e) const {
  make_dos_name(e.entry, e.dos_name);
  char derived[DOS_NAME_SIZE];
  std::memcpy(derived, e.dos_name, sizeof derived);
  apply_name_record(e.dos_name, e.record);
  e.name_record = std::strcmp(derived, e.dos_name) != 0;
}

void DiscUse::add(const std::uint8_t* entry) {
  const std::uint32_t count = get_be32(entry + ENTRY_SECTOR_COUNT);
  const std::uint64_t file_end = static_cast<std::uint64_t>(get_be32(entry + ENTRY_START_SECTOR)) + count;
  // A file of no sectors takes none, wherever its start points.
  if (count == 0) return;
  if (file_end > reach_) reach_ = file_end;
  if (entry_type(entry) != TYPE_PURGED && file_end > end_) end_ = file_end;
}

std::uint32_t DiscUse::capacity(int drive) const { return drive_capacity(drive, reach_); }

bool lock_source_shared(const char* dir_text, int drive, bool disc, HostLock& lock) {
  std::string host_path;
  std::string shown = dir_text;
  if (disc) {
    const DriveMapping& mapping = drive_mapping(drive);
    if (mapping.kind != DriveKind::image) return true;  // a real drive: nothing on the host to lock
    host_path = mapping.host_path;
    shown = std::string(1, static_cast<char>('A' + drive)) + ":";
  } else {
    host_path = host_path_of(dir_text);
    // A place that names nothing is reported when it is opened.
    if (host_path.empty()) return true;
  }
  return lock_place(host_path, shown, LockMode::shared, lock);
}

bool iso_time(const std::uint8_t* stamp, char out[20]) {
  int v[VTD_TIME_SIZE];
  for (int i = 0; i < VTD_TIME_SIZE; ++i) {
    v[i] = bcd_value(stamp[i]);
    if (v[i] < 0) return false;
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[3] > 23 || v[4] > 59 || v[5] > 59) return false;
  const int century = v[0] < 80 ? 20 : 19;
  if (v[2] > days_in_month(century * 100 + v[0], v[1])) return false;
  const int fields[7] = {century, v[0], v[1], v[2], v[3], v[4], v[5]};
  static constexpr char AFTER[7] = {0, '-', '-', 'T', ':', ':', 0};
  int n = 0;
  for (int i = 0; i < 7; ++i) {
    out[n++] = static_cast<char>('0' + fields[i] / 10);
    out[n++] = static_cast<char>('0' + fields[i] % 10);
    if (AFTER[i] != 0) out[n++] = AFTER[i];
  }
  out[n] = '\0';
  return true;
}

}  // namespace kvr
