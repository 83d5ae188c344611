// The name table of a directory file: one 16-byte record per entry index
// holding the DOS name actually used for that entry. A record is outside
// input: its name is taken only when it is a plain DOS name, so nothing in a
// directory file can point the program at a file outside the directory.
#include <cstdio>
#include <cstring>

#include "kvrdir/checkin_journal.h"
#include "kvrdir/copy_intent.h"
#include "kvrdir/purge_journal.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvr {

namespace {

long record_offset(int index, int table_sector) {
  return static_cast<long>(table_sector) * 256 + static_cast<long>(index) * NAME_RECORD_SIZE;
}

// More records than one transfer of a table can hold are refused.
constexpr int MOST_RECORDS = 0x10000;

int write_records_at(int dir_fd, const std::uint8_t* records, int count, int index, int table_sector) {
  if (count <= 0 || count > MOST_RECORDS) return count == 0 ? 0 : -1;
  long offset = record_offset(index, table_sector);
  if (dos_seek(dir_fd, offset, DOS_SEEK_SET) != offset) return -1;
  const int bytes = count * NAME_RECORD_SIZE;
  return dos_write(dir_fd, records, static_cast<unsigned>(bytes)) == bytes ? 0 : -1;
}

int write_record_at(int dir_fd, const std::uint8_t record[NAME_RECORD_SIZE], int index, int table_sector) {
  return write_records_at(dir_fd, record, 1, index, table_sector);
}

}  // namespace

// Derived and generated names have their dot after eight characters, so none
// is ever one of these: a record naming one of them would let a rename or a
// purge take the directory file itself.
bool is_directory_file_name(const char* name) {
  static const char* const names[] = {DIR_FILE_NAME,    PACKED_FILE_NAME,  BACKUP_FILE_NAME,
                                      BACKUP_COPY_NAME, PACK_JOURNAL_NAME, REPAIR_FILE_NAME,
                                      CHECKIN_JOURNAL_NAME, COPY_INTENT_NAME, PURGE_JOURNAL_NAME};
  for (const char* own : names) {
    if (std::strcmp(name, own) == 0) return true;
  }
  return false;
}

bool stored_dos_name(const std::uint8_t record[NAME_RECORD_SIZE], char out[DOS_NAME_SIZE]) {
  // The name must end within bytes 0-14; byte 15 is the marker.
  if (std::memchr(record, 0, NAME_RECORD_SIZE - 1) == nullptr) return false;
  const char* name = reinterpret_cast<const char*>(record);
  if (!is_plain_dos_name(name) || is_directory_file_name(name)) return false;
  std::strcpy(out, name);
  return true;
}

void apply_name_record(char* name, const std::uint8_t record[NAME_RECORD_SIZE]) {
  char stored[DOS_NAME_SIZE];
  if (!stored_dos_name(record, stored)) return;
  std::size_t n = strnlen(name, 10);
  if (n > 0 && std::strncmp(stored, name, n) == 0) std::strcpy(name, stored);
}

int lookup_dos_name(char* name, int dir_fd, int index, int table_sector) {
  long offset = record_offset(index, table_sector);
  long position = dos_seek(dir_fd, offset, DOS_SEEK_SET);
  if (position < offset) return -1;
  std::uint8_t record[NAME_RECORD_SIZE];
  int got = dos_read(dir_fd, record, NAME_RECORD_SIZE);
  // A record wholly beyond the end of the file is no record; a failed or
  // partial read is an error, never taken as no record.
  if (got == 0) return 0;
  if (got != NAME_RECORD_SIZE) return -1;
  apply_name_record(name, record);
  return 0;
}

int write_name_record(const std::uint8_t record[NAME_RECORD_SIZE], int dir_fd, int index, int table_sector) {
  return write_record_at(dir_fd, record, index, table_sector);
}

int read_name_records(std::uint8_t* records, int count, int dir_fd, int index, int table_sector) {
  if (count <= 0 || count > MOST_RECORDS) return count == 0 ? 0 : -1;
  long offset = record_offset(index, table_sector);
  if (dos_seek(dir_fd, offset, DOS_SEEK_SET) != offset) return -1;
  int got = dos_read(dir_fd, records, static_cast<unsigned>(count * NAME_RECORD_SIZE));
  return got < 0 ? -1 : got / NAME_RECORD_SIZE;
}

int write_name_records(const std::uint8_t* records, int count, int dir_fd, int index, int table_sector) {
  return write_records_at(dir_fd, records, count, index, table_sector);
}

int store_plain_name_record(int dir_fd, const char* name, int index, int clear) {
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  if (!clear && name != nullptr) std::memcpy(record, name, strnlen(name, NAME_RECORD_SIZE - 1));
  return write_record_at(dir_fd, record, index, name_table_sector);
}

int store_unique_name_record(int dir_fd, const std::uint8_t record[NAME_RECORD_SIZE], int index) {
  return write_record_at(dir_fd, record, index, name_table_sector);
}

std::int32_t dos_file_size(const std::uint8_t* entry, const char* name, int index) {
  char derived[DOS_NAME_SIZE];
  if (name == nullptr) {
    make_dos_name(entry, derived);
    if (lookup_dos_name(derived, vol_fd, index, vol_name_table) != 0) return -1;
    name = derived;
  }
  int length = std::snprintf(entry_path, sizeof entry_path, "%s%s", catalog_target, name);
  if (length < 0 || length >= static_cast<int>(sizeof entry_path)) return -1;
  DosFileInfo info;
  if (dos_file_info(entry_path, &info) != 0) return -1;
  // Left read-only; a file that is so already is not touched.
  if (!info.read_only) best_effort(dos_set_attr(entry_path, ATTR_READ_ONLY));
  // The host's size is 64 bits; a file beyond the DOS range is never taken
  // for a shorter one.
  return info.size > static_cast<std::uint64_t>(DOS_FILE_SIZE_MAX) ? DOS_FILE_TOO_LARGE
                                                                   : static_cast<std::int32_t>(info.size);
}

}  // namespace kvr
