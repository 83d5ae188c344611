// The repair dialogue of verify: purge the entry, leave it, or create a file of
// the size the entry records (ASCII and BDAT files).
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/listing_support.h"
#include "catalog/verify.h"
#include "console/keys.h"
#include "console/screen.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/purge_journal.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"

namespace kvr {

namespace {

// Files stay below 2 GB, as on DOS.
constexpr std::int32_t MAX_CREATED_SECTORS = 0x7FFFFF;

// A created file must have exactly the entry's size, and a BDAT header needs a
// record size to count its records in.
bool can_create(std::uint16_t type, std::int32_t sector_count, int record_size) {
  if (sector_count < 1 || sector_count > MAX_CREATED_SECTORS) return false;
  const FileType* row = find_file_type(type);
  if (row == nullptr || !row->repair_creates) return false;
  return row->figures != CheckinFigures::record_size || record_size > 0;
}

// 'N', 'P' or 'C'; other keys are ignored.
int read_choice(bool create_offered) {
  for (;;) {
    int key = get_key();
    if (key == 0) {
      get_key();
      continue;
    }
    if (key == 'N' || key == 'n') return 'N';
    if (key == 'P' || key == 'p') return 'P';
    if (create_offered && (key == 'C' || key == 'c')) return 'C';
  }
}

// Writes the purged entry's directory sector back and clears its name record.
// 0; WRITTEN_NOT_DURABLE when it was written but could not be made durable
// (its sync or its close failed); -1 when it was not written.
constexpr int WRITTEN_NOT_DURABLE = 1;
int write_purged_sector() {
  best_effort(dos_set_attr(catalog_path, ATTR_READ_WRITE));
  int fd = dos_open(catalog_path, DOS_WRITE);
  if (fd < 0) {
    best_effort(dos_set_attr(catalog_path, ATTR_READ_ONLY));
    return -1;
  }
  const long offset = static_cast<long>(verify_sector_number) * SECTOR_SIZE;
  const unsigned bytes = static_cast<unsigned>(verify_sector_bytes);
  if (dos_seek(fd, offset, DOS_SEEK_SET) != offset || dos_write(fd, volume_sector, bytes) != static_cast<int>(bytes)) {
    best_effort(dos_close(fd));
    best_effort(dos_set_attr(catalog_path, ATTR_READ_ONLY));
    return -1;
  }
  // A directory file cut short has no name table to clear, and must not grow
  // one; a wrapped table would lie over the directory.
  const long record = static_cast<long>(name_table_sector) * SECTOR_SIZE + static_cast<long>(entry_index) * NAME_RECORD_SIZE;
  if (name_table_after_directory(name_table_sector) && dos_seek(fd, 0, DOS_SEEK_END) >= record + NAME_RECORD_SIZE) {
    store_plain_name_record(fd, "", entry_index, 1);
  }
  // The sector is in the file once written: a close that fails after it
  // leaves it there, perhaps not on the disc.
  const bool durable = dos_commit(fd) == 0;
  const bool closed = dos_close(fd) == 0;
  best_effort(dos_set_attr(catalog_path, ATTR_READ_ONLY));
  return durable && closed ? 0 : WRITTEN_NOT_DURABLE;
}

void show_repair_failure(const char* format, const char* path) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, path);
  show_message(scratch_text);
  // In menu mode the dialogue rows are cleared when it ends: the message stays
  // until the user has seen it.
  if (!cmd_mode) wait_key();
}

// The purge of an entry whose file goes with it is journaled first: a run cut
// short after the purge is finished by the next one.
bool journal_purge(const std::uint8_t* entry) {
  std::vector<PurgedEntry> listed(1);
  PurgedEntry& e = listed[0];
  e.entry_offset = static_cast<std::int32_t>(static_cast<long>(verify_sector_number) * SECTOR_SIZE + (entry - volume_sector));
  std::memcpy(e.entry, entry, ENTRY_SIZE);
  if (name_table_after_directory(name_table_sector)) {
    e.record_offset = static_cast<std::int32_t>(static_cast<long>(name_table_sector) * SECTOR_SIZE +
                                                static_cast<long>(entry_index) * NAME_RECORD_SIZE);
  }
  const char* slash = std::strrchr(entry_path, '\\');
  const char* name = slash != nullptr ? slash + 1 : entry_path;
  const std::size_t length = std::strlen(name);
  if (length >= sizeof e.file) return false;
  std::memcpy(e.file, name, length + 1);
  e.delete_file = true;
  return write_purge_journal(catalog_target, listed) == 0;
}

int purge_entry(std::uint8_t* entry, int status) {
  if (status == 2 && !journal_purge(entry)) {
    show_repair_failure("Cannot write %s. The entry is not purged.\n", catalog_path);
    return -1;
  }
  std::uint8_t old_type[2];
  std::memcpy(old_type, entry + ENTRY_FILE_TYPE, 2);
  put_be16(entry + ENTRY_FILE_TYPE, TYPE_PURGED);
  const int written = write_purged_sector();
  if (written == WRITTEN_NOT_DURABLE) {
    // Purged in the file, perhaps not on the disc: its journal stays, and the
    // next run finishes the purge (or finds the entry live after a crash).
    show_repair_failure("The entry is purged, but %s could not be made durable.\n", catalog_path);
    return -1;
  }
  if (written != 0) {
    // The sector in memory must keep agreeing with the file: a later purge in
    // the same sector writes it back whole.
    std::memcpy(entry + ENTRY_FILE_TYPE, old_type, 2);
    show_repair_failure("Cannot write %s. The entry is not purged.\n", catalog_path);
    return -1;
  }
  if (status == 2) {
    best_effort(dos_set_attr(entry_path, ATTR_READ_WRITE));
    if (dos_delete(entry_path) != 0) {
      best_effort(dos_set_attr(entry_path, ATTR_READ_ONLY));
      show_repair_failure("Cannot delete %s.\n", entry_path);
      return -1;
    }
    remove_purge_journal(catalog_target);
  }
  return 0;
}

