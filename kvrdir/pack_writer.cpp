// Writes the packed copy of a directory file. Every sector of the new file is
// written once: directory sectors in blocks as they fill, the name table in
// chunks of 256 records; the old directory is read in the same blocks and its
// name table in the same chunks.
#include <cstring>

#include "console/screen.h"
#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr int NAME_CHUNK_RECORDS = 256;
constexpr int NAME_CHUNK_BYTES = NAME_CHUNK_RECORDS * NAME_RECORD_SIZE;
// Directory sectors read and written in one call.
constexpr int DIR_BLOCK_SECTORS = 16;

std::uint8_t label[SECTOR_SIZE];
std::uint8_t old_sector[SECTOR_SIZE];
std::uint8_t old_block[DIR_BLOCK_SECTORS * SECTOR_SIZE];
std::uint8_t new_sector[SECTOR_SIZE];
std::uint8_t new_block[DIR_BLOCK_SECTORS * SECTOR_SIZE];
std::uint8_t old_names[NAME_CHUNK_BYTES];
std::uint8_t new_names[NAME_CHUNK_BYTES];
std::uint8_t check_buffer[NAME_CHUNK_BYTES];

struct Layout {
  std::uint16_t dir_start;
  std::uint16_t dir_length;
  std::uint16_t table_sector;
  int capacity;       // entries
  long table_bytes;   // the name table: whole sectors
};
Layout layout;

int placed_count = 0;

// The window of old name records in old_names.
bool old_names_loaded = false;
int old_names_first = 0;
int old_names_valid = 0;  // records read; the rest lie beyond the end of the file

bool read_at(int fd, long offset, void* buffer, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, buffer, count) == static_cast<int>(count);
}

bool write_at(int fd, long offset, const void* buffer, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_write(fd, buffer, count) == static_cast<int>(count);
}

// Loads the chunk of old name records that holds index. The whole table lies
// inside the file (the label was checked): a failed seek or a short read is an
// error, never taken for records that are not there.
bool load_old_names(int fd, int index) {
  old_names_first = index - index % NAME_CHUNK_RECORDS;
  old_names_valid = 0;
  long offset = static_cast<long>(layout.table_sector) * SECTOR_SIZE + static_cast<long>(old_names_first) * NAME_RECORD_SIZE;
  int records = layout.capacity - old_names_first;
  if (records > NAME_CHUNK_RECORDS) records = NAME_CHUNK_RECORDS;
  if (!read_at(fd, offset, old_names, static_cast<unsigned>(records * NAME_RECORD_SIZE))) return false;
  old_names_valid = records;
  return true;
}

// The old name record of an index, or nullptr when the file has none.
bool old_name_record(int fd, int index, const std::uint8_t** record) {
  if (!old_names_loaded || index < old_names_first || index >= old_names_first + NAME_CHUNK_RECORDS) {
    if (!load_old_names(fd, index)) return false;
    old_names_loaded = true;
  }
  int offset = index - old_names_first;
  *record = offset < old_names_valid ? old_names + offset * NAME_RECORD_SIZE : nullptr;
  return true;
}

bool write_name_chunk(int fd, int chunk) {
  long offset = static_cast<long>(chunk) * NAME_CHUNK_BYTES;
  long left = layout.table_bytes - offset;
  unsigned count = static_cast<unsigned>(left < NAME_CHUNK_BYTES ? left : NAME_CHUNK_BYTES);
  bool ok = write_at(fd, static_cast<long>(layout.table_sector) * SECTOR_SIZE + offset, new_names, count);
  std::memset(new_names, 0, sizeof new_names);
  return ok;
}

// The new directory sectors go out in blocks: the sectors collected so far
// follow first_sector of the directory.
struct DirBlock {
  int first_sector = 0;
  int sectors = 0;
};
DirBlock out_block;

