/*
 * Opens a KVR directory for reading or writing, walks its entries, reads their files' data and
 * reports the room left. Opening takes the directory's lock and reads the label, whose start and
 * length fix where slots and name records lie, so the offset helpers mean nothing before open(). A
 * place opened to write keeps a survey of its live entries, fed by the caller's walk or, when a
 * change comes first, by a scan of its own. Changes pass can_change() and compare the slot on disc
 * with the entry they were given, then write, commit and put the old bytes back on failure.
 */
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

// A hash of up to 16 bytes (zeros after them), two words at a time: a walk
// hashes every live entry's name and record, so it must cost little.
std::uint32_t hash_words(const std::uint8_t bytes[16], std::size_t count) {
  // The words are copied in the machine's own byte order, so a hash may be compared with others
  // made in memory but not stored in a file.
  std::uint64_t w0;
  std::uint64_t w1;
  std::memcpy(&w0, bytes, sizeof w0);
  std::memcpy(&w1, bytes + 8, sizeof w1);
  std::uint64_t h = w0 * 0x9E3779B97F4A7C15ull ^ (w1 + count) * 0xC2B2AE3D27D4EB4Full;
  // Multiplying carries bits upwards, so the high half is the better mixed one; the shifts bring
  // it down into the 32 bits returned.
  h ^= h >> 29;
  return static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(h >> 32);
}

// A label shorter than this does not hold the directory's start and length.
constexpr int LABEL_MINIMUM_BYTES = 32;

// The first sector past the entry's data: start 100 and count 8 give 108. The sum is made
// unsigned, so a damaged entry wraps instead of overflowing a signed number.
std::int32_t end_sector(const std::uint8_t* entry) {
  return static_cast<std::int32_t>(get_be32(entry + ENTRY_START_SECTOR) + get_be32(entry + ENTRY_SECTOR_COUNT));
}

}  // namespace

// A longer name is cut to DOS_NAME_SIZE - 1 characters and out is ended by a null in either case.
// The purge compares names in this form, so that two entries naming one file in different case are
// seen to share it.
void place_upper_name(const char* name, char out[DOS_NAME_SIZE]) {
  std::size_t n = 0;
  for (; n + 1 < DOS_NAME_SIZE && name[n] != '\0'; ++n) out[n] = upper_ascii(name[n]);
  out[n] = '\0';
}

// The order matters: the derived name is made first and the record is then applied over it. A
// caller that wants the file an entry leads to needs both, since make_dos_name alone knows nothing
// of the record.
void place_entry_file(const std::uint8_t* entry, const std::uint8_t* record, char out[DOS_NAME_SIZE]) {
  std::memset(out, 0, DOS_NAME_SIZE);
  make_dos_name(entry, out);
  apply_name_record(out, record);
}

// Takes characters up to count, a null or 15, whichever comes first, and leaves the rest zero. The
// first ten characters of ABCDEFGH.IJK therefore hash like the whole text ABCDEFGH.I, which is
// what lets the purge look beginnings up.
std::uint32_t dos_text_hash(const char* text, std::size_t count) {
  std::uint8_t bytes[16] = {};
  std::size_t n = 0;
  for (; n < count && n < sizeof bytes - 1 && text[n] != '\0'; ++n) bytes[n] = static_cast<std::uint8_t>(text[n]);
  return hash_words(bytes, n);
}

namespace {

// Spaces inside the name count and those at its end do not; a blank name gives 0.
int trimmed_length(const std::uint8_t* name) {
  int length = ENTRY_FILE_NAME_LENGTH;
  while (length > 0 && name[length - 1] == ' ') --length;
  return length;
}

}  // namespace

// The part of the derived name that is sure: up to eight characters, then a dot and the ninth if
// there is one. ABCDEFGHIJ gives ABCDEFGH.I where dos_name_char leaves the letters alone, and ABC
// gives ABC. A blank name gives an underscore, so the length returned runs from 1 to 10.
std::size_t derived_beginning(const std::uint8_t* name, char out[ENTRY_FILE_NAME_LENGTH + 1]) {
  const int length = trimmed_length(name);
  std::size_t n = 0;
  if (length == 0) out[n++] = '_';
  for (int i = 0; i < length && i < 8; ++i) out[n++] = dos_name_char(name[i]);
  if (length > 8) {
    out[n++] = '.';
    out[n++] = dos_name_char(name[8]);
  }
  out[n] = '\0';
  return n;
}

