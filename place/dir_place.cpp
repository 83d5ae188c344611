#include "place/dir_place.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "platform/host_calls.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr std::uint32_t HASH_START = 2166136261u;  // FNV-1a
std::uint32_t hash_on(std::uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }

// A label shorter than this does not hold the directory's start and length.
constexpr int LABEL_MINIMUM_BYTES = 32;

std::int32_t end_sector(const std::uint8_t* entry) {
  return static_cast<std::int32_t>(get_be32(entry + ENTRY_START_SECTOR) + get_be32(entry + ENTRY_SECTOR_COUNT));
}

}  // namespace

void place_upper_name(const char* name, char out[DOS_NAME_SIZE]) {
  std::size_t n = 0;
  for (; n + 1 < DOS_NAME_SIZE && name[n] != '\0'; ++n) out[n] = upper_ascii(name[n]);
  out[n] = '\0';
}

void place_entry_file(const std::uint8_t* entry, const std::uint8_t* record, char out[DOS_NAME_SIZE]) {
  std::memset(out, 0, DOS_NAME_SIZE);
  make_dos_name(entry, out);
  apply_name_record(out, record);
}

std::uint32_t dos_text_hash(const char* text, std::size_t count) {
  std::uint32_t h = HASH_START;
  for (std::size_t i = 0; i < count && text[i] != '\0'; ++i) h = hash_on(h, text[i]);
  return h;
}

std::uint32_t name_field_hash(const std::uint8_t* name) {
  std::uint32_t h = HASH_START;
  for (int i = 0; i < ENTRY_FILE_NAME_LENGTH; ++i) h = hash_on(h, static_cast<char>(name[i]));
  return h;
}

std::uint32_t derived_beginning_hash(const std::uint8_t* entry) {
  const std::uint8_t* name = entry + ENTRY_FILE_NAME;
  int length = ENTRY_FILE_NAME_LENGTH;
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length == 0) return hash_on(HASH_START, '_');
  std::uint32_t h = HASH_START;
  for (int i = 0; i < length && i < 8; ++i) h = hash_on(h, dos_name_char(name[i]));
  if (length > 8) h = hash_on(hash_on(h, '.'), dos_name_char(name[8]));
  return h;
}

void DirectoryPlace::Survey::add(const std::uint8_t* entry, int index) {
  if (entry_type(entry) == TYPE_PURGED) return;
  live.push_back(LiveMark{index, name_field_hash(entry + ENTRY_FILE_NAME), derived_beginning_hash(entry), end_sector(entry)});
  last_live = index;
  best_end = std::max(best_end, end_sector(entry));  // signed, as the fields were always compared
}

void DirectoryPlace::Survey::recount(std::int32_t table_sector) {
  last_live = live.empty() ? -1 : live.back().index;
  best_end = table_sector;
  for (const LiveMark& m : live) best_end = std::max(best_end, m.end);
}

DirectoryPlace::DirectoryPlace(const char* dir_text) : dir_text_(dir_text) {}

DirectoryPlace::~DirectoryPlace() { close(); }

std::string DirectoryPlace::shown() const {
  std::string shown = dir_text_;
  if (shown.size() > 1 && shown.back() == '\\' && shown[shown.size() - 2] != ':') shown.pop_back();
  return shown;
}

std::uint16_t DirectoryPlace::dir_start() const { return walk_ ? walk_->dir_start() : 0; }
std::uint16_t DirectoryPlace::dir_length() const { return walk_ ? walk_->dir_length() : 0; }

