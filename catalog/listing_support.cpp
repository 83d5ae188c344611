#include "catalog/listing_support.h"

#include "catalog/catalog.h"

#include <cstdio>
#include <cstring>

#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// A label shorter than this does not hold the directory's start and length.
constexpr int LABEL_MINIMUM_BYTES = 32;

struct ListedName {
  bool valid = false;
  int index = 0;
  std::uint8_t file_name[ENTRY_FILE_NAME_LENGTH] = {};
  char name[DOS_NAME_SIZE] = {};
};
ListedName listed_name;

// The name records of the entries a listing reaches next, read a block at a
// time. Only a listing reads through it, and a wait for a key forgets it: the
// table may change while the program waits.
constexpr int NAME_BLOCK_RECORDS = 256;
struct NameBlock {
  bool valid = false;
  int fd = 0;
  int table_sector = 0;
  int first = 0;  // entry index of the first record
  int bytes = 0;  // read; fewer than the block only at the end of the file
  std::uint8_t records[NAME_BLOCK_RECORDS * NAME_RECORD_SIZE];
};
NameBlock name_block;

bool fill_name_block(int dir_fd, int table_sector, int index) {
  name_block.valid = false;
  const long offset = static_cast<long>(table_sector) * SECTOR_SIZE + static_cast<long>(index) * NAME_RECORD_SIZE;
  if (dos_seek(dir_fd, offset, DOS_SEEK_SET) != offset) return false;
  int got = 0;
  while (got < static_cast<int>(sizeof name_block.records)) {
    int n = dos_read(dir_fd, name_block.records + got, static_cast<unsigned>(static_cast<int>(sizeof name_block.records) - got));
    if (n < 0) return false;
    if (n == 0) break;
    got += n;
  }
  name_block.valid = true;
  name_block.fd = dir_fd;
  name_block.table_sector = table_sector;
  name_block.first = index;
  name_block.bytes = got;
  return true;
}

void fill_with_end_markers(std::uint8_t* buffer, int from) {
  for (int offset = from; offset < SECTOR_SIZE; offset += ENTRY_SIZE) {
    std::memcpy(buffer + offset, END_ENTRY, ENTRY_SIZE);
  }
}

}  // namespace

int read_label_sector(int dir_fd, std::uint8_t* buffer) {
  if (dir_fd == 0) {
    switch (read_volume_label(drive_number, buffer)) {
      case LabelCheck::vtd:
        return 0;
      case LabelCheck::not_vtd:
        return LABEL_NOT_VTD;
      case LabelCheck::unreadable:
        return -1;
    }
    return -1;
  }
  if (dos_seek(dir_fd, 0, DOS_SEEK_SET) != 0) return -1;
  int got = dos_read(dir_fd, buffer, SECTOR_SIZE);
  if (got < LABEL_MINIMUM_BYTES) return -1;
  // Only the first bytes of a label are interpreted; a short one reads as zeros.
  std::memset(buffer + got, 0, static_cast<std::size_t>(SECTOR_SIZE - got));
  return 0;
}