bool flush_dir_block(int fd) {
  if (out_block.sectors == 0) return true;
  const long offset = static_cast<long>(layout.dir_start + out_block.first_sector) * SECTOR_SIZE;
  const bool ok = write_at(fd, offset, new_block, static_cast<unsigned>(out_block.sectors * SECTOR_SIZE));
  out_block.first_sector += out_block.sectors;
  out_block.sectors = 0;
  return ok;
}

// Puts new_sector next in the new directory and fills it with end entries.
bool put_dir_sector(int fd) {
  std::memcpy(new_block + out_block.sectors * SECTOR_SIZE, new_sector, SECTOR_SIZE);
  ++out_block.sectors;
  fill_end_entries(new_sector);
  return out_block.sectors < DIR_BLOCK_SECTORS || flush_dir_block(fd);
}

void report_skipped(const char* stored) {
  if (!cmd_mode) clear_message_area(attr_work);
  show_message_with("Cannot access %s! Skipping this file.\n", stored);
}

}  // namespace

int copy_packed_label(const PackFiles& files) {
  if (!read_at(files.old_fd, 0, label, SECTOR_SIZE)) return -1;
  if (!write_at(files.new_fd, 0, label, SECTOR_SIZE)) return -1;
  layout.dir_start = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START));
  layout.dir_length = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH));
  layout.table_sector = static_cast<std::uint16_t>(layout.dir_start + layout.dir_length);
  layout.capacity = ENTRIES_PER_SECTOR * layout.dir_length;
  layout.table_bytes = static_cast<long>((layout.dir_length + 1) / 2) * SECTOR_SIZE;
  name_table_sector = layout.table_sector;
  return 0;
}

int write_packed_directory(const PackFiles& files) {
  // The sectors between the label and the directory, unchanged.
  for (int s = 1; s < layout.dir_start; ++s) {
    long offset = static_cast<long>(s) * SECTOR_SIZE;
    if (!read_at(files.old_fd, offset, old_sector, SECTOR_SIZE)) return -1;
    if (!write_at(files.new_fd, offset, old_sector, SECTOR_SIZE)) return -1;
  }

  fill_end_entries(new_sector);
  std::memset(new_names, 0, sizeof new_names);
  old_names_loaded = false;
  placed_count = 0;
  reserve_pack_renames(static_cast<long>(layout.dir_length) * ENTRIES_PER_SECTOR);
  std::uint32_t start = layout.table_sector;
  int old_index = 0;
  int new_index = 0;
  int sectors_written = 0;
  int chunks_written = 0;
  bool ended = false;
  out_block = DirBlock{};

  for (int k = 0; k < layout.dir_length && !ended; ++k) {
    const int in_block = k % DIR_BLOCK_SECTORS;
    if (in_block == 0) {
      const int left = layout.dir_length - k;
      const int sectors = left < DIR_BLOCK_SECTORS ? left : DIR_BLOCK_SECTORS;
      if (!read_at(files.old_fd, static_cast<long>(layout.dir_start + k) * SECTOR_SIZE, old_block,
                   static_cast<unsigned>(sectors * SECTOR_SIZE))) {
        return -1;
      }
    }
    const std::uint8_t* sector = old_block + in_block * SECTOR_SIZE;
    for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) {
        ended = true;
        break;
      }
      int index = old_index++;
      if (type == TYPE_PURGED) continue;

      char derived[DOS_NAME_SIZE] = {};
      make_dos_name(entry, derived);
      char stored[DOS_NAME_SIZE];
      std::strcpy(stored, derived);
      const std::uint8_t* record = nullptr;
      if (!old_name_record(files.old_fd, index, &record)) return -1;
      if (record != nullptr) apply_name_record(stored, record);
      char name[DOS_NAME_SIZE];
      int chosen = choose_packed_name(derived, stored, new_index, name);
      if (chosen < 0) return -1;
      if (chosen == 0) {
        report_skipped(stored);
        continue;
      }

      std::uint8_t* placed = new_sector + (new_index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
      std::memcpy(placed, entry, ENTRY_SIZE);
      put_be32(placed + ENTRY_START_SECTOR, start);
      start += get_be32(entry + ENTRY_SECTOR_COUNT);

      std::uint8_t* name_record = new_names + (new_index % NAME_CHUNK_RECORDS) * NAME_RECORD_SIZE;
      std::memcpy(name_record, name, std::strlen(name));
      name_record[NAME_RECORD_SIZE - 1] = std::strcmp(name, derived) != 0 ? 1 : 0;  // a generated name

      ++new_index;
      placed_count = new_index;
      if (new_index % ENTRIES_PER_SECTOR == 0) {
        if (!put_dir_sector(files.new_fd)) return -1;
        ++sectors_written;
      }
      if (new_index % NAME_CHUNK_RECORDS == 0 && !write_name_chunk(files.new_fd, chunks_written++)) return -1;
    }
  }

  // The partly filled sector, then END_ENTRY sectors to the end of the directory.
  while (sectors_written < layout.dir_length) {
    if (!put_dir_sector(files.new_fd)) return -1;
    ++sectors_written;
  }
  if (!flush_dir_block(files.new_fd)) return -1;
  // The partly filled chunk of name records, then zeros to the end of the table.
  while (static_cast<long>(chunks_written) * NAME_CHUNK_BYTES < layout.table_bytes) {
    if (!write_name_chunk(files.new_fd, chunks_written++)) return -1;
  }
  return 0;
}

