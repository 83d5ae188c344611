// The VTD disc in a drive as a place: read under the shared lock of its image,
// changed under the claim of the disc (the image's exclusive lock up to the
// operation's flush point). Each change writes the directory sector that holds
// it, after the data it names is durable, so that the disc holds the old
// directory or the new one whenever the program ends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "images/bios_disc.h"
#include "kvrdir/checkin_entry.h"
#include "place/place.h"
#include "platform/host_calls.h"
#include "volume/disc_directory.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// A directory is read a few tracks at a time; data moves a track at a time.
constexpr int WALK_BLOCK_SECTORS = 16;
constexpr int TRANSFER_SECTORS = 16;
constexpr int MAX_RUN_SECTORS = 127;  // the most one disc transfer moves
// VTD sector numbers are 16 bits wide: a sector past the last one is not read
// (the disc layer would read sector 0 in its place).
constexpr std::uint32_t VTD_SECTOR_LIMIT = 0x10000;
constexpr std::uint64_t LAST_SECTOR = VTD_SECTOR_LIMIT - 1;
constexpr int SLOT_LIMIT = DISC_DIR_SECTOR_LIMIT * ENTRIES_PER_SECTOR;

std::uint16_t label_dir_start(const std::uint8_t* label) {
  return static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START));
}
std::uint16_t label_dir_length(const std::uint8_t* label) {
  return static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH));
}

// The entries of the directory one at a time, read in blocks of sectors; a
// sector that cannot be read ends the walk with a failure once the entries
// read before it are given.
class DiscWalk {
 public:
  void start(int drive, std::uint16_t dir_start, std::uint16_t dir_length) {
    drive_ = drive;
    dir_start_ = dir_start;
    dir_length_ = dir_length;
    rewind();
  }

  void rewind() {
    next_sector_ = 0;
    block_entries_ = 0;
    position_ = 0;
    index_ = 0;
    ended_ = false;
    failure_after_block_ = false;
  }

  SourceRead next(PlaceEntry& out) {
    if (position_ == block_entries_) {
      if (failure_after_block_ && !ended_) return SourceRead::failed;
      if (ended_ || next_sector_ >= dir_length_) return SourceRead::end;
      if (!fill_block()) return SourceRead::failed;
      if (block_entries_ == 0) return SourceRead::end;
    }
    const std::uint8_t* entry = block_ + position_ * ENTRY_SIZE;
    if (entry_type(entry) == TYPE_END) {
      ended_ = true;
      block_entries_ = position_;
      return SourceRead::end;
    }
    out.index = index_;
    std::memcpy(out.entry, entry, ENTRY_SIZE);
    out.name_record = false;
    std::memset(out.dos_name, 0, sizeof out.dos_name);
    std::memset(out.record, 0, sizeof out.record);
    ++position_;
    ++index_;
    return SourceRead::entry;
  }

 private:
  bool fill_block() {
    const std::uint32_t left = dir_length_ - next_sector_;
    int sectors = left < static_cast<std::uint32_t>(WALK_BLOCK_SECTORS) ? static_cast<int>(left) : WALK_BLOCK_SECTORS;
    const std::uint32_t first = static_cast<std::uint32_t>(dir_start_) + next_sector_;
    if (first >= VTD_SECTOR_LIMIT) return false;
    if (first + static_cast<std::uint32_t>(sectors) > VTD_SECTOR_LIMIT) {
      sectors = static_cast<int>(VTD_SECTOR_LIMIT - first);
    }
    int bytes = vtd_rsector(drive_, block_, first, sectors);
    if (bytes != sectors * SECTOR_SIZE) {
      // A sector that cannot be read: the tracks read before its own are
      // good, and so are the sectors of its track before it, read one at a
      // time. Their entries are given first; the failure comes after them.
      int good = bytes > 0 && bytes % SECTOR_SIZE == 0 ? bytes / SECTOR_SIZE : 0;
      while (good < sectors &&
             vtd_rsector(drive_, block_ + good * SECTOR_SIZE, first + static_cast<std::uint32_t>(good), 1) ==
                 SECTOR_SIZE) {
        ++good;
      }
      if (good < sectors) failure_after_block_ = true;
      if (good == 0) return false;
      bytes = good * SECTOR_SIZE;
    }
    next_sector_ += static_cast<std::uint32_t>(bytes / SECTOR_SIZE);
    block_entries_ = bytes / ENTRY_SIZE;
    position_ = 0;
    return true;
  }

