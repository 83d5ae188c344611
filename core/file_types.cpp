#include "core/file_types.h"

#include <cstring>

namespace kvr {

namespace {

using CF = CheckinFigures;
using CC = CheckinConversion;
using EF = EntryFields;
using TC = TextConversion;

// The catalog spells the last three types with one capital; so does the
// statistics line of check out.
constexpr FileType FILE_TYPES[] = {
    // code, entry code, catalog, statistics, letter, page, key, switch, whole, figures, check in, fields,
    // protectable, repair creates, text
    {TYPE_PURGED, TYPE_PURGED, "NULL", nullptr, 'X', 0, 0, nullptr, false, CF::none, CC::pad, EF::impl_value, false,
     false, TC::none},
    {TYPE_ASCII, TYPE_ASCII, "ASCII", "ASCII", 'A', 1, 1, "A", false, CF::none, CC::pad, EF::zero_and_words, false,
     true, TC::ascii_records},
    {TYPE_SYSTM, TYPE_SYSTM, "SYSTM", "SYSTM", 'S', 1, 5, "S", false, CF::addresses, CC::systm, EF::impl_value, false,
     false, TC::none},
    {TYPE_OMRA, TYPE_OMRA, "Om-ra", "Om-ra", 'U', 2, 4, "U", false, CF::none, CC::pad, EF::impl_value, false, false,
     TC::none},
    {TYPE_PROG, TYPE_PROG, "PROG", "PROG", 'P', 1, 3, "P", false, CF::none, CC::pad, EF::protect_and_words, true,
     false, TC::none},
    {TYPE_BDAT, TYPE_BDAT, "BDAT", "BDAT", 'D', 1, 2, "D", false, CF::record_size, CC::bdat, EF::protect_and_words,
     true, true, TC::none},
    {TYPE_BIN, TYPE_BIN, "BIN", "BIN", 'B', 1, 4, "B", false, CF::none, CC::pad, EF::protect_and_words, true, false,
     TC::none},
    {TYPE_DATA, TYPE_DATA, "Data", "Data", 'D', 2, 3, "DATA", true, CF::none, CC::pad, EF::impl_value, false, false,
     TC::none},
    {TYPE_CODE, TYPE_CODE, "Code", "Code", 'C', 2, 2, "C", false, CF::none, CC::pad, EF::impl_value, false, false,
     TC::none},
    {TYPE_TEXT, TYPE_TEXT, "Text", "Text", 'T', 2, 1, "TEXT", true, CF::none, CC::pad, EF::zero_and_words, false,
     false, TC::text_stream},
    {TYPE_DOS_TEXT, TYPE_ASCII, nullptr, nullptr, 'X', 1, 7, "T", false, CF::none, CC::dos_text, EF::zero_and_words,
     false, false, TC::none},
};

}  // namespace

const FileType* find_file_type(std::uint16_t code) {
  for (const FileType& type : FILE_TYPES) {
    if (type.code == code) return &type;
  }
  return nullptr;
}

const FileType* file_type_of_key(int page, int key) {
  for (const FileType& type : FILE_TYPES) {
    if (type.menu_page == page && type.menu_key == key) return &type;
  }
  return nullptr;
}

const FileType* file_type_of_switch(const char* word) {
  for (const FileType& type : FILE_TYPES) {
    if (type.switch_word != nullptr && type.whole_switch && std::strcmp(word, type.switch_word) == 0) return &type;
  }
  for (const FileType& type : FILE_TYPES) {
    if (type.switch_word != nullptr && !type.whole_switch && word[0] == type.switch_word[0]) return &type;
  }
  return nullptr;
}

char checkout_letter(std::uint16_t code) {
  const FileType* type = find_file_type(code);
  return type ? type->checkout_letter : 'X';
}

}  // namespace kvr
