// DOS names of KVR files: the character table, the name derived from an
// entry's file name, the collision name, and the test that a name read from a
// name record is a plain file name of the directory.
#include <cstring>

#include "core/ascii.h"

#include "kvrdir/directory_file.h"
#include "volume/records.h"

namespace kvr {

namespace {

// Characters that the table maps to themselves (never lower case).
bool is_name_char(unsigned char c) { return c < 0x80 && dos_name_char(c) == static_cast<char>(c); }

char hex_digit(int value) {
  value &= 0xF;
  return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

}  // namespace

namespace {

// Characters other than letters and digits that stand for themselves.
constexpr bool is_kept_punctuation_char(unsigned char c) {
  for (const char* p = "!#$%&'()-^_{}~`@"; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) == c) return true;
  }
  return false;
}

// The table by the low 7 bits, made by the compiler: a directory walk names
// every entry.
struct NameCharTable {
  char chars[0x80] = {};
  constexpr NameCharTable() {
    for (int c = 0; c < 0x80; ++c) {
      char out = '_';
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out = static_cast<char>(c);
      if (c >= 'a' && c <= 'z') out = static_cast<char>(c - 'a' + 'A');
      if (is_kept_punctuation_char(static_cast<unsigned char>(c))) out = static_cast<char>(c);
      chars[c] = out;
    }
  }
};
constexpr NameCharTable NAME_CHARS;

}  // namespace

char dos_name_char(unsigned char c) { return NAME_CHARS.chars[c & 0x7F]; }

bool is_plain_dos_name(const char* name) {
  if (name == nullptr) return false;
  int base = 0;
  int extension = -1;  // -1: no dot seen
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '.') {
      if (extension >= 0 || base == 0) return false;  // a second dot, or "." / ".." / ".EXT"
      extension = 0;
      continue;
    }
    if (!is_name_char(c)) return false;
    if (extension >= 0) {
      if (++extension > 3) return false;
    } else if (++base > 8) {
      return false;
    }
  }
  return base > 0 && extension != 0;
}

void make_dos_name(const std::uint8_t* entry, char out[13]) {
  std::memset(out, 0, 13);
  const std::uint8_t* name = entry + ENTRY_FILE_NAME;
  int length = ENTRY_FILE_NAME_LENGTH;
  while (length > 0 && name[length - 1] == ' ') --length;  // only blanks are trailing
  if (length == 0) {
    out[0] = '_';
    return;
  }
  int o = 0;
  for (int i = 0; i < length; ++i) {
    if (i == 8) out[o++] = '.';
    out[o++] = dos_name_char(name[i]);
  }
}

void make_unique_name(std::uint8_t record[NAME_RECORD_SIZE], int index) {
  const void* end = std::memchr(record, 0, NAME_RECORD_SIZE - 1);
  int length = end != nullptr ? static_cast<int>(static_cast<const std::uint8_t*>(end) - record) : NAME_RECORD_SIZE - 1;
  // Bytes from position 12 on are always cleared: the result never exceeds
  // 12 characters, whatever the buffer held.
  int clear_from = length < 12 ? length : 12;
  std::memset(record + clear_from, 0, static_cast<std::size_t>(NAME_RECORD_SIZE - 1 - clear_from));
  record[NAME_RECORD_SIZE - 1] = 1;
  for (int p = length; p < 10; ++p) record[p] = p == 8 ? '.' : '_';
  if (index <= 255) {
    record[10] = static_cast<std::uint8_t>(hex_digit(index >> 4));
    record[11] = static_cast<std::uint8_t>(hex_digit(index));
  } else {
    record[9] = static_cast<std::uint8_t>(hex_digit(index >> 8));
    record[10] = static_cast<std::uint8_t>(hex_digit(index >> 4));
    record[11] = static_cast<std::uint8_t>(hex_digit(index));
  }
}

void make_unique_name(std::uint8_t record[NAME_RECORD_SIZE], const char* name, int index) {
  std::memset(record, 0, NAME_RECORD_SIZE);
  std::size_t length = strnlen(name, NAME_RECORD_SIZE - 1);
  std::memcpy(record, name, length);
  make_unique_name(record, index);
}

}  // namespace kvr