// The file is written whole beside its final name and then renamed into place,
// so that an interrupted repair never leaves a short file under the entry's name.
bool write_repair_file(const char* path, std::uint16_t type, std::int32_t sector_count, int record_size) {
  int fd = dos_create(path, DOS_CREATE_TRUNCATE, ATTR_READ_WRITE);
  if (fd < 0) return false;
  std::uint8_t sector[SECTOR_SIZE];
  std::memset(sector, 0xFF, sizeof sector);
  std::int32_t remaining = sector_count;
  bool ok = true;
  if (has_record_header(type)) {
    std::memset(sector, 0, BDAT_RECORD_COUNT);
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(sector_count) * SECTOR_SIZE - SECTOR_SIZE;
    put_be32(sector + BDAT_RECORD_COUNT, data_bytes / static_cast<std::uint32_t>(record_size));
    ok = dos_write(fd, sector, SECTOR_SIZE) == SECTOR_SIZE;
    std::memset(sector, 0xFF, BDAT_RECORD_COUNT + 4);
    --remaining;
  }
  for (; ok && remaining > 0; --remaining) ok = dos_write(fd, sector, SECTOR_SIZE) == SECTOR_SIZE;
  if (ok) ok = dos_commit(fd) == 0;
  if (dos_close(fd) != 0) ok = false;
  if (ok) ok = dos_set_attr(path, ATTR_READ_ONLY) == 0;
  return ok;
}

int create_empty_file(int status, std::uint16_t type, std::int32_t sector_count, int record_size) {
  char temporary[ENTRY_PATH_SIZE];
  int length = std::snprintf(temporary, sizeof temporary, "%s%s", catalog_target, REPAIR_FILE_NAME);
  bool ok = length > 0 && length < static_cast<int>(sizeof temporary) &&
            write_repair_file(temporary, type, sector_count, record_size);
  // An empty file is replaced in one step; a missing one is never created over
  // a file that has appeared meanwhile.
  const int placed = !ok ? -1 : status == 2 ? dos_replace(temporary, entry_path) : dos_rename(temporary, entry_path);
  if (placed == DOS_REPLACED_NOT_DURABLE) {
    show_repair_failure(NOT_DURABLE_TEXT, entry_path);
    return -1;
  }
  if (placed != 0) {
    if (length > 0 && length < static_cast<int>(sizeof temporary)) {
      best_effort(dos_set_attr(temporary, ATTR_READ_WRITE));
      best_effort(dos_delete(temporary));
    }
    show_repair_failure("Cannot create %s.\n", entry_path);
    return -1;
  }
  return 0;
}

// The listing read the directory under a shared lock that ended with the
// wait for the answer: the repair takes the directory alone and goes on only
// when the entry's sector and the file are still as they were listed.
bool still_as_listed(int status) {
  if (!lock_directory(catalog_target, LockMode::exclusive)) return false;
  std::uint8_t now[SECTOR_SIZE];
  const long offset = static_cast<long>(verify_sector_number) * SECTOR_SIZE;
  const int bytes = verify_sector_bytes;
  int fd = dos_open(catalog_path, DOS_READ);
  bool same = fd > 0 && bytes > 0 && bytes <= SECTOR_SIZE && dos_seek(fd, offset, DOS_SEEK_SET) == offset &&
              dos_read(fd, now, static_cast<unsigned>(bytes)) == bytes && std::memcmp(now, volume_sector, static_cast<std::size_t>(bytes)) == 0;
  if (fd > 0) best_effort(dos_close(fd));
  if (same) {
    int file = dos_open(entry_path, DOS_READ);
    if (status == 1) {
      same = file == -DOSERR_NOT_FOUND;
    } else {
      same = file > 0 && dos_seek(file, 0, DOS_SEEK_END) == 0;
    }
    if (file > 0) best_effort(dos_close(file));
  }
  if (!same) show_repair_failure("%s has changed since it was listed. Nothing is repaired.\n", catalog_path);
  return same;
}

}  // namespace

int resolve_problem(std::uint8_t* entry, int status, std::uint16_t type, std::int32_t sector_count,
                    int record_size, std::int32_t /*file_size*/) {
  if (status == 1) {
    con_printf("A DOS KVR file %s is missing. You may have accidentally\n", entry_path);
    con_write("deleted this file or renamed it to some other name.\n");
  } else {
    con_printf("A DOS KVR file %s's size is 0. This file may have been\n", entry_path);
    con_write("accidentally truncated.\n");
  }
  con_write("Your options are:\n");
  con_printf("(P) Purge the file name from the %s directory file.\n", DIR_FILE_NAME);
  con_write("(N) Do nothing at the moment. You may want to examine the directory.\n");
  const bool create_offered = can_create(type, sector_count, record_size);
  if (create_offered) con_write("(C) Create an empty data file. \n");
  con_write("Please select an option.\n");

  switch (read_choice(create_offered)) {
    case 'P':
      return still_as_listed(status) ? purge_entry(entry, status) : -1;
    case 'C':
      return still_as_listed(status) ? create_empty_file(status, type, sector_count, record_size) : -1;
    default:
      return 0;
  }
}

}  // namespace kvr
