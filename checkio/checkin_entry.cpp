#include "checkio/checkin_entry.h"

#include <cstring>
#include <vector>

#include "kvrdir/directory_file.h"
#include "kvrdir/source_entries.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

// What a replacing entry write changed, so that a replacement that cannot be
// completed leaves the directory file as it was: the directory sectors from
// the entry's on, as they were, each written back whole, and the name record
// when it was rewritten.
struct ReplacedEntry {
  bool active = false;
  int position = 0;  // from 1
  int first_sector = 0;  // of the directory, counted from 0
  std::vector<std::uint8_t> old_sectors;
  std::uint8_t name_record[NAME_RECORD_SIZE];
  bool record_written = false;
};
ReplacedEntry replaced;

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
  // The directory lies in the file (its geometry was checked): a sector that
  // cannot be read whole is an error, never the end of the directory.
  EntrySource entries;
  entries.attach_directory(handle, static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START)),
                           static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH)), false);
  SourceEntry e;
  for (;;) {
    const SourceRead read = entries.next(e);
    if (read != SourceRead::entry) return read == SourceRead::end ? 0 : -1;
    if (entry_type(e.entry) == TYPE_PURGED) continue;
    if (std::memcmp(e.entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) return e.index + 1;
  }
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
  // Of the other types only those whose row names a value keep one there.
  const bool keeps_value = row != nullptr && row->value != EntryValue::zero;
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

  // Replacing the entry at position duplicate: it keeps its start sector,
  // and the entries behind a file that grew move up. Each directory sector
  // changes in one write, so that a write cut short or stored nowhere is put
  // back whole.
  ReplacedEntry& r = replaced;
  r.position = duplicate;
  r.first_sector = (duplicate - 1) / ENTRIES_PER_SECTOR;
  r.old_sectors.clear();
  r.record_written = false;
  auto read_sector = [&]() {
    const std::size_t at = r.old_sectors.size();
    const long offset = static_cast<long>(vol_dir_start + r.first_sector) * SECTOR_SIZE + static_cast<long>(at);
    r.old_sectors.resize(at + SECTOR_SIZE);
    return read_at(dest_dir_fd, offset, r.old_sectors.data() + at, SECTOR_SIZE);
  };
  if (!read_sector()) return -1;
  const long first_position = static_cast<long>(r.first_sector) * ENTRIES_PER_SECTOR;
  std::uint8_t* old_entry = r.old_sectors.data() + (duplicate - 1 - first_position) * ENTRY_SIZE;
  const std::uint32_t old_start = get_be32(old_entry + ENTRY_START_SECTOR);
  const std::uint32_t old_count = get_be32(old_entry + ENTRY_SECTOR_COUNT);
  put_be32(entry + ENTRY_START_SECTOR, old_start);
  if (sector_count > old_count) {
    // Every entry up to the end marker, purged ones too, gets consecutive
    // start sectors behind the new data.
    const long capacity = static_cast<long>(ENTRIES_PER_SECTOR) * vol_dir_length;
    for (long position = duplicate; position < capacity; ++position) {
      const std::size_t at = static_cast<std::size_t>(position - first_position) * ENTRY_SIZE;
      if (at >= r.old_sectors.size() && !read_sector()) return -1;
      if (entry_type(r.old_sectors.data() + at) == TYPE_END) break;
    }
  }
  std::vector<std::uint8_t> sectors = r.old_sectors;
  std::memcpy(sectors.data() + (duplicate - 1 - first_position) * ENTRY_SIZE, entry, ENTRY_SIZE);
  if (sector_count > old_count) {
    std::uint32_t start = old_start + sector_count;
    for (std::size_t at = static_cast<std::size_t>(duplicate - first_position) * ENTRY_SIZE; at < sectors.size();
         at += ENTRY_SIZE) {
      std::uint8_t* following = sectors.data() + at;
      if (entry_type(following) == TYPE_END) break;
      put_be32(following + ENTRY_START_SECTOR, start);
      start += get_be32(following + ENTRY_SECTOR_COUNT);
    }
  }
  // The record already leads the entry to its file, which keeps its name:
  // it stays as it is.
  // A record wholly beyond the end of the file is no record; one that cannot
  // be read is an error, never taken for none.
  const long record_at = name_record_offset(duplicate - 1);
  if (dos_seek(dest_dir_fd, record_at, DOS_SEEK_SET) != record_at) return -1;
  const int got = dos_read(dest_dir_fd, r.name_record, NAME_RECORD_SIZE);
  if (got != 0 && got != NAME_RECORD_SIZE) return -1;
  const bool record_read = got == NAME_RECORD_SIZE;
  bool record_leads = false;
  if (record_read && !generated_name) {
    char led[DOS_NAME_SIZE];
    make_dos_name(entry, led);
    apply_name_record(led, r.name_record);
    record_leads = std::strcmp(led, dos_name) == 0;
  }
  r.active = true;
  bool ok = true;
  for (std::size_t at = 0; ok && at < sectors.size(); at += SECTOR_SIZE) {
    if (std::memcmp(sectors.data() + at, r.old_sectors.data() + at, SECTOR_SIZE) == 0) continue;
    ok = write_at(dest_dir_fd, static_cast<long>(vol_dir_start + r.first_sector) * SECTOR_SIZE + static_cast<long>(at),
                  sectors.data() + at, SECTOR_SIZE);
  }
  if (ok && !record_leads) {
    r.record_written = record_read;
    ok = store_checkin_name(dos_name, duplicate - 1, generated_name) == 0;
  }
  if (!ok || dos_commit(dest_dir_fd) != 0) {
    undo_checkin_entry();
    return -1;
  }
  return 0;
}

int undo_checkin_entry() {
  ReplacedEntry& r = replaced;
  if (!r.active) return 0;
  r.active = false;
  bool ok = true;
  for (std::size_t at = 0; at < r.old_sectors.size(); at += SECTOR_SIZE) {
    ok = write_at(dest_dir_fd, static_cast<long>(vol_dir_start + r.first_sector) * SECTOR_SIZE + static_cast<long>(at),
                  r.old_sectors.data() + at, SECTOR_SIZE) && ok;
  }
  if (r.record_written) {
    ok = write_at(dest_dir_fd, name_record_offset(r.position - 1), r.name_record, NAME_RECORD_SIZE) && ok;
  }
  ok = dos_commit(dest_dir_fd) == 0 && ok;
  return ok ? 0 : -1;
}

}  // namespace kvr
