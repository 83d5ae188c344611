// The verify listing: every live entry of a directory file against its DOS
// file, twelve entries to a page in menu mode, each problem offered for repair
// as soon as its line is shown.
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/listing_support.h"
#include "catalog/verify.h"
#include "console/screen.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"

namespace kvr {

int verify_sector_number = 0;
int verify_sector_bytes = SECTOR_SIZE;

namespace {

constexpr char VERIFY_HEADER[] = "FILE NAME PRO TYPE    Dos file name    Verify Status               ";
constexpr int VERIFY_LINE_WIDTH = 70;
constexpr int LINES_PER_PAGE = 12;
constexpr int DOS_NAME_COLUMN = 22;
constexpr int STATUS_COLUMN = 40;

enum Status { STATUS_OK = 0, STATUS_MISSING = 1, STATUS_EMPTY = 2 };

// A repair the user chose could not be made.
bool repair_failed = false;
const char* const STATUS_TEXT[] = {"< OK >", "< MISSING >", "< SIZE 0 >"};

void put_text_at(int column, const char* text) {
  std::memcpy(list_line + column, text, std::strlen(text));
}

// After dos_file_size failed: STATUS_MISSING when the file or its directory
// does not exist, -1 for any other failure. The path must be the one built for
// this entry, since a repair creates or deletes exactly that file.
int failure_status(const char* name) {
  char expected[ENTRY_PATH_SIZE];
  int length = std::snprintf(expected, sizeof expected, "%s%s", catalog_target, name);
  if (length < 0 || length >= static_cast<int>(sizeof expected) || std::strcmp(expected, entry_path) != 0) {
    return -1;
  }
  int reason = dos_exists(entry_path);
  return (reason == -DOSERR_NOT_FOUND || reason == -DOSERR_PATH_NOT_FOUND) ? STATUS_MISSING : -1;
}

}  // namespace

int verify_sector(int dir_fd, int /*sector*/, int* lines, int name_table) {
  for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
    std::uint8_t* entry = volume_sector + slot * ENTRY_SIZE;
    std::memset(list_line, ' ', VERIFY_LINE_WIDTH);
    list_line[VERIFY_LINE_WIDTH] = '\0';

    const std::uint16_t type = entry_type(entry);
    if (type == TYPE_END) {
      con_write("\n\n");
      return 1;
    }
    if (type == TYPE_PURGED) {
      ++entry_index;
      continue;
    }
    const int protect = type_text(type, entry);

    if (!cmd_mode && *lines % LINES_PER_PAGE == 0 && page_fresh == 0) {
      if (next_page(VERIFY_HEADER)) return 1;
      page_fresh = 1;
    }
    if (protect) list_line[11] = '*';
    std::memcpy(list_line, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
    for (int i = 0; i < ENTRY_FILE_NAME_LENGTH; ++i) {
      if (list_line[i] == '\0') list_line[i] = ' ';
    }

    char name[DOS_NAME_SIZE];
    if (resolve_listed_dos_name(entry, dir_fd, entry_index, name_table, name) != 0) {
      // Without its record the entry's file is not known: a repair could
      // take another file.
      show_message(READ_ERROR_TEXT);
      return -1;
    }
    put_text_at(DOS_NAME_COLUMN, name);

    const std::int32_t sector_count = static_cast<std::int32_t>(get_be32(entry + ENTRY_SECTOR_COUNT));
    const int record_size = 2 * get_be16(entry + ENTRY_RECORD_WORDS);

    int status = STATUS_OK;
    const std::int32_t size = dos_file_size(entry, name, entry_index);
    if (size == DOS_FILE_TOO_LARGE) {
      // Never shown as empty or missing, so never purged or overwritten.
      std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "Cannot access file %s: it is too large for DOS.\n", entry_path);
      show_message(scratch_text);
      ++entry_index;
      continue;
    }
    if (size < 0) {
      status = failure_status(name);
      if (status < 0) {
        std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "Cannot access file %s.\n", entry_path);
        show_message(scratch_text);
        ++entry_index;
        continue;
      }
    } else if (size == 0) {
      status = STATUS_EMPTY;
    }

    put_text_at(STATUS_COLUMN, STATUS_TEXT[status]);
    con_printf("%s\n", list_line);
    ++*lines;

    // The dialogue takes rows 17 to 23: its seven lines from row 18 would
    // scroll the listing up with the last line end.
    int row = 0, col = 0;
    if (!cmd_mode) {
      get_cursor(0, &row, &col);
      set_cursor(0, 17, 0);
    }
    if (status != STATUS_OK) forget_name_block();  // the dialogue waits for a key
    if (status != STATUS_OK && resolve_problem(entry, status, type, sector_count, record_size, size) != 0) {
      repair_failed = true;
    }
    if (!cmd_mode) {
      screen(0, attr_work, 17, 7);
      set_cursor(0, row, col);
    }
    page_fresh = 0;
    ++entry_index;
  }
  return 0;
}

int verify_listing(int dir_fd) {
  repair_failed = false;
  if (begin_listing(dir_fd, VERIFY_HEADER) != 0) return -1;
  const std::uint32_t first = vol_dir_start;
  const std::uint32_t length = vol_dir_length;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t sector = first + i;
    verify_sector_number = static_cast<int>(sector);
    int got = read_directory_sector(dir_fd, sector, volume_sector);
    if (got < 0) {
      show_message(READ_ERROR_TEXT);
      return -1;
    }
    verify_sector_bytes = got;
    int listed = verify_sector(dir_fd, static_cast<int>(sector), &lines_listed, vol_name_table);
    if (listed < 0) return -1;
    if (listed == 1) break;
  }
  // A repair that could not be made fails the whole verify.
  return repair_failed ? -1 : 0;
}

}  // namespace kvr