  int drive_ = 0;
  std::uint16_t dir_start_ = 0;
  std::uint16_t dir_length_ = 0;
  std::uint32_t next_sector_ = 0;
  std::uint8_t block_[WALK_BLOCK_SECTORS * SECTOR_SIZE] = {};
  int block_entries_ = 0;
  int position_ = 0;
  int index_ = 0;
  bool ended_ = false;
  bool failure_after_block_ = false;
};

PlaceStatus load_status(DiscLoad load, const std::string& shown) {
  switch (load) {
    case DiscLoad::loaded:
      break;
    case DiscLoad::unreadable:
      return place_status(PlaceCode::disc_unreadable, shown);
    case DiscLoad::damaged:
      return place_status(PlaceCode::disc_damaged, shown);
    case DiscLoad::not_vtd:
      return place_status(PlaceCode::not_vtd, shown);
  }
  return {};
}

std::string name_text(const std::uint8_t* name) {
  return std::string(reinterpret_cast<const char*>(name), ENTRY_FILE_NAME_LENGTH);
}

class DiscPlace : public KvrPlace {
 public:
  explicit DiscPlace(int drive)
      : drive_(drive), shown_{static_cast<char>('A' + drive), ':'}, directory_(std::make_unique<DiscDirectory>()) {}
  ~DiscPlace() override { close(); }

  PlaceKind kind() const override { return PlaceKind::disc; }
  std::string shown() const override { return shown_; }

  PlaceStatus open(PlaceMode mode) override {
    close();
    // What a failed change left for the disc layer goes at its next flush
    // point, this place's close among them.
    pending_ = false;
    mode_ = mode;
    // To change the disc it is claimed before its first read; to read it,
    // its image is locked against writers for as long as the place is open.
    // A claim fails when another run holds the image, or when the image is
    // of a format that is never written; the disc layer has said which.
    const bool held = mode == PlaceMode::write ? claim_disc(drive_, false)
                                                : lock_source_shared(shown_.c_str(), drive_, true, lock_);
    open_ = true;
    if (!held) return failed_open(place_status(PlaceCode::in_use, shown_));
    const int kind = detect_medium(drive_);
    if (kind < 0) return failed_open(place_status(PlaceCode::disc_unreadable, shown_));
    if (kind == 0) return failed_open(place_status(PlaceCode::not_vtd, shown_));
    if (mode == PlaceMode::write) {
      const PlaceStatus loaded = load();
      if (!loaded.ok()) return failed_open(loaded);
    } else {
      switch (read_volume_label(drive_, label_)) {
        case LabelCheck::vtd:
          break;
        case LabelCheck::not_vtd:
          return failed_open(place_status(PlaceCode::not_vtd, shown_));
        case LabelCheck::unreadable:
          return failed_open(place_status(PlaceCode::disc_unreadable, shown_));
      }
    }
    walk_.start(drive_, label_dir_start(label_), label_dir_length(label_));
    walk_failed_ = false;
    return {};
  }

  void close() override {
    if (!open_) return;
    open_ = false;
    loaded_ = false;
    lock_.release();
    // The image's lock goes at a flush point. Changes of an operation that
    // failed before its own flush are left to the disc layer's next one (a
    // wait for a key, the end of the program), which says what becomes of them.
    if (!pending_) best_effort(flush_disc_images_at_wait());
  }

  const std::uint8_t* label() const override { return label_; }

