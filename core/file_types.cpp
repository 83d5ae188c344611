/*
 * A constant table holds one row per file type, and small lookups scan it from the top for a code,
 * a menu key or a switch word. A row is handed out as a pointer into that table, so it stays valid
 * for the whole run and is not to be freed. No match gives nullptr, except that the export letter
 * has a fallback of its own. Codes, menu positions and one-letter switches are each unique among
 * the rows, so row order decides nothing; a new row has to keep that.
 */
#include "core/file_types.h"

#include <cstring>

namespace kvr {

namespace {

using CF = CheckinFigures;
using CC = CheckinConversion;
using EF = EntryFields;
using EV = EntryValue;
using TC = TextConversion;

// The catalog spells the last three types with one capital; so does the
// statistics line of check out.
constexpr FileType FILE_TYPES[] = {
    // code, entry code, catalog, statistics,
    //   letter, export adds letter, name prefix, page, key, key label,
    //   switch, whole, figures, check in, fields, value, record header,
    //   protectable, repair creates, text
    {TYPE_PURGED, TYPE_PURGED, "NULL", nullptr,
     'X', true, nullptr, 0, 0, nullptr, nullptr,
     nullptr, false, CF::none, CC::pad, EF::impl_value, EV::zero, false,
     false, false, TC::none},
    {TYPE_ASCII, TYPE_ASCII, "ASCII", "ASCII",
     'A', true, nullptr, 1, 1, "  KVR   ", " ASCII  ",
     "A", false, CF::none, CC::pad, EF::zero_and_words, EV::zero, false,
     false, true, TC::ascii_records},
    {TYPE_SYSTM, TYPE_SYSTM, "SYSTM", "SYSTM",
     'S', false, "SYS", 1, 5, "  KVR   ", " SYSTM  ",
     "S", false, CF::addresses, CC::systm, EF::impl_value, EV::exec_address, false,
     false, false, TC::none},
    {TYPE_OMRA, TYPE_OMRA, "Om-ra", "Om-ra",
     'U', true, nullptr, 2, 4, "  KVR   ", "  OMRA  ",
     "U", false, CF::none, CC::pad, EF::impl_value, EV::file_size, false,
     false, false, TC::none},
    {TYPE_PROG, TYPE_PROG, "PROG", "PROG",
     'P', true, nullptr, 1, 3, "  KVR   ", "  PROG  ",
     "P", false, CF::none, CC::pad, EF::protect_and_words, EV::zero, false,
     true, false, TC::none},
    {TYPE_BDAT, TYPE_BDAT, "BDAT", "BDAT",
     'D', true, nullptr, 1, 2, "  KVR   ", "  BDAT  ",
     "D", false, CF::record_size, CC::pad, EF::protect_and_words, EV::zero, true,
     true, true, TC::none},
    {TYPE_BIN, TYPE_BIN, "BIN", "BIN",
     'B', true, nullptr, 1, 4, "  KVR   ", "  BIN   ",
     "B", false, CF::none, CC::pad, EF::protect_and_words, EV::zero, false,
     true, false, TC::none},
    {TYPE_DATA, TYPE_DATA, "Data", "Data",
     'D', true, nullptr, 2, 3, "  KVR   ", "  DATA  ",
     "DATA", true, CF::none, CC::pad, EF::impl_value, EV::zero, false,
     false, false, TC::none},
    {TYPE_CODE, TYPE_CODE, "Code", "Code",
     'C', true, nullptr, 2, 2, "  KVR   ", "  CODE  ",
     "C", false, CF::none, CC::pad, EF::impl_value, EV::zero, false,
     false, false, TC::none},
    {TYPE_TEXT, TYPE_TEXT, "Text", "Text",
     'T', true, nullptr, 2, 1, "  KVR   ", "  TEXT  ",
     "TEXT", true, CF::none, CC::pad, EF::zero_and_words, EV::zero, false,
     false, false, TC::text_stream},
    {TYPE_DOS_TEXT, TYPE_ASCII, nullptr, nullptr,
     'X', true, nullptr, 1, 7, "DOS text", "as ASCII",
     "T", false, CF::none, CC::dos_text, EF::zero_and_words, EV::zero, false,
     false, false, TC::none},
};

}  // namespace

std::span<const FileType> file_types() { return FILE_TYPES; }

const FileType* find_file_type(std::uint16_t code) {
  for (const FileType& type : FILE_TYPES) {
    if (type.code == code) return &type;
  }
  return nullptr;
}

// The purged row holds page 0 and key 0, so asking for (0, 0) finds that row and not nullptr;
// callers should pass a real page and key.
const FileType* file_type_of_key(int page, int key) {
  for (const FileType& type : FILE_TYPES) {
    if (type.menu_page == page && type.menu_key == key) return &type;
  }
  return nullptr;
}

// Two passes are needed because BDAT and Data share the letter D. "DATA" matches in the first
// pass; "D64" fails there and reaches BDAT by its first letter, as does "DATAX". Likewise "TEXT"
// is Text but "T" is DOS text. An empty word matches nothing, since no switch word in the table is
// empty.
const FileType* file_type_of_switch(const char* word) {
  for (const FileType& type : FILE_TYPES) {
    if (type.switch_word != nullptr && type.whole_switch && std::strcmp(word, type.switch_word) == 0) return &type;
  }
  for (const FileType& type : FILE_TYPES) {
    if (type.switch_word != nullptr && !type.whole_switch && word[0] == type.switch_word[0]) return &type;
  }
  return nullptr;
}

// The letter does not identify a type: BDAT and Data both give 'D', and 'X' also stands for the
// purged and DOS text rows.
char checkout_letter(std::uint16_t code) {
  const FileType* type = find_file_type(code);
  return type ? type->checkout_letter : 'X';
}

}  // namespace kvr
