#include "checkio/checkin_entry.h"

#include <cstring>

#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

// What a replacing entry write changed, so that a replacement that cannot be
// completed leaves the directory file as it was. The start sectors of the
// following entries are kept for every entry a directory file of this system
// can hold (and far beyond).
constexpr int SAVED_STARTS = 8 * 512;

struct ReplacedEntry {
  bool active = false;
  int position = 0;  // from 1
  std::uint8_t entry[ENTRY_SIZE];
  std::uint8_t name_record[NAME_RECORD_SIZE];
  bool name_record_read = false;
  int shifted = 0;   // entries behind it whose start sector was changed
  bool shift_saved_all = true;
};
ReplacedEntry replaced;
std::uint32_t saved_starts[SAVED_STARTS];

long entry_offset(int position_from_0) {
  return static_cast<long>(vol_dir_start) * SECTOR_SIZE + static_cast<long>(position_from_0) * ENTRY_SIZE;
}

bool read_at(int fd, long offset, std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, bytes, count) == static_cast<int>(count);
}

bool write_at(int fd, long offset, const std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_write(fd, bytes, count) == static_cast<int>(count);
}

long name_record_offset(int index) {
  return static_cast<long>(name_table_sector) * SECTOR_SIZE + static_cast<long>(index) * NAME_RECORD_SIZE;
}

int store_checkin_name(const char* dos_name, int index, bool generated) {
  if (!generated) return store_plain_name_record(dest_dir_fd, dos_name, index, 0);
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  std::memcpy(record, dos_name, strnlen(dos_name, NAME_RECORD_SIZE - 1));
  record[NAME_RECORD_SIZE - 1] = 1;
  return store_unique_name_record(dest_dir_fd, record, index);
}

}  // namespace

int find_kvr_name(const char* name, int handle) {
  std::uint8_t label[32];
  if (!read_at(handle, 0, label, sizeof label)) return -1;
  const long start = static_cast<long>(get_be32(label + LABEL_DIR_START) & 0xFFFF);
  const long length = static_cast<long>(get_be32(label + LABEL_DIR_LENGTH) & 0xFFFF);
  if (dos_seek(handle, start * SECTOR_SIZE, DOS_SEEK_SET) != start * SECTOR_SIZE) return -1;
  std::uint8_t sector[SECTOR_SIZE];
  int position = 0;
  for (long k = 0; k < length; ++k) {
    // The directory lies in the file (its geometry was checked): a sector that
    // cannot be read whole is an error, never the end of the directory.
    int got = dos_read(handle, sector, SECTOR_SIZE);
    if (got != SECTOR_SIZE) return -1;
    for (int slot = 0; slot < got / ENTRY_SIZE; ++slot) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      ++position;
      std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) return 0;
      if (type == TYPE_PURGED) continue;
      if (std::memcmp(entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) return position;
    }
  }
  return 0;
}

void build_checkin_entry(std::uint8_t entry[32], const char* name, int type, std::uint32_t sector_count,
                         int record_size, std::uint32_t impl_value) {
  std::memcpy(entry, END_ENTRY, ENTRY_SIZE);
  std::memcpy(entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH);
  const FileType* row = find_file_type(static_cast<std::uint16_t>(type));
  std::uint16_t code = row ? row->entry_code : static_cast<std::uint16_t>(type);
  put_be16(entry + ENTRY_FILE_TYPE, code);
  put_be32(entry + ENTRY_START_SECTOR, 0);
  put_be32(entry + ENTRY_SECTOR_COUNT, sector_count);
  stamp_time(entry + ENTRY_CREATED);
  put_be16(entry + ENTRY_VOLUME_FLAG, 0x8001);
  // The record size in words: an arithmetic shift of the 16-bit value.
  const std::uint16_t words = static_cast<std::uint16_t>(static_cast<std::int16_t>(record_size) >> 1);
  // Of the other types only SYSTM and Om-ra have a value to keep there.
  const bool keeps_value = code == TYPE_SYSTM || code == TYPE_OMRA;
  switch (row ? row->fields : EntryFields::impl_value) {
    case EntryFields::protect_and_words:
      entry[ENTRY_PROTECT_CODE] = ' ';
      entry[ENTRY_PROTECT_CODE + 1] = ' ';
      put_be16(entry + ENTRY_RECORD_WORDS, words);
      break;
    case EntryFields::zero_and_words:
      put_be16(entry + ENTRY_PROTECT_CODE, 0);
      put_be16(entry + ENTRY_RECORD_WORDS, words);
      break;
    case EntryFields::impl_value:
      put_be32(entry + ENTRY_IMPL_VALUE, keeps_value ? impl_value : 0);
      break;
  }
}

int shift_following_starts(int d, std::uint32_t start) {
  const int capacity = ENTRIES_PER_SECTOR * vol_dir_length;
  for (int position = d; position < capacity; ++position) {
    std::uint8_t entry[ENTRY_SIZE];
    long offset = entry_offset(position);
    if (!read_at(dest_dir_fd, offset, entry, ENTRY_SIZE)) return -1;
    if (entry_type(entry) == TYPE_END) return 0;
    std::uint32_t old_start = get_be32(entry + ENTRY_START_SECTOR);
    put_be32(entry + ENTRY_START_SECTOR, start);
    start += get_be32(entry + ENTRY_SECTOR_COUNT);
    if (!write_at(dest_dir_fd, offset, entry, ENTRY_SIZE)) return -1;
    if (replaced.active) {
      if (replaced.shifted < SAVED_STARTS) {
        saved_starts[replaced.shifted++] = old_start;
      } else {
        replaced.shift_saved_all = false;
      }
    }
  }
  return 0;
}

