// The KVR file types: one row each, with everything the program does that
// depends on a type. Check in, check out, the entries, the listings, the
// repair and the mount look a type up here rather than branching on codes.
#pragma once

#include <cstdint>
#include <span>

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
// What the 32-bit value of an impl_value entry holds.
enum class EntryValue {
  zero,
  exec_address,  // the execution address the check in was given
  file_size,     // the size of the source in bytes
};
// What a check in asks or takes beside the type.
enum class CheckinFigures { none, record_size, addresses };
// How the data is checked in.
enum class CheckinConversion {
  pad,         // copied and padded to whole sectors
  systm,       // the load address over the first four bytes; in place when the
               // file stays in its directory, else into a new file
  dos_text,    // DOS text into ASCII records, always into a new file
};
// The text a file can be checked out as.
enum class TextConversion { none, ascii_records, text_stream };

struct FileType {
  std::uint16_t code;
  std::uint16_t entry_code;         // the code its entry gets
  const char* catalog_name;         // nullptr: the catalog prints the number
  const char* statistics_name;      // nullptr: "UNKNOWN"
  char checkout_letter;             // of an exported file's name
  bool export_adds_letter;          // false: an export keeps its DOS name (a name
                                    // taken still gets the letter)
  const char* name_prefix;          // a default KVR name not beginning with it gets
                                    // it and "_" in front; nullptr: none
  int menu_page;                    // of check in's type keys (1 or 2; 0: none)
  int menu_key;                     // 1 for F1 ... 8 for F8
  const char* key_upper;            // the key's label, 8 columns each line
  const char* key_lower;
  const char* switch_word;          // of CHECKIN and PUT (/A, /DATA, ...); nullptr: none
  bool whole_switch;                // the word must be given whole, not only its letter
  CheckinFigures figures;
  CheckinConversion checkin;
  EntryFields fields;
  EntryValue value;                 // of an impl_value entry
  bool record_header;               // its first sector holds the count of its logical records
  bool protectable;                 // its protect code is listed
  bool repair_creates;              // the repair may create its missing file empty
  TextConversion text;
};

// Every row.
std::span<const FileType> file_types();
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
// How a file of the code is checked in: copied and padded for one outside the table.
inline CheckinConversion checkin_conversion(int code) {
  const FileType* type = find_file_type(static_cast<std::uint16_t>(code));
  return type ? type->checkin : CheckinConversion::pad;
}
// Whether the first sector of a file of the code holds its record count.
inline bool has_record_header(int code) {
  const FileType* type = find_file_type(static_cast<std::uint16_t>(code));
  return type != nullptr && type->record_header;
}
// The 32-bit value a checked-in entry of the code keeps (0: none).
inline std::uint32_t checkin_value(int code, std::uint32_t exec_address, std::uint32_t file_size) {
  const FileType* type = find_file_type(static_cast<std::uint16_t>(code));
  if (type == nullptr) return 0;
  switch (type->value) {
    case EntryValue::exec_address:
      return exec_address;
    case EntryValue::file_size:
      return file_size;
    case EntryValue::zero:
      break;
  }
  return 0;
}

}  // namespace kvr