// Must follow the same rules as derived_beginning(), since the purge uses one for a few files and
// the other for many. True means a possible match and no more: ABC also begins ABCD.X, so the
// caller still compares the full names.
bool derived_beginning_begins(const std::uint8_t* name, const char* text) {
  // Character by character: most names part from text at once.
  const int length = trimmed_length(name);
  if (length == 0) return text[0] == '_';
  for (int i = 0; i < length && i < 8; ++i) {
    if (dos_name_char(name[i]) != text[i]) return false;
  }
  return length <= 8 || (text[8] == '.' && dos_name_char(name[8]) == text[9]);
}

// Entries must come in rising slot order, because find() searches live by halves and recount()
// takes the last mark as the highest slot.
void DirectoryPlace::Survey::add(const std::uint8_t* entry, int index) {
  if (entry_type(entry) == TYPE_PURGED) return;
  LiveMark mark;
  mark.index = index;
  mark.end = end_sector(entry);
  std::memcpy(mark.name, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
  live.push_back(mark);
  last_live = index;
  best_end = std::max(best_end, mark.end);  // signed, as the fields were always compared
}

// Null when the slot is purged or was not surveyed. The pointer is into the vector, so adding or
// erasing marks makes it invalid.
DirectoryPlace::LiveMark* DirectoryPlace::Survey::find(int index) {
  auto at = std::lower_bound(live.begin(), live.end(), index, [](const LiveMark& m, int i) { return m.index < i; });
  return at != live.end() && at->index == index ? &*at : nullptr;
}

// Needed after marks are erased, since add() can only raise the two values. With no entry left,
// last_live is -1 and best_end falls back to the table's sector.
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

// Without a walk both are 0, so after close() slot_holds() finds any index out of range.
std::uint16_t DirectoryPlace::dir_start() const { return walk_ ? walk_->dir_start() : 0; }
std::uint16_t DirectoryPlace::dir_length() const { return walk_ ? walk_->dir_length() : 0; }

// Slots are counted from the directory's first sector: index ENTRIES_PER_SECTOR is the first entry
// of the second one.
long DirectoryPlace::entry_offset(int index) const {
  return static_cast<long>(dir_start() + index / ENTRIES_PER_SECTOR) * SECTOR_SIZE +
         static_cast<long>(index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
}

// Records lie one after another in slot order from the table's sector, so a slot's record is found
// by the same index as its entry.
long DirectoryPlace::record_offset(int index) const {
  return static_cast<long>(table_sector()) * SECTOR_SIZE + static_cast<long>(index) * NAME_RECORD_SIZE;
}

// snprintf returns the length it wanted, so a path that does not fit gives false. What out then
// holds is cut short and must not be used, as it could name another file.
bool DirectoryPlace::host_path(const char* name, char out[DIR_PATH_SIZE + DOS_NAME_SIZE]) const {
  const int length = std::snprintf(out, DIR_PATH_SIZE + DOS_NAME_SIZE, "%s%s", dir_text_.c_str(), name);
  return length >= 0 && length < DIR_PATH_SIZE + DOS_NAME_SIZE;
}

PlaceStatus DirectoryPlace::open(PlaceMode mode) {
  close();
  mode_ = mode;
  walk_status_ = PlaceStatus{};
  const int length = std::snprintf(path_, sizeof path_, "%s%s", dir_text_.c_str(), DIR_FILE_NAME);
  // No lock is held yet, so this returns without close(). From the next step on opened_ is set,
  // which makes close() release the locks on whichever failure follows.
  if (dir_text_.size() >= DIR_PATH_SIZE || length < 0 || length >= static_cast<int>(sizeof path_)) {
    path_[0] = '\0';
    return place_status(PlaceCode::dir_file_unopenable, mode == PlaceMode::write ? dir_text_ : dir_text_ + DIR_FILE_NAME);
  }
  opened_ = true;
  walk_ = std::make_unique<EntrySource>();
  walk_->name_files_later(!walk_named_);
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
  // Done under the exclusive lock and before the file is opened and its label read, so that label,
  // walk and survey all start from what recovery leaves.
  recover_directory(dir_text_.c_str());
  // The file rests read-only, so the attribute is lifted before opening it to write. writable_
  // remembers this for close(), which sets it back even when the opening fails further on; with no
  // file there, the attribute is left alone.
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
  // Three outcomes: -1 refuses the opening, 0 needs a full label sector, and another value opens
  // the directory as damaged. A damaged label of 40 bytes still opens, but next() and the entry
  // changes are refused by damaged_, and set_label() by label_whole_.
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
  // Room for every slot: the pages no entry fills are never touched.
  if (!damaged_) survey_.live.reserve(static_cast<std::size_t>(ENTRIES_PER_SECTOR) * dir_length());
  walk_feeds_survey_ = true;
  return PlaceStatus{};
}

void DirectoryPlace::close_data() {
  if (data_fd_ > 0) best_effort(dos_close(data_fd_));
  data_fd_ = 0;
  data_name_.clear();
}

// The walk goes before the descriptor it reads from, and the file is read-only again before the
// lock is released, so the next holder finds it at rest. Each step resets its own mark, so a
// second call, as from open() or the destructor, does nothing harmful.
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

// Gives the bytes read, which may be fewer than asked or 0 past the end of the file, and -1 when
// the seek fails. Callers must compare the count themselves.
int DirectoryPlace::read_at(long offset, void* bytes, unsigned count) {
  if (dos_seek(fd_, offset, DOS_SEEK_SET) != offset) return -1;
  return dos_read(fd_, bytes, count);
}

// A short write counts as a failure although some bytes may have reached the file; that is why
// callers write the old bytes back after a false.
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
    if (read == SourceRead::end) survey_.complete = true;
  }
  if (read == SourceRead::failed) {
    walk_status_ = fail(PlaceCode::dir_file_unreadable);
    // A complete survey does not depend on the rest of this walk, so it outlives the failure; a
    // partial one would miss live entries.
    if (!survey_.complete) drop_survey();
  }
  return read;
}

