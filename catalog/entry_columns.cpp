// The columns of an entry line that need more than a number: the date, the
// type with its protection mark, and the record count of a BDAT file.
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/listing_support.h"
#include "console/input.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

constexpr int DATE_WIDTH = 15;  // dd-Mmm-yy hh:mm
constexpr int TYPE_COLUMN = 14;
constexpr int TYPE_WIDTH = 5;
constexpr int BDAT_HEADER_BYTES = 16;  // as far as the record count reaches

const char* const MONTH_TEXT[12] = {"-Jan-", "-Feb-", "-Mar-", "-Apr-", "-May-", "-Jun-",
                                    "-Jul-", "-Aug-", "-Sep-", "-Oct-", "-Nov-", "-Dec-"};

// Masks to the low four bits, so callers may pass a whole byte. The nibble is not checked to be
// decimal: 0x0A gives ':', the character after '9'.
char digit(unsigned nibble) { return static_cast<char>('0' + (nibble & 0x0F)); }

void put_digits(int position, std::uint8_t bcd) {
  list_line[position] = digit(bcd >> 4);
  list_line[position + 1] = digit(bcd);
}

bool type_can_be_protected(std::uint16_t type) {
  const FileType* row = find_file_type(type);
  return row != nullptr && row->protectable;
}

}  // namespace

// Fills fixed offsets in list_line and leaves the one between year and hour alone, so the caller
// must have blanked the line first. The terminator goes 15 characters after position, which is why
// that index too must lie inside the buffer. A month outside 1 to 12 writes no date, but the line
// still ends there, so the date has to be the last column.
void format_date(int position, const std::uint8_t* stamp) {
  if (position < 0 || position + DATE_WIDTH >= LIST_LINE_SIZE) return;
  const std::uint8_t year = stamp[0], month = stamp[1], day = stamp[2];
  const std::uint8_t hour = stamp[3], minute = stamp[4];
  // The month is packed decimal: 0x12 gives 10 * 1 + 2 = 12, where the plain byte value would be
  // 18.
  int m = 10 * (month >> 4) + (month & 0x0F);
  if (m >= 1 && m <= 12) {
    list_line[position] = (day >> 4) == 0 ? ' ' : digit(day >> 4);
    list_line[position + 1] = digit(day);
    std::memcpy(list_line + position + 2, MONTH_TEXT[m - 1], 5);
    put_digits(position + 7, year);
    put_digits(position + 10, hour);
    list_line[position + 12] = ':';
    put_digits(position + 13, minute);
  }
  list_line[position + DATE_WIDTH] = '\0';
}

int type_text(std::uint16_t type, const std::uint8_t* entry) {
  char text[16];
  if (const char* known = catalog_type_text(type)) {
    std::snprintf(text, sizeof text, "%s", known);
  } else {
    // Read as signed, so 0xFFFF shows as "   -1".
    std::snprintf(text, sizeof text, "%5d", static_cast<int>(static_cast<std::int16_t>(type)));
  }
  std::size_t length = std::strlen(text);
  // Six characters such as "-32768" are cut to "-3276" to stay inside the column.
  if (length > static_cast<std::size_t>(TYPE_WIDTH)) length = TYPE_WIDTH;
  std::memcpy(list_line + TYPE_COLUMN, text, length);

  if (!type_can_be_protected(type)) return 0;
  const std::uint8_t* protect = entry + ENTRY_PROTECT_CODE;
  // Two blanks mean no protection; one other byte in either place is enough for the mark.
  return (protect[0] != ' ' || protect[1] != ' ') ? 1 : 0;
}

// A nonzero start reads the header from the disc, zero from the entry's DOS file. Failures return
// 0 as well, so the caller cannot tell them from a file without records.
std::int32_t read_bdat_count(const std::uint8_t* entry, std::uint32_t start, int index) {
  std::uint8_t header[SECTOR_SIZE];
  if (start != 0) {
    if (vtd_rsector(drive_number, header, start, 1) != SECTOR_SIZE) return 0;
    return static_cast<std::int32_t>(get_be32(header + BDAT_RECORD_COUNT));
  }
  // A disc file cannot start in the label sector; without a directory file
  // there is no DOS file to look into.
  if (vol_fd == 0) return 0;

  char name[DOS_NAME_SIZE];
  // The name is resolved only when none is remembered for this entry and index.
  if (!recall_listed_name(entry, index, name) && resolve_dos_name(entry, vol_fd, index, vol_name_table, name) != 0) {
    return 0;
  }
  char path[ENTRY_PATH_SIZE];
  int length = std::snprintf(path, sizeof path, "%s%s", catalog_target, name);
  if (length < 0 || length >= static_cast<int>(sizeof path)) return 0;

  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return 0;
  int got = dos_read(fd, header, BDAT_HEADER_BYTES);
  best_effort(dos_close(fd));
  // With fewer bytes the count would come from unset parts of header.
  if (got < BDAT_HEADER_BYTES) return 0;
  return static_cast<std::int32_t>(get_be32(header + BDAT_RECORD_COUNT));
}

}  // namespace kvr
