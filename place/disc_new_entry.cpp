/*
 * Builds a directory entry in the caller's buffer: an end-marker template is overlaid field by
 * field, and the type's table row picks the code and the form of the last bytes.
 */
#include "place/disc_new_entry.h"

#include <cstring>

#include "core/file_types.h"
#include "volume/records.h"

namespace kvr {

// The name is copied at its full fixed length with no search for a terminator, so the caller must
// pass a field already padded to that length.
void build_new_entry(std::uint8_t entry[32], const std::uint8_t* name, int type, std::uint32_t sector_count,
                     int record_size, std::uint32_t impl_value) {
  std::memcpy(entry, END_ENTRY, ENTRY_SIZE);
  std::memcpy(entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH);
  const FileType* row = find_file_type(static_cast<std::uint16_t>(type));
  // A type without a row keeps its own low 16 bits as the code.
  const std::uint16_t code = row ? row->entry_code : static_cast<std::uint16_t>(type);
  put_be16(entry + ENTRY_FILE_TYPE, code);
  put_be32(entry + ENTRY_START_SECTOR, 0);
  put_be32(entry + ENTRY_SECTOR_COUNT, sector_count);
  stamp_time(entry + ENTRY_CREATED);
  put_be16(entry + ENTRY_VOLUME_FLAG, 0x8001);
  // The record size in words: an arithmetic shift of the 16-bit value.
  const std::uint16_t words = static_cast<std::uint16_t>(static_cast<std::int16_t>(record_size) >> 1);
  // Of the other types only those whose row names a value keep one there.
  const bool keeps_value = row != nullptr && row->value != EntryValue::zero;
  // Without a row the last field is written as zero, whatever impl_value was passed, because
  // keeps_value is then false.
  switch (row ? row->fields : EntryFields::impl_value) {
    case EntryFields::protect_and_words:
      entry[ENTRY_PROTECT_CODE] = ' ';
      entry[ENTRY_PROTECT_CODE + 1] = ' ';
      // 256 gives 128 and an odd 81 gives 40; 0xFFFE is taken as -2 and gives 0xFFFF.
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

}  // namespace kvr