  SourceRead next(PlaceEntry& out) override {
    if (!open_) return SourceRead::failed;
    const SourceRead got = walk_.next(out);
    if (got == SourceRead::failed) walk_failed_ = true;
    return got;
  }
  void rewind() override {
    walk_.rewind();
    walk_failed_ = false;
  }
  PlaceStatus walk_status() const override {
    return walk_failed_ ? place_status(PlaceCode::disc_unreadable, shown_) : PlaceStatus{};
  }

  bool still_there(const PlaceEntry& entry) override {
    if (!open_ || entry.index < 0) return false;
    const std::uint32_t dir_start = label_dir_start(label_);
    const std::uint32_t dir_length = label_dir_length(label_);
    const std::uint32_t through = static_cast<std::uint32_t>(entry.index) / ENTRIES_PER_SECTOR + 1;
    if (through > dir_length) return false;
    std::uint8_t block[TRANSFER_SECTORS * SECTOR_SIZE];
    for (std::uint32_t done = 0; done < through;) {
      const std::uint32_t left = through - done;
      const int n = left < static_cast<std::uint32_t>(TRANSFER_SECTORS) ? static_cast<int>(left) : TRANSFER_SECTORS;
      const std::uint32_t first = dir_start + done;
      if (first + static_cast<std::uint32_t>(n) > VTD_SECTOR_LIMIT) return false;
      if (vtd_rsector(drive_, block, first, n) != n * SECTOR_SIZE) return false;
      // An end marker before the slot leaves the slot outside the directory.
      const int base = static_cast<int>(done) * ENTRIES_PER_SECTOR;
      for (int k = 0; k < n * ENTRIES_PER_SECTOR; ++k) {
        const std::uint8_t* e = block + k * ENTRY_SIZE;
        if (entry_type(e) == TYPE_END) return false;
        if (base + k == entry.index) return std::memcmp(e, entry.entry, ENTRY_SIZE) == 0;
      }
      done += static_cast<std::uint32_t>(n);
    }
    return false;
  }

  std::int64_t data_bytes(const PlaceEntry& entry) override {
    return static_cast<std::int64_t>(get_be32(entry.entry + ENTRY_SECTOR_COUNT)) * SECTOR_SIZE;
  }

