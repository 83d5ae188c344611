#include "kvrdir/checkin_entry.h"

#include <cstring>

#include "core/file_types.h"
#include "platform/dos.h"

namespace kvr {

namespace {

bool read_at(int fd, long offset, std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, bytes, count) == static_cast<int>(count);
}

bool write_at(int fd, long offset, const std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_write(fd, bytes, count) == static_cast<int>(count);
}

long name_record_offset(const EntryTable& table, int index) {
  return static_cast<long>(table.table_sector()) * SECTOR_SIZE + static_cast<long>(index) * NAME_RECORD_SIZE;
}

int store_checkin_name(const EntryTable& table, const char* dos_name, int index, bool generated) {
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  std::memcpy(record, dos_name, strnlen(dos_name, NAME_RECORD_SIZE - 1));
  if (generated) record[NAME_RECORD_SIZE - 1] = 1;
  return write_name_record(record, table.fd, index, table.table_sector());
}

}  // namespace

void build_checkin_entry(std::uint8_t entry[ENTRY_SIZE], const char* name, int type, std::uint32_t sector_count,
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

int CheckinEntryWrite::write(const EntryTable& table, AppendSlot& append, std::uint8_t entry[ENTRY_SIZE],
                             const char* dos_name, int duplicate, bool generated_name) {
  active_ = false;
  const int fd = table.fd;
  const std::uint32_t sector_count = get_be32(entry + ENTRY_SECTOR_COUNT);

  if (duplicate == 0) {
    // The name record and the end marker after the new entry lie past the end
    // of the directory and name nothing until the entry's sector is written:
    // they go first, so that the directory holds the whole entry or none.
    const int slot = append.index % ENTRIES_PER_SECTOR;
    const std::uint16_t dir_sector = static_cast<std::uint16_t>(table.dir_start + append.index / ENTRIES_PER_SECTOR);
    const long sector_at = static_cast<long>(dir_sector) * SECTOR_SIZE;
    std::uint8_t* sector = append.sector;
    std::uint8_t old_sector[SECTOR_SIZE];
    std::memcpy(old_sector, sector, SECTOR_SIZE);
    std::uint8_t old_record[NAME_RECORD_SIZE] = {};
    const long record_at = name_record_offset(table, append.index);
    bool record_read = false;
    if (dos_seek(fd, record_at, DOS_SEEK_SET) == record_at) {
      const int got = dos_read(fd, old_record, NAME_RECORD_SIZE);
      record_read = got == NAME_RECORD_SIZE;
      if (got != 0 && !record_read) return -1;  // none beyond the end of the file
    } else {
      return -1;
    }
    put_be32(entry + ENTRY_START_SECTOR, static_cast<std::uint32_t>(append.next_start));
    std::memcpy(sector + slot * ENTRY_SIZE, entry, ENTRY_SIZE);
    if (slot != ENTRIES_PER_SECTOR - 1) put_be16(sector + (slot + 1) * ENTRY_SIZE + ENTRY_FILE_TYPE, TYPE_END);
    bool ok = store_checkin_name(table, dos_name, append.index, generated_name) == 0;
    if (ok && slot == ENTRIES_PER_SECTOR - 1 && dir_sector + 1 < table.table_sector()) {
      // The first entry of the next directory sector becomes the end.
      std::uint8_t next[SECTOR_SIZE];
      long offset = static_cast<long>(dir_sector + 1) * SECTOR_SIZE;
      ok = read_at(fd, offset, next, SECTOR_SIZE);
      if (ok && entry_type(next) != TYPE_END) {
        put_be16(next + ENTRY_FILE_TYPE, TYPE_END);
        ok = write_at(fd, offset, next, SECTOR_SIZE);
      }
    }
    // A write that fails or stores nothing leaves the sector as it was.
    const int written =
        ok && dos_seek(fd, sector_at, DOS_SEEK_SET) == sector_at ? dos_write(fd, sector, SECTOR_SIZE) : 0;
    if (written == SECTOR_SIZE && dos_commit(fd) == 0) return 0;
    std::memcpy(sector, old_sector, SECTOR_SIZE);
    const bool touched = written > 0;
    bool restored = !touched || write_at(fd, sector_at, old_sector, SECTOR_SIZE);
    if (record_read) best_effort(write_at(fd, record_at, old_record, NAME_RECORD_SIZE));
    if (dos_commit(fd) != 0 && touched) restored = false;
    return restored ? -1 : ENTRY_MAY_BE_WRITTEN;
  }

  // Replacing the entry at position duplicate: it keeps its start sector,
  // and the entries behind a file that grew move up. Each directory sector
  // changes in one write, so that a write cut short or stored nowhere is put
  // back whole.
  position_ = duplicate;
  first_sector_ = (duplicate - 1) / ENTRIES_PER_SECTOR;
  old_sectors_.clear();
  record_written_ = false;
  auto read_sector = [&]() {
    const std::size_t at = old_sectors_.size();
    const long offset = static_cast<long>(table.dir_start + first_sector_) * SECTOR_SIZE + static_cast<long>(at);
    old_sectors_.resize(at + SECTOR_SIZE);
    return read_at(fd, offset, old_sectors_.data() + at, SECTOR_SIZE);
  };
  if (!read_sector()) return -1;
  const long first_position = static_cast<long>(first_sector_) * ENTRIES_PER_SECTOR;
  std::uint8_t* old_entry = old_sectors_.data() + (duplicate - 1 - first_position) * ENTRY_SIZE;
  const std::uint32_t old_start = get_be32(old_entry + ENTRY_START_SECTOR);
  const std::uint32_t old_count = get_be32(old_entry + ENTRY_SECTOR_COUNT);
  put_be32(entry + ENTRY_START_SECTOR, old_start);
  if (sector_count > old_count) {
    // Every entry up to the end marker, purged ones too, gets consecutive
    // start sectors behind the new data.
    const long capacity = static_cast<long>(ENTRIES_PER_SECTOR) * table.dir_length;
    for (long position = duplicate; position < capacity; ++position) {
      const std::size_t at = static_cast<std::size_t>(position - first_position) * ENTRY_SIZE;
      if (at >= old_sectors_.size() && !read_sector()) return -1;
      if (entry_type(old_sectors_.data() + at) == TYPE_END) break;
    }
  }
  std::vector<std::uint8_t> sectors = old_sectors_;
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
  const long record_at = name_record_offset(table, duplicate - 1);
  if (dos_seek(fd, record_at, DOS_SEEK_SET) != record_at) return -1;
  const int got = dos_read(fd, name_record_, NAME_RECORD_SIZE);
  if (got != 0 && got != NAME_RECORD_SIZE) return -1;
  const bool record_read = got == NAME_RECORD_SIZE;
  bool record_leads = false;
  if (record_read && !generated_name) {
    char led[DOS_NAME_SIZE];
    make_dos_name(entry, led);
    apply_name_record(led, name_record_);
    record_leads = std::strcmp(led, dos_name) == 0;
  }
  active_ = true;
  bool ok = true;
  for (std::size_t at = 0; ok && at < sectors.size(); at += SECTOR_SIZE) {
    if (std::memcmp(sectors.data() + at, old_sectors_.data() + at, SECTOR_SIZE) == 0) continue;
    ok = write_at(fd, static_cast<long>(table.dir_start + first_sector_) * SECTOR_SIZE + static_cast<long>(at),
                  sectors.data() + at, SECTOR_SIZE);
  }
  if (ok && !record_leads) {
    record_written_ = record_read;
    ok = store_checkin_name(table, dos_name, duplicate - 1, generated_name) == 0;
  }
  if (!ok || dos_commit(fd) != 0) {
    best_effort(undo(table));
    return -1;
  }
  return 0;
}

int CheckinEntryWrite::undo(const EntryTable& table) {
  if (!active_) return 0;
  active_ = false;
  bool ok = true;
  for (std::size_t at = 0; at < old_sectors_.size(); at += SECTOR_SIZE) {
    ok = write_at(table.fd, static_cast<long>(table.dir_start + first_sector_) * SECTOR_SIZE + static_cast<long>(at),
                  old_sectors_.data() + at, SECTOR_SIZE) &&
         ok;
  }
  if (record_written_) {
    ok = write_at(table.fd, name_record_offset(table, position_ - 1), name_record_, NAME_RECORD_SIZE) && ok;
  }
  ok = dos_commit(table.fd) == 0 && ok;
  return ok ? 0 : -1;
}

}  // namespace kvr
