// The catalog listing: the label line, the header and one line per directory
// entry, sixteen entries to a page in menu mode.
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/listing_support.h"
#include "console/screen.h"
#include "kvrdir/directory_file.h"
#include "core/state.h"
#include "volume/records.h"

namespace kvr {

char catalog_path[CATALOG_PATH_SIZE];
// Shared by the column writers here and in the entry columns: each puts characters at its own
// offsets, and the line is printed once all have run.
char list_line[LIST_LINE_SIZE];
int lines_listed = 0;
int page_fresh = 0;

namespace {

constexpr char DISC_HEADER[] = "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS     DATE     TIME";
constexpr char DIRECTORY_HEADER[] =
    "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS  Dos file name    DATE     TIME";

constexpr int LINES_PER_PAGE = 16;
constexpr int VISIBLE_WIDTH = LIST_LINE_SIZE - 1;
constexpr int DOS_NAME_COLUMN = 47;
constexpr int DOS_NAME_WIDTH = 15;
constexpr int DISC_DATE_COLUMN = 48;
constexpr int DIRECTORY_DATE_COLUMN = 62;

// A dir_fd of 0 stands for a disc throughout this listing.
const char* header_for(int dir_fd) { return dir_fd == 0 ? DISC_HEADER : DIRECTORY_HEADER; }

// "%8ld"-style number cut to the column's width.
void put_number(int column, int width, std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%*ld", width, static_cast<long>(value));
  // The minimum width guarantees that many characters, so the terminator is not copied into the
  // line. A longer number keeps its leading digits: 12345678 in 7 columns shows as 1234567.
  std::memcpy(list_line + column, text, static_cast<std::size_t>(width));
}

void put_file_name(const std::uint8_t* entry) {
  std::memcpy(list_line, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
  // A zero byte in a name would end the printed line before its other columns.
  for (int i = 0; i < ENTRY_FILE_NAME_LENGTH; ++i) {
    if (list_line[i] == '\0') list_line[i] = ' ';
  }
}

}  // namespace

// Lists the entries held in volume_sector, which the caller must have filled. Returns 0 to go on
// with the next sector, 1 when the listing is over and -1 after a read error. entry_index runs on
// from one sector to the next.
int list_sector(int dir_fd, int /*sector*/, int* lines) {
  for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
    const std::uint8_t* entry = volume_sector + slot * ENTRY_SIZE;
    // Wipes the previous entry's text; the columns that are skipped below rely on these blanks.
    std::memset(list_line, ' ', LIST_LINE_SIZE);
    list_line[VISIBLE_WIDTH] = '\0';

    const std::uint16_t type = entry_type(entry);
    // The end mark stops the whole listing, not just this sector.
    if (type == TYPE_END) {
      con_write("\n\n");
      return 1;
    }
    const bool purged = type == TYPE_PURGED;
    int protect = 0;
    // A purged entry shows "NULL" and its numbers; name, DOS name and date stay blank.
    if (purged) {
      std::memcpy(list_line + 14, "NULL", 4);
    } else {
      protect = type_text(type, entry);
    }
    if (protect) list_line[11] = '*';
    if (!purged) put_file_name(entry);

    char dos_name[DOS_NAME_SIZE] = "";
    if (dir_fd != 0 && !purged) {
      if (resolve_listed_dos_name(entry, dir_fd, entry_index, vol_name_table, dos_name) != 0) {
        show_message(READ_ERROR_TEXT);
        return -1;
      }
      // Must come before read_bdat_count, which looks for the name under the same index and would
      // otherwise resolve it again.
      remember_listed_name(entry, entry_index, dos_name);
    }

    const std::uint32_t sector_count = get_be32(entry + ENTRY_SECTOR_COUNT);
    const std::uint32_t start_sector = get_be32(entry + ENTRY_START_SECTOR);
    std::int32_t records, record_size, address;
    if (has_record_header(type)) {
      // The size is stored in 16-bit words: 128 words show as 256 bytes.
      record_size = 2 * get_be16(entry + ENTRY_RECORD_WORDS);
      // Passing 0 for a directory makes the count come from the DOS file.
      records = read_bdat_count(entry, dir_fd == 0 ? start_sector : 0, entry_index);
      // The first sector holds the header, so data of a file starting at 40 is shown at 41.
      address = static_cast<std::int32_t>(start_sector + 1);
    } else {
      // Other types have no record layout, so each sector counts as one record.
      record_size = SECTOR_SIZE;
      records = static_cast<std::int32_t>(sector_count);
      address = static_cast<std::int32_t>(start_sector);
    }
    put_number(20, 8, records);
    put_number(29, 8, record_size);
    put_number(38, 7, address);

    int date_column = DISC_DATE_COLUMN;
    if (dir_fd != 0) {
      if (!purged) {
        std::size_t length = std::strlen(dos_name);
        // Column 47 plus 15 characters ends right where the date begins at 62; a longer name would
        // run into it.
        if (length > static_cast<std::size_t>(DOS_NAME_WIDTH)) length = DOS_NAME_WIDTH;
        std::memcpy(list_line + DOS_NAME_COLUMN, dos_name, length);
      }
      date_column = DIRECTORY_DATE_COLUMN;
    }
    if (!purged) format_date(date_column, entry + ENTRY_CREATED);

    // Tested before printing, so a page changes only when another entry follows, at 16, 32 and so
    // on. A nonzero page_fresh holds the change back until a line has been printed.
    if (!cmd_mode && *lines % LINES_PER_PAGE == 0 && page_fresh == 0) {
      if (next_page(header_for(dir_fd))) return 1;
    }
    con_printf("%s\n", list_line);
    ++*lines;
    page_fresh = 0;
    // Purged entries count too, so the index stays the entry's place in the directory.
    ++entry_index;
  }
  return 0;
}

int list_volume(int dir_fd) {
  // Has to succeed before the directory's start and length are taken below.
  if (begin_listing(dir_fd, header_for(dir_fd)) != 0) return -1;
  const std::uint32_t first = vol_dir_start;
  const std::uint32_t length = vol_dir_length;
  for (std::uint32_t i = 0; i < length; ++i) {
    int got = read_directory_sector(dir_fd, first + i, volume_sector);
    if (got < 0) {
      show_message(READ_ERROR_TEXT);
      return -1;
    }
    int listed = list_sector(dir_fd, static_cast<int>(first + i), &lines_listed);
    if (listed < 0) return -1;
    // The end mark and a stop at a page change both count as success, as does a directory filled
    // to its last sector without an end mark.
    if (listed == 1) return 0;
  }
  return 0;
}

}  // namespace kvr