int read_directory_sector(int dir_fd, std::uint32_t sector, std::uint8_t* buffer) {
  if (dir_fd == 0) {
    return vtd_rsector(drive_number, buffer, sector, 1) == SECTOR_SIZE ? SECTOR_SIZE : -1;
  }
  long offset = static_cast<long>(sector) * SECTOR_SIZE;
  if (dos_seek(dir_fd, offset, DOS_SEEK_SET) != offset) return -1;
  // Only the end of the file cuts a sector short: a read that comes up short
  // is read on from.
  int got = 0;
  while (got < SECTOR_SIZE) {
    int n = dos_read(dir_fd, buffer + got, static_cast<unsigned>(SECTOR_SIZE - got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  int whole = got / ENTRY_SIZE * ENTRY_SIZE;
  fill_with_end_markers(buffer, whole);
  return whole;
}

void format_label_line(const std::uint8_t* label, char* out, int size) {
  char name[LABEL_VOLUME_NAME_LENGTH + 1];
  std::memcpy(name, label + LABEL_VOLUME_NAME, LABEL_VOLUME_NAME_LENGTH);
  name[LABEL_VOLUME_NAME_LENGTH] = '\0';
  std::snprintf(out, static_cast<std::size_t>(size), "%s%s", LABEL_LINE_PREFIX, name);
}

int next_page(const char* header) {
  write_text(0, attr_work, 10, 22, 35, "-- MORE --");
  forget_name_block();
  if (wait_key_or_escape()) return 1;
  screen(0, attr_work, 1, 24);
  set_cursor(0, 2, 0);
  con_printf("%s\n\n", header);
  return 0;
}

bool name_table_after_directory(int table_sector) {
  return static_cast<long>(table_sector) >= static_cast<long>(vol_dir_start) + vol_dir_length;
}

int resolve_dos_name(const std::uint8_t* entry, int dir_fd, int index, int table_sector,
                     char out[DOS_NAME_SIZE]) {
  std::memset(out, 0, DOS_NAME_SIZE);
  make_dos_name(entry, out);
  int result = 0;
  if (name_table_after_directory(table_sector)) result = lookup_dos_name(out, dir_fd, index, table_sector);
  out[DOS_NAME_SIZE - 1] = '\0';
  return result;
}

int resolve_listed_dos_name(const std::uint8_t* entry, int dir_fd, int index, int table_sector,
                            char out[DOS_NAME_SIZE]) {
  std::memset(out, 0, DOS_NAME_SIZE);
  make_dos_name(entry, out);
  out[DOS_NAME_SIZE - 1] = '\0';
  if (!name_table_after_directory(table_sector) || index < 0) return 0;
  const bool covered = name_block.valid && name_block.fd == dir_fd && name_block.table_sector == table_sector &&
                       index >= name_block.first && index - name_block.first < NAME_BLOCK_RECORDS;
  if (!covered && !fill_name_block(dir_fd, table_sector, index)) return -1;
  const int at = (index - name_block.first) * NAME_RECORD_SIZE;
  // A record wholly beyond the end of the file is no record; one cut by it
  // cannot be trusted.
  if (at >= name_block.bytes) return 0;
  if (at + NAME_RECORD_SIZE > name_block.bytes) return -1;
  apply_name_record(out, name_block.records + at);
  out[DOS_NAME_SIZE - 1] = '\0';
  return 0;
}

void forget_name_block() { name_block.valid = false; }

void remember_listed_name(const std::uint8_t* entry, int index, const char* name) {
  listed_name.valid = true;
  listed_name.index = index;
  std::memcpy(listed_name.file_name, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
  std::snprintf(listed_name.name, sizeof listed_name.name, "%s", name);
}

void forget_listed_name() { listed_name.valid = false; }

bool recall_listed_name(const std::uint8_t* entry, int index, char out[DOS_NAME_SIZE]) {
  if (!listed_name.valid || listed_name.index != index ||
      std::memcmp(listed_name.file_name, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH) != 0) {
    return false;
  }
  std::memcpy(out, listed_name.name, DOS_NAME_SIZE);
  return true;
}

int begin_listing(int dir_fd, const char* header) {
  entry_index = 0;
  lines_listed = 0;
  if (!cmd_mode) screen(0, attr_work, 1, 24);
  page_fresh = 0;
  forget_listed_name();
  forget_name_block();

  const int label = read_label_sector(dir_fd, volume_sector);
  if (label == LABEL_NOT_VTD) {
    show_not_vtd(drive_number);
    return -1;
  }
  if (label != 0) {
    show_message(READ_ERROR_TEXT);
    return -1;
  }
  char label_line[32];
  format_label_line(volume_sector, label_line, sizeof label_line);
  cursor_to(0, 2, 0);
  con_printf("%s\n%s\n\n", label_line, header);
  page_fresh = 1;

  load_volume_geometry(0, volume_sector);
  // Names, BDAT headers and the name records a purge clears are those of the
  // file being listed; loading the label alone would forget it.
  vol_fd = dir_fd;
  return 0;
}

}  // namespace kvr