int packed_entry_count() { return placed_count; }

bool check_packed_copy(const char* path, FileSum& sum) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return false;
  sum = FileSum{};
  const long table_start = static_cast<long>(layout.table_sector) * SECTOR_SIZE;
  const long dir_start = static_cast<long>(layout.dir_start) * SECTOR_SIZE;
  const long expected = table_start + layout.table_bytes;
  bool ok = dos_seek(fd, 0, DOS_SEEK_END) == expected && dos_seek(fd, 0, DOS_SEEK_SET) == 0;
  long offset = 0;
  while (ok && offset < expected) {
    long left = expected - offset;
    unsigned count = static_cast<unsigned>(left < NAME_CHUNK_BYTES ? left : NAME_CHUNK_BYTES);
    ok = dos_read(fd, check_buffer, count) == static_cast<int>(count);
    if (!ok) break;
    sum.crc = crc32_update(sum.crc, check_buffer, count);
    // Every whole 32-byte block in the chunk is either label, entry or record.
    for (unsigned at = 0; ok && at < count; at += ENTRY_SIZE) {
      const long position = offset + static_cast<long>(at);
      const std::uint8_t* block = check_buffer + at;
      if (position < SECTOR_SIZE) {
        ok = std::memcmp(block, label + position, ENTRY_SIZE) == 0;
      } else if (position >= dir_start && position < table_start) {
        const long index = (position - dir_start) / ENTRY_SIZE;
        const std::uint16_t type = entry_type(block);
        ok = index < placed_count ? (type != TYPE_END && type != TYPE_PURGED) : type == TYPE_END;
      } else if (position >= table_start) {
        // Two records per block: each placed entry has one, the rest are zero.
        for (int half = 0; ok && half < 2; ++half) {
          const long index = (position - table_start) / NAME_RECORD_SIZE + half;
          const std::uint8_t* record = block + half * NAME_RECORD_SIZE;
          char name[DOS_NAME_SIZE];
          if (index < placed_count) {
            ok = stored_dos_name(record, name);
          } else {
            static const std::uint8_t zero[NAME_RECORD_SIZE] = {};
            ok = std::memcmp(record, zero, NAME_RECORD_SIZE) == 0;
          }
        }
      }
    }
    offset += count;
  }
  best_effort(dos_close(fd));
  sum.size = static_cast<std::uint64_t>(expected);
  return ok;
}

}  // namespace kvr