long DirectoryPlace::entry_offset(int index) const {
  return static_cast<long>(dir_start() + index / ENTRIES_PER_SECTOR) * SECTOR_SIZE +
         static_cast<long>(index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
}

long DirectoryPlace::record_offset(int index) const {
  return static_cast<long>(table_sector()) * SECTOR_SIZE + static_cast<long>(index) * NAME_RECORD_SIZE;
}

bool DirectoryPlace::host_path(const char* name, char out[DIR_PATH_SIZE + DOS_NAME_SIZE]) const {
  const int length = std::snprintf(out, DIR_PATH_SIZE + DOS_NAME_SIZE, "%s%s", dir_text_.c_str(), name);
  return length >= 0 && length < DIR_PATH_SIZE + DOS_NAME_SIZE;
}

PlaceStatus DirectoryPlace::open(PlaceMode mode) {
  close();
  mode_ = mode;
  walk_status_ = PlaceStatus{};
  const int length = std::snprintf(path_, sizeof path_, "%s%s", dir_text_.c_str(), DIR_FILE_NAME);
  if (dir_text_.size() >= DIR_PATH_SIZE || length < 0 || length >= static_cast<int>(sizeof path_)) {
    path_[0] = '\0';
    return place_status(PlaceCode::dir_file_unopenable, mode == PlaceMode::write ? dir_text_ : dir_text_ + DIR_FILE_NAME);
  }
  opened_ = true;
  walk_ = std::make_unique<EntrySource>();
  if (mode == PlaceMode::read) {
    // As a listing reads it: the shared lock for the whole opening, and a
    // label whose directory does not fit the file listed as far as it goes.
    if (!lock_source_shared(dir_text_.c_str(), 0, false, shared_lock_)) {
      close();
      return place_status(PlaceCode::in_use, dir_text_);
    }
    const int fd = open_directory_file(dir_text_.c_str(), path_, DOS_READ);
    if (fd <= 0) {
      PlaceStatus s = fail(PlaceCode::dir_file_unopenable);
      close();
      return s;
    }
    fd_ = fd;
    if (walk_->attach_directory(fd_) != 0) {
      PlaceStatus s = fail(PlaceCode::dir_file_unreadable);
      close();
      return s;
    }
    std::memcpy(label_, walk_->label(), SECTOR_SIZE);
    survey_.clear(table_sector());
    walk_feeds_survey_ = true;
    return PlaceStatus{};
  }

  if (!lock_directory(dir_text_.c_str(), LockMode::exclusive)) {
    close();
    return place_status(PlaceCode::in_use, dir_text_);
  }
  recover_directory(dir_text_.c_str());
  writable_ = dos_exists(path_) == 0;
  if (writable_) best_effort(dos_set_attr(path_, ATTR_READ_WRITE));
  const int fd = open_directory_file(dir_text_.c_str(), path_, DOS_READ_WRITE);
  if (fd == DIRECTORY_IN_USE) {
    close();
    return place_status(PlaceCode::in_use, dir_text_);
  }
  if (fd < 0) {
    PlaceStatus s = fail(PlaceCode::dir_file_unopenable);
    close();
    return s;
  }
  fd_ = fd;
  const int got = read_at(0, label_, SECTOR_SIZE);
  const int geometry =
      got < LABEL_MINIMUM_BYTES
          ? -1
          : check_dir_geometry(fd_, static_cast<std::uint16_t>(get_be32(label_ + LABEL_DIR_START)),
                               static_cast<std::uint16_t>(get_be32(label_ + LABEL_DIR_LENGTH)));
  if (geometry == -1 || (geometry == 0 && got != SECTOR_SIZE)) {
    PlaceStatus s = fail(PlaceCode::dir_file_unreadable);
    close();
    return s;
  }
  // A damaged label still takes a new volume name; nothing else changes.
  damaged_ = geometry != 0;
  label_whole_ = got == SECTOR_SIZE;
  walk_->attach_directory(fd_, static_cast<std::uint16_t>(get_be32(label_ + LABEL_DIR_START)),
                          static_cast<std::uint16_t>(get_be32(label_ + LABEL_DIR_LENGTH)));
  survey_.clear(table_sector());
  walk_feeds_survey_ = true;
  return PlaceStatus{};
}

void DirectoryPlace::close_data() {
  if (data_fd_ > 0) best_effort(dos_close(data_fd_));
  data_fd_ = 0;
  data_name_.clear();
}

void DirectoryPlace::close() {
  close_data();
  walk_.reset();
  if (fd_ > 0) best_effort(dos_close(fd_));
  fd_ = 0;
  if (writable_) best_effort(dos_set_attr(path_, ATTR_READ_ONLY));
  writable_ = false;
  damaged_ = false;
  label_whole_ = false;
  survey_ = Survey{};
  if (opened_) {
    shared_lock_.release();
    release_directory_locks();
  }
  opened_ = false;
}

int DirectoryPlace::read_at(long offset, void* bytes, unsigned count) {
  if (dos_seek(fd_, offset, DOS_SEEK_SET) != offset) return -1;
  return dos_read(fd_, bytes, count);
}

bool DirectoryPlace::write_at(long offset, const void* bytes, unsigned count) {
  return dos_seek(fd_, offset, DOS_SEEK_SET) == offset && dos_write(fd_, bytes, count) == static_cast<int>(count);
}

bool DirectoryPlace::commit() { return dos_commit(fd_) == 0; }

PlaceStatus DirectoryPlace::can_change() const {
  if (!opened_ || fd_ <= 0 || mode_ != PlaceMode::write) return place_status(PlaceCode::update_failed, path_);
  if (damaged_) return fail(PlaceCode::dir_label_damaged);
  return PlaceStatus{};
}

// ---- The walk -------------------------------------------------------------------

SourceRead DirectoryPlace::next(PlaceEntry& out) {
  if (!walk_ || fd_ <= 0) {
    walk_status_ = fail(PlaceCode::dir_file_unreadable);
    return SourceRead::failed;
  }
  if (damaged_) {
    walk_status_ = fail(PlaceCode::dir_label_damaged);
    return SourceRead::failed;
  }
  const SourceRead read = walk_->next(out);
  // The survey is kept for the changes, which only an opening to write makes.
  if (mode_ == PlaceMode::write && walk_feeds_survey_ && !survey_.complete) {
    if (read == SourceRead::entry) survey_.add(out.entry, out.index);
    if (read == SourceRead::end) {
      survey_.complete = true;
      survey_.by_walk = true;
    }
  }
  if (read == SourceRead::failed) {
    walk_status_ = fail(PlaceCode::dir_file_unreadable);
    if (!survey_.complete) drop_survey();
  }
  return read;
}

void DirectoryPlace::rewind() {
  walk_status_ = PlaceStatus{};
  if (!walk_) return;
  walk_->rewind();
  survey_.clear(table_sector());
  walk_feeds_survey_ = true;
}

void DirectoryPlace::drop_survey() {
  survey_.clear(table_sector());
  // A walk under way began before: only one from the start tells it again.
  walk_feeds_survey_ = false;
}

bool DirectoryPlace::survey_whole(PlaceStatus& status) {
  if (survey_.complete) return true;
  EntrySource entries;
  // Only the entries are looked at: the name records are read for the few
  // entries that might name a file of the change.
  entries.attach_directory(fd_, dir_start(), dir_length(), false);
  Survey s;
  s.clear(table_sector());
  PlaceEntry e;
  for (;;) {
    const SourceRead read = entries.next(e);
    if (read == SourceRead::end) break;
    if (read == SourceRead::failed) {
      status = fail(PlaceCode::dir_file_unreadable);
      return false;
    }
    s.add(e.entry, e.index);
  }
  s.complete = true;
  s.by_walk = false;
  // The caller's walk, if one is under way, adds nothing more.
  survey_ = std::move(s);
  return true;
}

bool DirectoryPlace::slot_holds(const PlaceEntry& entry, std::uint8_t record[NAME_RECORD_SIZE]) {
  if (entry.index < 0 || entry.index >= ENTRIES_PER_SECTOR * dir_length()) return false;
  std::uint8_t now[ENTRY_SIZE];
  if (read_at(entry_offset(entry.index), now, ENTRY_SIZE) != ENTRY_SIZE) return false;
  if (std::memcmp(now, entry.entry, ENTRY_SIZE) != 0) return false;
  const int got = read_at(record_offset(entry.index), record, NAME_RECORD_SIZE);
  // A record wholly beyond the end of the file is no record.
  if (got == 0) std::memset(record, 0, NAME_RECORD_SIZE);
  return got == 0 || got == NAME_RECORD_SIZE;
}

bool DirectoryPlace::still_there(const PlaceEntry& entry) {
  if (!walk_ || fd_ <= 0 || damaged_) return false;
  std::uint8_t record[NAME_RECORD_SIZE];
  if (!slot_holds(entry, record)) return false;
  char now[DOS_NAME_SIZE];
  place_entry_file(entry.entry, record, now);
  return std::strcmp(now, entry.dos_name) == 0;
}

int DirectoryPlace::find_live_name(const std::uint8_t* name, int except) {
  const std::uint32_t hash = name_field_hash(name);
  for (const LiveMark& m : survey_.live) {
    if (m.name_hash != hash || m.index == except) continue;
    std::uint8_t entry[ENTRY_SIZE];
    if (read_at(entry_offset(m.index), entry, ENTRY_SIZE) != ENTRY_SIZE) return -2;
    if (entry_type(entry) != TYPE_PURGED && std::memcmp(entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) {
      return m.index;
    }
  }
  return -1;
}

// ---- Data -----------------------------------------------------------------------

std::int64_t DirectoryPlace::data_bytes(const PlaceEntry& entry) {
  char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  if (!host_path(entry.dos_name, path)) return -1;
  DosFileInfo info;
  if (dos_file_info(path, &info) != 0) return -1;
  return info.size > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(info.size);
}

long DirectoryPlace::read(const PlaceEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (entry.dos_name[0] == '\0') return -1;
  if (data_fd_ <= 0 || data_name_ != entry.dos_name) {
    close_data();
    char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
    if (!host_path(entry.dos_name, path)) return -1;
    const int handle = dos_open(path, DOS_READ);
    if (handle < 0) return -1;
    data_fd_ = handle;
    data_name_ = entry.dos_name;
    data_at_ = 0;
  }
  if (offset > static_cast<std::uint64_t>(DOS_FILE_SIZE_MAX) * 2) return -1;
  if (offset != data_at_) {
    if (dos_seek(data_fd_, static_cast<long>(offset), DOS_SEEK_SET) != static_cast<long>(offset)) {
      close_data();
      return -1;
    }
    data_at_ = offset;
  }
  std::size_t done = 0;
  while (done < count) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(count - done, 1u << 20));
    const int got = dos_read(data_fd_, buffer + done, piece);
    if (got < 0) {
      close_data();
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    data_at_ += static_cast<std::uint64_t>(got);
  }
  return static_cast<long>(done);
}

PlaceRoom DirectoryPlace::room() {
  PlaceRoom room;
  const int drive = drive_of_path(dir_text_.c_str());
  if (drive >= 0) {
    int per_cluster = 0;
    int per_sector = 0;
    unsigned clusters = 0;
    int status = 0;
    read_drive_info(drive, &per_cluster, &per_sector, &clusters, &status);
    if (status == 0) {
      const std::uint64_t cluster = static_cast<std::uint64_t>(per_cluster) * static_cast<std::uint64_t>(per_sector);
      const unsigned free_clusters = read_free_clusters(drive, &status);
      room.capacity = cluster * clusters / SECTOR_SIZE;
      if (status == 0) room.free = cluster * free_clusters / SECTOR_SIZE;
    }
  }
  if (!walk_ || fd_ <= 0 || damaged_) return room;
  const std::uint64_t slots = static_cast<std::uint64_t>(ENTRIES_PER_SECTOR) * dir_length();
  int last_live = -1;
  if (mode_ == PlaceMode::write) {
    PlaceStatus status;
    if (!survey_whole(status)) return room;
    last_live = survey_.last_live;
  } else {
    // A listing's walk of its own, as far as the directory goes.
    EntrySource entries;
    if (entries.attach_directory(fd_) != 0) return room;
    entries.name_files_later(true);
    PlaceEntry e;
    for (SourceRead read; (read = entries.next(e)) == SourceRead::entry;) {
      if (entry_type(e.entry) != TYPE_PURGED) last_live = e.index;
    }
  }
  const std::uint64_t used = static_cast<std::uint64_t>(last_live + 1);
  room.free_slots = slots > used ? slots - used : 0;
  return room;
}

// ---- Changes --------------------------------------------------------------------

PlaceStatus DirectoryPlace::set_label(const char* label) {
  if (!opened_ || fd_ <= 0 || mode_ != PlaceMode::write) return fail(PlaceCode::update_failed);
  if (!label_whole_) return fail(PlaceCode::dir_file_unreadable);
  std::uint8_t name[LABEL_VOLUME_NAME_LENGTH];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, label, std::min<std::size_t>(std::strlen(label), sizeof name));
  if (!write_at(LABEL_VOLUME_NAME, name, sizeof name) || !commit()) {
    best_effort(write_at(LABEL_VOLUME_NAME, label_ + LABEL_VOLUME_NAME, LABEL_VOLUME_NAME_LENGTH));
    best_effort(commit());
    return fail(PlaceCode::update_failed);
  }
  std::memcpy(label_ + LABEL_VOLUME_NAME, name, sizeof name);
  return PlaceStatus{};
}


// A directory file is packed by its own command, which keeps its dialogue.
PlaceStatus DirectoryPlace::pack(PackDone*) { return fail(PlaceCode::unsupported); }

std::unique_ptr<KvrPlace> directory_place(const char* dir_text) { return std::make_unique<DirectoryPlace>(dir_text); }

}  // namespace kvr
