// The label and directory of a VTD disc held in memory for an operation that
// changes them: one entry renamed, purged or added, the label renamed, or the
// whole directory laid out anew. The caller has claimed the disc (its lock
// is held) and detected its medium; each change goes back to the disc one
// directory sector at a time, so that on a disc written in place every
// sector is either the old or the new one.
#pragma once

#include <cstdint>

#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

// Directory sectors a disc may have for it to be changed: far beyond the 16
// of a formatted disc.
inline constexpr int DISC_DIR_SECTOR_LIMIT = 128;

enum class DiscLoad {
  loaded,
  unreadable,  // the label or a directory sector could not be read
  damaged,     // the label's directory cannot be changed here
  not_vtd,     // the disc is no VTD volume
};

class DiscDirectory {
 public:
  DiscLoad load(int drive);

  int drive() const { return drive_; }
  // drive_capacity of the disc for its directory and files: its medium's
  // whole when they reach past this program's layout.
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t dir_start() const { return dir_start_; }
  std::uint32_t dir_length() const { return dir_length_; }
  // The first sector after the directory: where the files begin.
  std::uint32_t data_start() const { return dir_start_ + dir_length_; }
  // Entries before the end marker (purged ones too), and room for entries.
  int entry_count() const { return entry_count_; }
  int slot_count() const { return static_cast<int>(dir_length_) * ENTRIES_PER_SECTOR; }
  std::uint8_t* entry(int index) { return sectors_ + index * ENTRY_SIZE; }
  const std::uint8_t* entry(int index) const { return sectors_ + index * ENTRY_SIZE; }
  std::uint8_t* label() { return label_; }

  // The first sector after the directory and after every file a live or a
  // purged entry names: where free space begins (a purged file's sectors
  // stay taken until the disc is packed). May lie beyond the capacity.
  std::uint64_t free_start() const;
  // Sectors of the live files.
  std::uint64_t live_sectors() const;
  // The first live entry whose 10-byte name is name, or -1.
  int find_live(const std::uint8_t* name) const;
  // Adds an entry after the last one (the next slot, when there is one,
  // becomes the end marker). Only in memory; -1 when the directory is full.
  int append(const std::uint8_t* new_entry);

  // Writes the directory sector holding the entry (0, or -1), the label
  // (0, or -1), or every directory sector (0, or -1).
  int write_entry_sector(int index);
  int write_label();
  int write_all();

 private:
  int drive_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t dir_start_ = 0;
  std::uint32_t dir_length_ = 0;
  int entry_count_ = 0;
  std::uint8_t label_[SECTOR_SIZE] = {};
  std::uint8_t sectors_[DISC_DIR_SECTOR_LIMIT * SECTOR_SIZE] = {};
};

}  // namespace kvr