int write_checkin_entry(const char* name, const char* dos_name, int type, std::uint32_t sector_count,
                        int record_size, std::uint32_t impl_value, int duplicate, bool generated_name) {
  replaced.active = false;
  std::uint8_t entry[ENTRY_SIZE];
  build_checkin_entry(entry, name, type, sector_count, record_size, impl_value);

  if (duplicate == 0) {
    // The name record and the end marker after the new entry lie past the end
    // of the directory and name nothing until the entry's sector is written:
    // they go first, so that the directory holds the whole entry or none.
    const int slot = entry_index % ENTRIES_PER_SECTOR;
    const long sector_at = static_cast<long>(dir_sector) * SECTOR_SIZE;
    std::uint8_t old_sector[SECTOR_SIZE];
    std::memcpy(old_sector, sector_buffer, SECTOR_SIZE);
    std::uint8_t old_record[NAME_RECORD_SIZE] = {};
    const long record_at = name_record_offset(entry_index);
    bool record_read = false;
    if (dos_seek(dest_dir_fd, record_at, DOS_SEEK_SET) == record_at) {
      const int got = dos_read(dest_dir_fd, old_record, NAME_RECORD_SIZE);
      record_read = got == NAME_RECORD_SIZE;
      if (got != 0 && !record_read) return -1;  // none beyond the end of the file
    } else {
      return -1;
    }
    put_be32(entry + ENTRY_START_SECTOR, static_cast<std::uint32_t>(next_start));
    std::memcpy(sector_buffer + slot * ENTRY_SIZE, entry, ENTRY_SIZE);
    if (slot != ENTRIES_PER_SECTOR - 1) put_be16(sector_buffer + (slot + 1) * ENTRY_SIZE + ENTRY_FILE_TYPE, TYPE_END);
    bool ok = store_checkin_name(dos_name, entry_index, generated_name) == 0;
    if (ok && slot == ENTRIES_PER_SECTOR - 1 && dir_sector + 1 < vol_name_table) {
      // The first entry of the next directory sector becomes the end.
      std::uint8_t next[SECTOR_SIZE];
      long offset = static_cast<long>(dir_sector + 1) * SECTOR_SIZE;
      ok = read_at(dest_dir_fd, offset, next, SECTOR_SIZE);
      if (ok && entry_type(next) != TYPE_END) {
        put_be16(next + ENTRY_FILE_TYPE, TYPE_END);
        ok = write_at(dest_dir_fd, offset, next, SECTOR_SIZE);
      }
    }
    // A write that fails or stores nothing leaves the sector as it was.
    const int written = ok && dos_seek(dest_dir_fd, sector_at, DOS_SEEK_SET) == sector_at
                            ? dos_write(dest_dir_fd, sector_buffer, SECTOR_SIZE)
                            : 0;
    if (written == SECTOR_SIZE && dos_commit(dest_dir_fd) == 0) return 0;
    std::memcpy(sector_buffer, old_sector, SECTOR_SIZE);
    const bool touched = written > 0;
    bool restored = !touched || write_at(dest_dir_fd, sector_at, old_sector, SECTOR_SIZE);
    if (record_read) write_at(dest_dir_fd, record_at, old_record, NAME_RECORD_SIZE);
    if (dos_commit(dest_dir_fd) != 0 && touched) restored = false;
    return restored ? -1 : ENTRY_MAY_BE_WRITTEN;
  }

  // Replacing the entry at position duplicate: it keeps its start sector.
  ReplacedEntry& r = replaced;
  r.position = duplicate;
  r.shifted = 0;
  r.shift_saved_all = true;
  const long offset = entry_offset(duplicate - 1);
  if (!read_at(dest_dir_fd, offset, r.entry, ENTRY_SIZE)) return -1;
  r.name_record_read = read_at(dest_dir_fd, name_record_offset(duplicate - 1), r.name_record, NAME_RECORD_SIZE);
  const std::uint32_t old_start = get_be32(r.entry + ENTRY_START_SECTOR);
  const std::uint32_t old_count = get_be32(r.entry + ENTRY_SECTOR_COUNT);
  put_be32(entry + ENTRY_START_SECTOR, old_start);
  r.active = true;
  if (!write_at(dest_dir_fd, offset, entry, ENTRY_SIZE)) {
    undo_checkin_entry();
    return -1;
  }
  if (store_checkin_name(dos_name, duplicate - 1, generated_name) != 0) {
    undo_checkin_entry();
    return -1;
  }
  if (sector_count > old_count && shift_following_starts(duplicate, old_start + sector_count) != 0) {
    undo_checkin_entry();
    return -1;
  }
  if (dos_commit(dest_dir_fd) != 0) {
    undo_checkin_entry();
    return -1;
  }
  return 0;
}

int undo_checkin_entry() {
  ReplacedEntry& r = replaced;
  if (!r.active) return 0;
  r.active = false;
  bool ok = write_at(dest_dir_fd, entry_offset(r.position - 1), r.entry, ENTRY_SIZE);
  if (r.name_record_read) {
    ok = write_at(dest_dir_fd, name_record_offset(r.position - 1), r.name_record, NAME_RECORD_SIZE) && ok;
  }
  for (int i = 0; i < r.shifted; ++i) {
    std::uint8_t entry[ENTRY_SIZE];
    long offset = entry_offset(r.position + i);
    if (!read_at(dest_dir_fd, offset, entry, ENTRY_SIZE)) {
      ok = false;
      break;
    }
    put_be32(entry + ENTRY_START_SECTOR, saved_starts[i]);
    if (!write_at(dest_dir_fd, offset, entry, ENTRY_SIZE)) {
      ok = false;
      break;
    }
  }
  r.shifted = 0;
  ok = dos_commit(dest_dir_fd) == 0 && ok && r.shift_saved_all;
  return ok ? 0 : -1;
}

}  // namespace kvr
