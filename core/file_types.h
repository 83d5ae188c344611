// The KVR file types: one row each, with everything the program does that
// depends on a type. Check in, check out, the entries, the listings, the
// repair and the mount look a type up here rather than branching on codes.
#pragma once

#include <cstdint>

namespace kvr {

// File-type codes of directory entries.
inline constexpr std::uint16_t TYPE_PURGED = 0x0000;
inline constexpr std::uint16_t TYPE_ASCII = 0x0001;
inline constexpr std::uint16_t TYPE_DOS_TEXT = 0x0002;  // check-in only; never in an entry
inline constexpr std::uint16_t TYPE_SYSTM = 0xE942;
inline constexpr std::uint16_t TYPE_OMRA = 0xE94B;
inline constexpr std::uint16_t TYPE_PROG = 0xE950;
inline constexpr std::uint16_t TYPE_BDAT = 0xE961;
inline constexpr std::uint16_t TYPE_BIN = 0xE971;
inline constexpr std::uint16_t TYPE_DATA = 0xEA0A;
inline constexpr std::uint16_t TYPE_CODE = 0xEA32;
inline constexpr std::uint16_t TYPE_TEXT = 0xEA3E;
inline constexpr std::uint16_t TYPE_END = 0xFFFF;

// The last four bytes of an entry.
enum class EntryFields {
  protect_and_words,  // a blank protect code, then the record size in words
  zero_and_words,     // a zero protect code, then the record size in words
  impl_value,         // one 32-bit value (SYSTM's execution address, Om-ra's size)
};
// What a check in asks or takes beside the type.
enum class CheckinFigures { none, record_size, addresses };
// How the data is checked in.
enum class CheckinConversion {
  pad,         // copied and padded to whole sectors
  bdat,        // the same, after the header's record count is checked
  systm,       // the load address over the first four bytes
  dos_text,    // DOS text into ASCII records
};
// The text a file can be checked out as.
enum class TextConversion { none, ascii_records, text_stream };

struct FileType {
  std::uint16_t code;
  std::uint16_t entry_code;         // the code its entry gets
  const char* catalog_name;         // nullptr: the catalog prints the number
  const char* statistics_name;      // nullptr: "UNKNOWN"
  char checkout_letter;             // of an exported file's name
  int menu_page;                    // of check in's type keys (1 or 2; 0: none)
  int menu_key;                     // 1 for F1 ... 8 for F8
  const char* switch_word;          // of CHECKIN and PUT (/A, /DATA, ...); nullptr: none
  bool whole_switch;                // the word must be given whole, not only its letter
  CheckinFigures figures;
  CheckinConversion checkin;
  EntryFields fields;
  bool protectable;                 // its protect code is listed
  bool repair_creates;              // the repair may create its missing file empty
  TextConversion text;
};

// The row of a code, or nullptr for a code outside the table.
const FileType* find_file_type(std::uint16_t code);
// The row of check in's type key (page 1 or 2, key 1 to 8), or nullptr.
const FileType* file_type_of_key(int page, int key);
// The row a check-in switch word names (the text after "/", upper case), or
// nullptr: a whole word first, then a row by its first letter.
const FileType* file_type_of_switch(const char* word);
// The export letter of a code: 'X' for one outside the table.
char checkout_letter(std::uint16_t code);
// Whether a file of the code can be checked out as text.
inline TextConversion text_conversion(std::uint16_t code) {
  const FileType* type = find_file_type(code);
  return type ? type->text : TextConversion::none;
}

}  // namespace kvr