  long read(const PlaceEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::uint64_t size = static_cast<std::uint64_t>(data_bytes(entry));
    if (offset >= size) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    if (!run_) run_ = std::make_unique<std::uint8_t[]>(MAX_RUN_SECTORS * SECTOR_SIZE);
    const std::uint64_t start = get_be32(entry.entry + ENTRY_START_SECTOR);
    std::size_t done = 0;
    while (done < count) {
      const std::uint64_t at = offset + done;
      const std::uint64_t sector = start + at / SECTOR_SIZE;
      const std::size_t skip = static_cast<std::size_t>(at % SECTOR_SIZE);
      const std::uint64_t left_sectors = (skip + (count - done) + SECTOR_SIZE - 1) / SECTOR_SIZE;
      // A sector number past 16 bits would wrap round to another file's sectors.
      if (sector > LAST_SECTOR) return -1;
      const int run = static_cast<int>(
          std::min<std::uint64_t>({left_sectors, static_cast<std::uint64_t>(MAX_RUN_SECTORS), LAST_SECTOR + 1 - sector}));
      const int got = vtd_rsector(drive_, run_.get(), static_cast<std::uint32_t>(sector), run);
      if (got <= 0 || static_cast<std::size_t>(got) <= skip) return -1;
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(got) - skip, count - done);
      std::memcpy(buffer + done, run_.get() + skip, n);
      done += n;
      if (got < run * SECTOR_SIZE) return -1;  // a sector that cannot be read
    }
    return static_cast<long>(done);
  }

  PlaceStatus put(const NewFile& file, ByteInput& data, PutDone* done) override {
    PlaceStatus ready = prepare();
    if (!ready.ok()) return ready;
    DiscDirectory& dir = *directory_;
    const int replaced = dir.find_live(file.name);
    if (replaced >= 0 && !file.replace) return place_status(PlaceCode::duplicate_name, name_text(file.name));
    if (replaced < 0 && dir.entry_count() >= dir.slot_count()) return place_status(PlaceCode::directory_full, shown_);

    // The data goes after the last file, purged ones too.
    const std::uint64_t start = dir.free_start();
    const std::uint32_t capacity = dir.capacity();
    const std::uint32_t room = start < capacity ? static_cast<std::uint32_t>(capacity - start) : 0;
    const std::uint32_t first = start < capacity ? static_cast<std::uint32_t>(start) : capacity;

    // The stream is read to its end before a sector is written: one that
    // does not fit changes nothing, and says by how much it passes the room.
    // What is kept is at most the room (the sectors a disc has).
    const std::uint64_t room_bytes = static_cast<std::uint64_t>(room) * SECTOR_SIZE;
    std::vector<std::uint8_t> bytes;
    std::uint64_t total = 0;
    std::uint8_t chunk[TRANSFER_SECTORS * SECTOR_SIZE];
    for (;;) {
      const long got = data.read(chunk, sizeof chunk);
      if (got < 0) return place_status(PlaceCode::source_unreadable);
      if (got == 0) break;
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(got), sizeof chunk);
      total += n;
      const std::uint64_t kept = bytes.size();
      if (kept < room_bytes) {
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, room_bytes - kept));
        bytes.insert(bytes.end(), chunk, chunk + keep);
      }
    }
    const std::uint64_t needed = (total + SECTOR_SIZE - 1) / SECTOR_SIZE;
    if (needed > room) {
      PlaceStatus s = place_status(PlaceCode::no_room, shown_);
      s.needed = needed - room;
      const std::uint64_t packed_start = dir.data_start() + dir.live_sectors();
      s.won = start > packed_start ? start - packed_start : 0;
      return s;
    }
    const std::uint32_t sectors = static_cast<std::uint32_t>(needed);
    // The last sector is padded.
    bytes.resize(static_cast<std::size_t>(sectors) * SECTOR_SIZE, 0xFF);

    pending_ = true;
    loaded_ = false;
    for (std::uint32_t put = 0; put < sectors;) {
      const std::uint32_t left = sectors - put;
      const int n = left < static_cast<std::uint32_t>(TRANSFER_SECTORS) ? static_cast<int>(left) : TRANSFER_SECTORS;
      if (vtd_wsector(drive_, bytes.data() + static_cast<std::size_t>(put) * SECTOR_SIZE, first + put, n) !=
          n * SECTOR_SIZE) {
        return place_status(PlaceCode::write_failed, shown_);
      }
      put += static_cast<std::uint32_t>(n);
    }
    // The data is on the disc before any entry names it.
    if (commit_disc(drive_) != 0) return place_status(PlaceCode::write_failed, shown_);

    std::uint8_t entry[ENTRY_SIZE];
    build_checkin_entry(entry, reinterpret_cast<const char*>(file.name), file.type, sectors, file.record_size, file.impl_value);
    if (file.created_given) std::memcpy(entry + ENTRY_CREATED, file.created, VTD_TIME_SIZE);
    put_be32(entry + ENTRY_START_SECTOR, first);
    int index = replaced;
    if (replaced >= 0) {
      // A replaced file keeps its slot, which then names the new data.
      std::memcpy(dir.entry(replaced), entry, ENTRY_SIZE);
    } else {
      index = dir.append(entry);
      // An end marker that opens the next directory sector goes first: behind
      // the present end it changes nothing.
      const int after = index + 1;
      if (after < dir.slot_count() && after % ENTRIES_PER_SECTOR == 0 &&
          (dir.write_entry_sector(after) != 0 || commit_disc(drive_) != 0)) {
        return place_status(PlaceCode::write_failed, shown_);
      }
    }
    if (dir.write_entry_sector(index) != 0) return place_status(PlaceCode::write_failed, shown_);
    if (done != nullptr) {
      done->replaced = replaced >= 0;
      done->first = first;
      done->sectors = sectors;
      done->index = index;
    }
    return flush();
  }

  PlaceStatus purge(const std::vector<PlaceEntry>& entries) override {
    PlaceStatus ready = prepare();
    if (!ready.ok()) return ready;
    if (entries.empty()) return place_status(PlaceCode::no_match);
    int lowest = SLOT_LIMIT;
    int highest = -1;
    for (const PlaceEntry& e : entries) {
      if (!as_given(e) || entry_type(e.entry) == TYPE_PURGED) return place_status(PlaceCode::changed_meanwhile, shown_);
      lowest = std::min(lowest, e.index);
      highest = std::max(highest, e.index);
    }
    const bool one_sector = highest / ENTRIES_PER_SECTOR == lowest / ENTRIES_PER_SECTOR;
    // Entries in several sectors change together: the disc is written whole.
    if (!one_sector && !claim_disc(drive_, true)) return place_status(PlaceCode::in_use, shown_);
    for (const PlaceEntry& e : entries) put_be16(directory_->entry(e.index) + ENTRY_FILE_TYPE, TYPE_PURGED);
    return write_and_flush(lowest, !one_sector);
  }

  PlaceStatus rename(const PlaceEntry& entry, const std::uint8_t new_name[ENTRY_FILE_NAME_LENGTH]) override {
    PlaceStatus ready = prepare_entry(entry);
    if (!ready.ok()) return ready;
    if (directory_->find_live(new_name) >= 0) return place_status(PlaceCode::duplicate_name, name_text(new_name));
    std::memcpy(directory_->entry(entry.index) + ENTRY_FILE_NAME, new_name, ENTRY_FILE_NAME_LENGTH);
    return write_and_flush(entry.index, false);
  }

  PlaceStatus retype(const PlaceEntry& entry, std::uint16_t type) override {
    // The end marker's code would cut the directory short there.
    if (type == TYPE_END) return place_status(PlaceCode::invalid_name);
    PlaceStatus ready = prepare_entry(entry);
    if (!ready.ok()) return ready;
    put_be16(directory_->entry(entry.index) + ENTRY_FILE_TYPE, type);
    return write_and_flush(entry.index, false);
  }

  PlaceStatus set_created(const PlaceEntry& entry, const std::uint8_t stamp[VTD_TIME_SIZE]) override {
    PlaceStatus ready = prepare_entry(entry);
    if (!ready.ok()) return ready;
    std::memcpy(directory_->entry(entry.index) + ENTRY_CREATED, stamp, VTD_TIME_SIZE);
    return write_and_flush(entry.index, false);
  }

  PlaceStatus set_label(const char* label) override {
    const std::size_t length = std::strlen(label);
    if (length > LABEL_VOLUME_NAME_LENGTH) return place_status(PlaceCode::invalid_label);
    PlaceStatus ready = prepare();
    if (!ready.ok()) return ready;
    std::uint8_t* name = directory_->label() + LABEL_VOLUME_NAME;
    std::memset(name, ' ', LABEL_VOLUME_NAME_LENGTH);
    std::memcpy(name, label, length);
    pending_ = true;
    loaded_ = false;
    if (directory_->write_label() != 0) return place_status(PlaceCode::write_failed, shown_);
    std::memcpy(label_, directory_->label(), SECTOR_SIZE);
    return flush();
  }

  PlaceStatus pack(PackDone* done) override;

  PlaceRoom room() override {
    PlaceRoom r;
    if (!open_) {
      r.free_known = false;
      return r;
    }
    const std::uint16_t dir_start = label_dir_start(label_);
    const std::uint16_t dir_length = label_dir_length(label_);
    auto walk = std::make_unique<DiscWalk>();
    walk->start(drive_, dir_start, dir_length);
    DiscUse use(dir_start, dir_length);
    std::uint64_t entries = 0;
    // A put goes after the directory and after every file, purged ones too.
    std::uint64_t put_start = static_cast<std::uint64_t>(dir_start) + dir_length;
    PlaceEntry e;
    SourceRead got;
    while ((got = walk->next(e)) == SourceRead::entry) {
      use.add(e.entry);
      ++entries;
      const std::uint32_t count = get_be32(e.entry + ENTRY_SECTOR_COUNT);
      if (count != 0) put_start = std::max<std::uint64_t>(put_start, get_be32(e.entry + ENTRY_START_SECTOR) + std::uint64_t{count});
    }
    r.capacity = use.capacity(drive_);
    r.free = use.free_of(static_cast<std::uint32_t>(r.capacity));
    r.put_free = r.capacity > put_start ? r.capacity - put_start : 0;
    r.free_known = got != SourceRead::failed;
    // A directory longer than this is never changed here.
    const std::uint64_t slots = dir_length <= DISC_DIR_SECTOR_LIMIT ? std::uint64_t{dir_length} * ENTRIES_PER_SECTOR : 0;
    r.free_slots = slots > entries ? slots - entries : 0;
    return r;
  }

 private:
  PlaceStatus failed_open(PlaceStatus status) {
    close();
    return status;
  }

  PlaceStatus load() {
    const PlaceStatus s = load_status(directory_->load(drive_), shown_);
    if (!s.ok()) return s;
    loaded_ = true;
    std::memcpy(label_, directory_->label(), SECTOR_SIZE);
    return s;
  }

  // The directory in memory as the disc holds it, under the claim: after a
  // change reached its flush point the claim is gone, and is taken again.
  PlaceStatus prepare() {
    if (!open_ || mode_ != PlaceMode::write) return place_status(PlaceCode::write_failed, shown_);
    if (loaded_) return {};
    if (!claim_disc(drive_, false)) return place_status(PlaceCode::in_use, shown_);
    return load();
  }

  // The same for a change of one entry, which must be as the walk gave it.
  PlaceStatus prepare_entry(const PlaceEntry& entry) {
    PlaceStatus ready = prepare();
    if (!ready.ok()) return ready;
    if (!as_given(entry) || entry_type(entry.entry) == TYPE_PURGED) {
      return place_status(PlaceCode::changed_meanwhile, shown_);
    }
    return {};
  }

  bool as_given(const PlaceEntry& entry) const {
    return entry.index >= 0 && entry.index < directory_->entry_count() &&
           std::memcmp(directory_->entry(entry.index), entry.entry, ENTRY_SIZE) == 0;
  }

  // The operation's own flush point: every change in the image file, durably.
  PlaceStatus flush() {
    const int status = flush_disc_images();
    pending_ = false;
    loaded_ = false;
    if (status == 0) return {};
    return place_status(status == BIOS_NOT_DURABLE ? PlaceCode::not_durable : PlaceCode::flush_failed, shown_);
  }

  // The directory sector holding the entry (all: every directory sector)
  // written, then flushed.
  PlaceStatus write_and_flush(int index, bool all) {
    pending_ = true;
    loaded_ = false;
    const int written = all ? directory_->write_all() : directory_->write_entry_sector(index);
    if (written != 0) return place_status(PlaceCode::write_failed, shown_);
    return flush();
  }

  // Transfers of whole tracks between the disc and a buffer.
  bool transfer(std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count, bool write) {
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t left = count - done;
      const int n = left < static_cast<std::uint32_t>(TRANSFER_SECTORS) ? static_cast<int>(left) : TRANSFER_SECTORS;
      std::uint8_t* at = buffer + static_cast<std::size_t>(done) * SECTOR_SIZE;
      const int moved = write ? vtd_wsector(drive_, at, sector + done, n) : vtd_rsector(drive_, at, sector + done, n);
      if (moved != n * SECTOR_SIZE) return false;
      done += static_cast<std::uint32_t>(n);
    }
    return true;
  }

  int drive_;
  std::string shown_;
  PlaceMode mode_ = PlaceMode::read;
  bool open_ = false;
  HostLock lock_;
  std::uint8_t label_[SECTOR_SIZE] = {};
  DiscWalk walk_;
  bool walk_failed_ = false;
  std::unique_ptr<DiscDirectory> directory_;
  bool loaded_ = false;   // directory_ is the disc's, under the claim
  bool pending_ = false;  // sectors written since the last flush point
  std::unique_ptr<std::uint8_t[]> run_;
};

