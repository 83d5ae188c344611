// The entry of a checked-in file in a directory file: built from its fields,
// written at the append point or over the entry it replaces (the start
// sectors of the entries behind a replaced file that grew move up), with the
// name record of its DOS file. A replacement can be taken back until the
// caller accepts it.
#pragma once

#include <cstdint>
#include <vector>

#include "kvrdir/directory_file.h"
#include "volume/records.h"

namespace kvr {

// A directory file open to change, and where its directory lies.
struct EntryTable {
  int fd = 0;
  std::uint16_t dir_start = 0;
  std::uint16_t dir_length = 0;
  std::uint16_t table_sector() const { return static_cast<std::uint16_t>(dir_start + dir_length); }
};

// The slot after the last live entry: its index, the directory sector that
// holds it (as it is in the file, kept up to date by the writes here) and the
// sector a new entry's data starts at.
struct AppendSlot {
  int index = 0;
  std::int32_t next_start = 0;
  std::uint8_t* sector = nullptr;
};

// The 32 bytes of a checked-in file's entry (start sector 0): created now.
void build_checkin_entry(std::uint8_t entry[ENTRY_SIZE], const char* name, int type, std::uint32_t sector_count,
                         int record_size, std::uint32_t impl_value);

inline constexpr int ENTRY_MAY_BE_WRITTEN = -2;

class CheckinEntryWrite {
 public:
  // Writes entry (its start sector is set here): duplicate 0 puts it at the
  // append point (the next slot becomes the end of the directory); d > 0
  // rewrites the entry at position d (from 1) in place, keeping its start
  // sector. 0; -1 when the entry or its sector cannot be written and the
  // directory file is as it was; ENTRY_MAY_BE_WRITTEN when a new entry could
  // not be taken back (its file must then stay). A generated unique DOS name
  // gets its name record with marker 1, a name derived from the KVR name
  // marker 0.
  int write(const EntryTable& table, AppendSlot& append, std::uint8_t entry[ENTRY_SIZE], const char* dos_name,
            int duplicate, bool generated_name);
  // Puts back what the last replacing write changed (the entry, the start
  // sectors it moved and its name record when it was rewritten). 0, or -1
  // when a write fails.
  int undo(const EntryTable& table);

 private:
  // What a replacing write changed: the directory sectors from the entry's
  // on, as they were, each written back whole, and the name record when it
  // was rewritten.
  bool active_ = false;
  int position_ = 0;      // from 1
  int first_sector_ = 0;  // of the directory, counted from 0
  std::vector<std::uint8_t> old_sectors_;
  std::uint8_t name_record_[NAME_RECORD_SIZE] = {};
  bool record_written_ = false;
};

}  // namespace kvr