// The walk will give every entry again, so the survey starts empty with it. A change made before
// the new walk ends costs a scan of its own.
void DirectoryPlace::rewind() {
  walk_status_ = PlaceStatus{};
  if (!walk_) return;
  walk_->rewind();
  survey_.clear(table_sector());
  walk_feeds_survey_ = true;
}

void DirectoryPlace::walk_names(bool named) {
  // Kept apart from the walk because open() makes a new EntrySource each time and passes the
  // choice on.
  walk_named_ = named;
  if (walk_) walk_->name_files_later(!named);
}

void DirectoryPlace::name_file(PlaceEntry& entry) const {
  if (entry.dos_name[0] != '\0') return;
  char derived[DOS_NAME_SIZE] = {};
  make_dos_name(entry.entry, derived);
  place_entry_file(entry.entry, entry.record, entry.dos_name);
  // True only when the record leads to a name other than the derived one; a record that changes
  // nothing does not count.
  entry.name_record = std::strcmp(derived, entry.dos_name) != 0;
}

// For when a failed read or change leaves the survey possibly at odds with the file. It is then
// incomplete, and the next survey_whole() scans the directory again.
void DirectoryPlace::drop_survey() {
  survey_.clear(table_sector());
  // A walk under way began before: only one from the start tells it again.
  walk_feeds_survey_ = false;
}

// Builds the survey aside and moves it in only when whole, so a failed read leaves the old one as
// it was. status is set on failure alone.
bool DirectoryPlace::survey_whole(PlaceStatus& status) {
  if (survey_.complete) return true;
  EntrySource entries;
  // Only the entries are looked at: the name records are read for the few
  // entries that might name a file of the change.
  entries.attach_directory(fd_, dir_start(), dir_length(), false);
  Survey s;
  s.clear(table_sector());
  s.live.reserve(static_cast<std::size_t>(ENTRIES_PER_SECTOR) * dir_length());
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
  // The caller's walk, if one is under way, adds nothing more.
  survey_ = std::move(s);
  return true;
}