PlaceStatus DiscPlace::pack(PackDone* done) {
  PlaceStatus ready = prepare();
  if (!ready.ok()) return ready;
  DiscDirectory& dir = *directory_;
  const std::uint32_t capacity = dir.capacity();
  const std::uint32_t data_start = dir.data_start();
  // Every live file lies within the data area, and together they fit it.
  // The live entries in their order, each file right behind the one before:
  // where each one goes.
  std::vector<std::uint32_t> new_start(static_cast<std::size_t>(dir.entry_count()));
  std::uint64_t live = 0;
  std::uint64_t dropped = 0;
  bool moves = false;
  std::uint64_t next = data_start;
  for (int i = 0; i < dir.entry_count(); ++i) {
    const std::uint8_t* e = dir.entry(i);
    if (entry_type(e) == TYPE_PURGED) {
      ++dropped;
      continue;
    }
    const std::uint64_t start = get_be32(e + ENTRY_START_SECTOR);
    const std::uint64_t count = get_be32(e + ENTRY_SECTOR_COUNT);
    if (count != 0 && (start < data_start || start + count > capacity)) {
      return place_status(PlaceCode::disc_damaged, shown_);
    }
    live += count;
    if (live > capacity - data_start) return place_status(PlaceCode::disc_damaged, shown_);
    new_start[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(next);
    // A file of no sectors has nothing to move, wherever its start points.
    if (count != 0 && start != next) moves = true;
    next += count;
  }
  const std::uint64_t old_free = dir.free_start();
  const std::uint64_t won = old_free > next ? old_free - next : 0;
  if (done != nullptr) *done = PackDone{};
  // Nothing to pack: not a byte is written, the slots after the end marker
  // keep whatever they hold.
  if (dropped == 0 && !moves) return {};
  // From here the disc is written anew as a whole.
  if (!claim_disc(drive_, true)) return place_status(PlaceCode::in_use, shown_);
  const std::uint32_t used_end = old_free < capacity ? static_cast<std::uint32_t>(old_free) : capacity;
  const std::uint32_t used = used_end - data_start;
  auto data = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(used) * SECTOR_SIZE);
  pending_ = true;
  loaded_ = false;
  if (!transfer(data.get(), data_start, used, false)) return place_status(PlaceCode::disc_unreadable, shown_);
  int kept = 0;
  for (int i = 0; i < dir.entry_count(); ++i) {
    std::uint8_t entry[ENTRY_SIZE];
    std::memcpy(entry, dir.entry(i), ENTRY_SIZE);
    if (entry_type(entry) == TYPE_PURGED) continue;
    const std::uint32_t start = get_be32(entry + ENTRY_START_SECTOR);
    const std::uint32_t count = get_be32(entry + ENTRY_SECTOR_COUNT);
    const std::uint32_t to = new_start[static_cast<std::size_t>(i)];
    if (count != 0 && start != to &&
        !transfer(data.get() + static_cast<std::size_t>(start - data_start) * SECTOR_SIZE, to, count, true)) {
      return place_status(PlaceCode::write_failed, shown_);
    }
    put_be32(entry + ENTRY_START_SECTOR, to);
    std::memcpy(dir.entry(kept++), entry, ENTRY_SIZE);
  }
  for (int i = kept; i < dir.slot_count(); ++i) std::memcpy(dir.entry(i), END_ENTRY, ENTRY_SIZE);
  const PlaceStatus written = write_and_flush(0, true);
  if (written.ok() && done != nullptr) {
    done->dropped = dropped;
    done->won = won;
  }
  return written;
}

}  // namespace

std::unique_ptr<KvrPlace> disc_place(int drive) { return std::make_unique<DiscPlace>(drive); }

}  // namespace kvr
