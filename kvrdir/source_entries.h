// The entries of the directory file of a KVR directory, one at a time in
// directory order, each with the DOS name of its file: what a directory's
// place walks and what check in and check out look for. The directory is
// read in blocks of sectors, with the name records of each block in one
// read, so that what a walk costs the host grows only by a read per block and
// memory stays the same however many entries there are. Nothing is ever
// written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kvrdir/directory_file.h"
#include "platform/host_lock.h"
#include "volume/records.h"

namespace kvr {

inline constexpr int SOURCE_BLOCK_SECTORS = 256;

struct SourceEntry {
  int index = 0;                       // counted from the first directory entry
  std::uint8_t entry[ENTRY_SIZE] = {};
  char dos_name[DOS_NAME_SIZE] = {};   // directory: the entry's DOS file
  bool name_record = false;            // directory: a name record gave dos_name
  std::uint8_t record[NAME_RECORD_SIZE] = {};  // directory: its name record as read (zeros for none)
};

enum class SourceRead { entry, end, failed };

class EntrySource {
 public:
  EntrySource() = default;
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;
  ~EntrySource();

  // The directory file of dir_text (ending in "\" or ":"), opened read-only.
  // 0; -1 when it cannot be opened; -2 when its label cannot be read. A
  // label whose directory does not fit the file is listed as far as it goes.
  int open_directory(const char* dir_text);
  // A directory file the caller has open (and keeps: it is never closed
  // here), its label read from it: 0, or -2 when the label cannot be read.
  int attach_directory(int fd);
  // The same with the geometry the caller read (and checked): the directory
  // lies in the file, so a block that cannot be read whole is a failure,
  // never the end of the directory.
  // names: the name records are read with the entries and the DOS names
  // found (else neither: a walk that looks at the entries alone).
  void attach_directory(int fd, std::uint16_t dir_start, std::uint16_t dir_length, bool names = true);

  const std::uint8_t* label() const { return label_; }
  std::uint16_t dir_start() const { return dir_start_; }
  std::uint16_t dir_length() const { return dir_length_; }
  const char* dir_text() const { return dir_text_; }
  const char* dir_file_path() const { return dir_path_; }

  // The next entry of the directory, purged ones included; end at the end
  // marker or after the last directory sector; failed when a directory
  // sector or its name records cannot be read.
  SourceRead next(SourceEntry& out);
  // Starts the walk again from the first entry.
  void rewind();
  // later: next leaves dos_name and name_record empty (a walk that looks for
  // a few entries among many), for name_file to fill in the entries wanted.
  void name_files_later(bool later) { names_later_ = later; }
  void name_file(SourceEntry& e) const;

 private:
  bool fill_block();
  void take_label();

  int fd_ = 0;
  bool owns_fd_ = true;
  bool names_wanted_ = true;
  bool strict_ = false;  // every read whole
  bool names_later_ = false;
  char dir_text_[DIR_PATH_SIZE] = {};
  char dir_path_[DIR_PATH_SIZE] = {};
  std::uint8_t label_[SECTOR_SIZE] = {};
  std::uint16_t dir_start_ = 0;
  std::uint16_t dir_length_ = 0;
  bool table_usable_ = false;
  std::uint32_t next_sector_ = 0;  // directory sectors read so far
  // A block of directory sectors and the name records of its entries.
  std::unique_ptr<std::uint8_t[]> block_;
  std::unique_ptr<std::uint8_t[]> names_;
  int block_entries_ = 0;
  int position_ = 0;
  int index_ = 0;
  bool ended_ = false;
};

// The sectors a disc's live files leave free: from the end of the last live
// file, or of the directory when that ends later, up to the disc's capacity
// (drive_capacity for how far the directory and every file reach, purged
// ones too: the medium's, never a figure of the label).
class DiscUse {
 public:
  DiscUse(std::uint32_t dir_start, std::uint32_t dir_length)
      : end_(static_cast<std::uint64_t>(dir_start) + dir_length), reach_(end_) {}
  // An entry of the directory; a purged one takes no free space, but its
  // sectors count for the reach; one of no sectors counts for neither.
  void add(const std::uint8_t* entry);
  std::uint32_t capacity(int drive) const;
  std::uint32_t free_of(std::uint32_t capacity) const {
    return capacity > end_ ? static_cast<std::uint32_t>(capacity - end_) : 0;
  }

 private:
  std::uint64_t end_;
  std::uint64_t reach_;
};

// The shared lock of a source for a whole run: on the image file of a drive
// holding a disc image, else on the host directory the text names. False
// after the message (another run holds the place, or it cannot be locked).
bool lock_source_shared(const char* dir_text, int drive, bool disc, HostLock& lock);

// The ISO 8601 text ("1989-03-05T14:07:09") of a VtdTime, the year within its
// century read as 1980-2079; false when a field is not a valid BCD date or
// time, or the day is one its month does not have (30 February, 29 February
// of a year that is no leap year, 31 April).
bool iso_time(const std::uint8_t* stamp, char out[20]);

}  // namespace kvr
