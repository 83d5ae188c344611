/*
 * Keeps a volume's label and directory sectors in memory, where searches, sums and changes are
 * made. load must have returned loaded before the other methods are used, as they rely on the
 * directory's place and the entry count it sets. Changes to the label or entries reach the disc
 * only through the write methods.
 */
#include "volume/disc_directory.h"

#include <cstdint>
#include <cstring>

#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// Sectors per transfer: one track.
constexpr int TRANSFER_SECTORS = 16;

}  // namespace

// The entry count is cleared first and set only after every sector has been read, so a failed load
// leaves no entries to walk.
DiscLoad DiscDirectory::load(int drive) {
  drive_ = drive;
  entry_count_ = 0;
  switch (read_volume_label(drive, label_)) {
    case LabelCheck::vtd:
      break;
    case LabelCheck::not_vtd:
      return DiscLoad::not_vtd;
    case LabelCheck::unreadable:
      return DiscLoad::unreadable;
  }
  // The label stores these as 32-bit big-endian numbers; + 2 takes the low half. Two 16-bit values
  // cannot overflow the 32-bit sum tested below.
  dir_start_ = get_be16(label_ + LABEL_DIR_START + 2);
  dir_length_ = get_be16(label_ + LABEL_DIR_LENGTH + 2);
  // The directory lies within what the disc holds of its medium (a raw image
  // may end before its medium does), and is held whole in memory.
  if (dir_length_ > DISC_DIR_SECTOR_LIMIT || dir_start_ + dir_length_ > drive_capacity(drive, UINT64_MAX)) {
    return DiscLoad::damaged;
  }
  for (std::uint32_t done = 0; done < dir_length_;) {
    const std::uint32_t left = dir_length_ - done;
    // A directory of 24 sectors is read as 16, then 8.
    const int count = left < TRANSFER_SECTORS ? static_cast<int>(left) : TRANSFER_SECTORS;
    if (vtd_rsector(drive, sectors_ + done * SECTOR_SIZE, dir_start_ + done, count) != count * SECTOR_SIZE) {
      return DiscLoad::unreadable;
    }
    done += static_cast<std::uint32_t>(count);
  }
  while (entry_count_ < slot_count() && entry_type(entry(entry_count_)) != TYPE_END) ++entry_count_;
  // Must follow the count of entries, because free_start walks them.
  capacity_ = drive_capacity(drive, free_start());
  return DiscLoad::loaded;
}

// Takes the furthest end, whatever the order of the entries: with data from sector 14 and files at
// 14 for 10 and at 24 for 6, the answer is 30.
std::uint64_t DiscDirectory::free_start() const {
  std::uint64_t start = data_start();
  for (int i = 0; i < entry_count_; ++i) {
    const std::uint8_t* e = entry(i);
    // Widened before adding, since a start of 0xFFFFFFFF and a count of 1 would wrap to 0 in 32
    // bits.
    const std::uint64_t end =
        static_cast<std::uint64_t>(get_be32(e + ENTRY_START_SECTOR)) + get_be32(e + ENTRY_SECTOR_COUNT);
    // An entry without sectors takes no space, so its start is ignored.
    if (get_be32(e + ENTRY_SECTOR_COUNT) != 0 && end > start) start = end;
  }
  return start;
}

std::uint64_t DiscDirectory::live_sectors() const {
  std::uint64_t total = 0;
  for (int i = 0; i < entry_count_; ++i) {
    if (entry_type(entry(i)) != TYPE_PURGED) total += get_be32(entry(i) + ENTRY_SECTOR_COUNT);
  }
  return total;
}

// Compares the whole fixed-length field, so name must supply that many bytes, padding included.
int DiscDirectory::find_live(const std::uint8_t* name) const {
  for (int i = 0; i < entry_count_; ++i) {
    const std::uint8_t* e = entry(i);
    if (entry_type(e) != TYPE_PURGED && std::memcmp(e + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) return i;
  }
  return -1;
}

int DiscDirectory::append(const std::uint8_t* new_entry) {
  if (entry_count_ >= slot_count()) return -1;
  std::memcpy(entry(entry_count_), new_entry, ENTRY_SIZE);
  ++entry_count_;
  // The marker may fall in the sector after the new entry's, which then has to be written too. In
  // a full directory there is no marker, and load stops counting at the last slot.
  if (entry_count_ < slot_count()) std::memcpy(entry(entry_count_), END_ENTRY, ENTRY_SIZE);
  return entry_count_ - 1;
}

// The whole sector goes out from memory, so unsaved changes to neighbouring entries go with it.
int DiscDirectory::write_entry_sector(int index) {
  const int sector = index / ENTRIES_PER_SECTOR;
  const int written = vtd_wsector(drive_, sectors_ + sector * SECTOR_SIZE, dir_start_ + static_cast<std::uint32_t>(sector), 1);
  return written == SECTOR_SIZE ? 0 : -1;
}

int DiscDirectory::write_label() { return vtd_wsector(drive_, label_, 0, 1) == SECTOR_SIZE ? 0 : -1; }

// Stops at the first failed transfer; the runs before it are already written.
int DiscDirectory::write_all() {
  for (std::uint32_t done = 0; done < dir_length_;) {
    const std::uint32_t left = dir_length_ - done;
    const int count = left < TRANSFER_SECTORS ? static_cast<int>(left) : TRANSFER_SECTORS;
    if (vtd_wsector(drive_, sectors_ + done * SECTOR_SIZE, dir_start_ + done, count) != count * SECTOR_SIZE) return -1;
    done += static_cast<std::uint32_t>(count);
  }
  return 0;
}

}  // namespace kvr