// True when the slot still holds the very bytes the caller was given; record then holds what is on
// disc now, which may differ from entry.record. False covers a changed slot, a failed read and a
// record cut off by the end of the file alike.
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

// An unchanged entry is not enough, since a changed name record can lead it to another file; so
// the file names are compared too. An entry walked without names has its earlier one worked out
// from the record it carries.
bool DirectoryPlace::still_there(const PlaceEntry& entry) {
  if (!walk_ || fd_ <= 0 || damaged_) return false;
  std::uint8_t record[NAME_RECORD_SIZE];
  if (!slot_holds(entry, record)) return false;
  char now[DOS_NAME_SIZE];
  place_entry_file(entry.entry, record, now);
  if (entry.dos_name[0] != '\0') return std::strcmp(now, entry.dos_name) == 0;
  char then[DOS_NAME_SIZE];
  place_entry_file(entry.entry, entry.record, then);
  return std::strcmp(now, then) == 0;
}

// Gives the slot, -1 when no live entry has the name, or -2 when an entry cannot be read. The
// survey must be whole, or a duplicate goes unseen. The bytes are compared exactly, so case
// counts; except leaves out one slot, and -1 leaves out none.
int DirectoryPlace::find_live_name(const std::uint8_t* name, int except) {
  for (const LiveMark& m : survey_.live) {
    if (m.index == except || std::memcmp(m.name, name, ENTRY_FILE_NAME_LENGTH) != 0) continue;
    // The entry itself says it is still the one.
    std::uint8_t entry[ENTRY_SIZE];
    if (read_at(entry_offset(m.index), entry, ENTRY_SIZE) != ENTRY_SIZE) return -2;
    if (entry_type(entry) != TYPE_PURGED && std::memcmp(entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) {
      return m.index;
    }
  }
  return -1;
}

// ---- Data -----------------------------------------------------------------------

bool DirectoryPlace::data_path(const PlaceEntry& entry, char out[DIR_PATH_SIZE + DOS_NAME_SIZE]) const {
  if (entry.dos_name[0] != '\0') return host_path(entry.dos_name, out);
  char name[DOS_NAME_SIZE];
  place_entry_file(entry.entry, entry.record, name);
  return host_path(name, out);
}

// A file that cannot be looked up and a size too large for the signed result both give -1; an
// empty file gives 0.
std::int64_t DirectoryPlace::data_bytes(const PlaceEntry& entry) {
  char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  if (!data_path(entry, path)) return -1;
  DosFileInfo info;
  if (dos_file_info(path, &info) != 0) return -1;
  return info.size > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(info.size);
}

// One data file stays open between calls, with its position in data_at_. Reading 4096 bytes at 0
// and then at 4096 therefore opens the file once and seeks not at all. A result below count means
// the file ended; -1 means failure, even if some bytes had been read.
long DirectoryPlace::read(const PlaceEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  if (!data_path(entry, path)) return -1;
  if (data_fd_ <= 0 || data_name_ != path) {
    close_data();
    const int handle = dos_open(path, DOS_READ);
    if (handle < 0) return -1;
    data_fd_ = handle;
    data_name_ = path;
    data_at_ = 0;
  }
  if (offset > static_cast<std::uint64_t>(DOS_FILE_SIZE_MAX) * 2) return -1;
  if (offset != data_at_) {
    // After a failed seek or read the position is no longer known, so the file is closed and the
    // next call opens it afresh at 0.
    if (dos_seek(data_fd_, static_cast<long>(offset), DOS_SEEK_SET) != static_cast<long>(offset)) {
      close_data();
      return -1;
    }
    data_at_ = offset;
  }
  std::size_t done = 0;
  while (done < count) {
    // Pieces of at most 1 MiB keep the count within dos_read's unsigned: 2,500,000 bytes go as
    // 1,048,576 twice and then 402,848.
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
      // Worked out in 64 bits, as the product outgrows 32: clusters of 32,768 bytes times 200,000
      // make 6,553,600,000 bytes.
      const std::uint64_t cluster = static_cast<std::uint64_t>(per_cluster) * static_cast<std::uint64_t>(per_sector);
      const unsigned free_clusters = read_free_clusters(drive, &status);
      room.capacity = cluster * clusters / SECTOR_SIZE;
      if (status == 0) room.free = cluster * free_clusters / SECTOR_SIZE;
      room.put_free = room.free;
    }
  }
  if (!walk_ || fd_ <= 0 || damaged_) return room;
  const std::uint64_t slots = static_cast<std::uint64_t>(ENTRIES_PER_SECTOR) * dir_length();
  int last_live = -1;
  if (mode_ == PlaceMode::write) {
    PlaceStatus status;
    // When the directory cannot be read, the drive's figures found above are still returned.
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
  // Slots are counted as used up to the last live one, purged ones before it included. With 100
  // slots and the last live entry in slot 40, 41 are used and 59 free; with none live, -1 + 1
  // makes 0 used.
  const std::uint64_t used = static_cast<std::uint64_t>(last_live + 1);
  room.free_slots = slots > used ? slots - used : 0;
  return room;
}

// ---- Changes --------------------------------------------------------------------

PlaceStatus DirectoryPlace::set_label(const char* label) {
  // can_change() is not asked here because it would refuse a damaged label, which may still be
  // given a new name.
  if (!opened_ || fd_ <= 0 || mode_ != PlaceMode::write) return fail(PlaceCode::update_failed);
  if (!label_whole_) return fail(PlaceCode::dir_file_unreadable);
  std::uint8_t name[LABEL_VOLUME_NAME_LENGTH];
  std::memset(name, ' ', sizeof name);
  // The field holds no closing null: a short name is filled up with spaces and a long one is cut
  // to the field.
  std::memcpy(name, label, std::min<std::size_t>(std::strlen(label), sizeof name));
  if (!write_at(LABEL_VOLUME_NAME, name, sizeof name) || !commit()) {
    best_effort(write_at(LABEL_VOLUME_NAME, label_ + LABEL_VOLUME_NAME, LABEL_VOLUME_NAME_LENGTH));
    best_effort(commit());
    return fail(PlaceCode::update_failed);
  }
  // label_ takes the new name only after the commit, because until then it is the copy the old
  // name is put back from.
  std::memcpy(label_ + LABEL_VOLUME_NAME, name, sizeof name);
  return PlaceStatus{};
}


// A directory file is packed by its own command, which keeps its dialogue.
PlaceStatus DirectoryPlace::pack(PackDone*) { return fail(PlaceCode::unsupported); }

std::unique_ptr<KvrPlace> directory_place(const char* dir_text) { return std::make_unique<DirectoryPlace>(dir_text); }

PlaceStatus make_directory_file(const char* dir_text, bool* made) {
  *made = false;
  const std::string path = std::string(dir_text) + DIR_FILE_NAME;
  if (!lock_directory(dir_text, LockMode::exclusive)) return place_status(PlaceCode::in_use, dir_text);
  recover_directory(dir_text);
  const int there = dos_exists(path.c_str());
  // A file already there is a success with made still false, so the caller can tell it from one
  // created here.
  if (there == 0) return PlaceStatus{};
  // Any other answer leaves it open whether a file exists, so nothing is created in its place.
  if (there != -DOSERR_NOT_FOUND) return place_status(PlaceCode::cannot_access, path);
  const int fd = create_directory_file(dir_text, path.c_str());
  if (fd == NEW_DIRECTORY_FILE_NO_ROOM) return place_status(PlaceCode::no_room, path);
  if (fd < 0) return place_status(PlaceCode::cannot_create, DIR_FILE_NAME);
  // At rest a directory file is read-only.
  best_effort(dos_close(fd));
  best_effort(dos_set_attr(path.c_str(), ATTR_READ_ONLY));
  *made = true;
  return PlaceStatus{};
}

}  // namespace kvr
