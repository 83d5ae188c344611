/*
 * Converts record fields between big-endian bytes and numbers, looks up type names and builds time
 * stamps and empty directory sectors. Time flows from the clock through stamp_time to
 * put_vtd_time, which packs each field with to_bcd. The buffer volume_sector is shared, so its
 * contents last only until its next user overwrites them.
 */
#include "volume/records.h"

#include <cstring>

#include "platform/dos.h"

namespace kvr {

const std::uint8_t END_ENTRY[ENTRY_SIZE] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // file_name
    0xFF, 0xFF,                                        // file_type TYPE_END
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

std::uint8_t volume_sector[SECTOR_SIZE];

std::uint32_t get_be32(const std::uint8_t* src) {
  // Each byte is widened before the shift, since a promoted signed int would overflow for a first
  // byte of 0x80 or more.
  return (static_cast<std::uint32_t>(src[0]) << 24) | (static_cast<std::uint32_t>(src[1]) << 16) |
         (static_cast<std::uint32_t>(src[2]) << 8) | static_cast<std::uint32_t>(src[3]);
}

void put_be32(std::uint8_t* dst, std::uint32_t value) {
  dst[0] = static_cast<std::uint8_t>(value >> 24);
  dst[1] = static_cast<std::uint8_t>(value >> 16);
  dst[2] = static_cast<std::uint8_t>(value >> 8);
  dst[3] = static_cast<std::uint8_t>(value);
}

std::uint16_t get_be16(const std::uint8_t* src) {
  return static_cast<std::uint16_t>((src[0] << 8) | src[1]);
}

void put_be16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value >> 8);
  dst[1] = static_cast<std::uint8_t>(value);
}

namespace {

// Two decimal digits in one byte, tens in the high four bits.
std::uint8_t to_bcd(int value) {
  // Out-of-range input still gives two valid digits: negatives become 0 and higher digits are
  // dropped. 59 gives 5 << 4 | 9, which is 0x59.
  if (value < 0) value = 0;
  value %= 100;
  return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

const char* catalog_type_text(std::uint16_t type) {
  const FileType* row = find_file_type(type);
  return row ? row->catalog_name : nullptr;
}

const char* statistics_type_text(std::uint16_t type) {
  const FileType* row = find_file_type(type);
  // A missing row and a row without a statistics name both fall back, so the result is never null,
  // unlike catalog_type_text.
  return row && row->statistics_name ? row->statistics_name : "UNKNOWN";
}

void stamp_time(std::uint8_t* dst) {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  get_date(&year, &month, &day);
  get_time(&hour, &minute, &second, &hundredths);
  put_vtd_time(dst, year, month, day, hour, minute, second);
}

void put_vtd_time(std::uint8_t* dst, int year, int month, int day, int hour, int minute, int second) {
  dst[0] = to_bcd(year % 100);
  dst[1] = to_bcd(month);
  dst[2] = to_bcd(day);
  dst[3] = to_bcd(hour);
  dst[4] = to_bcd(minute);
  dst[5] = to_bcd(second);
}

void fill_end_entries(std::uint8_t* sector) {
  // Eight entries of 32 bytes fill exactly 256 bytes, so sector must have room for a whole sector.
  for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) std::memcpy(sector + slot * ENTRY_SIZE, END_ENTRY, ENTRY_SIZE);
}

}  // namespace kvr
