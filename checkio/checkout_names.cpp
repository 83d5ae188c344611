// Destination names of check out: the typed destination split into directory
// and file, the type letter of an exported file, and the name of a converted
// text file.
#include <cstdio>
#include <cstring>

#include "checkio/check_out.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr int PROBE_SIZE = 128;
constexpr int NAME_LIMIT = 12;  // a name this long gets no further letter

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// 1 when the text with the suffix names something, 0 when nothing is there,
// CANNOT_CHECK when the test itself fails (a drive error).
constexpr int CANNOT_CHECK = -2;
int exists_with(const char* text, std::size_t length, const char* suffix) {
  char probe[PROBE_SIZE];
  int n = std::snprintf(probe, sizeof probe, "%.*s%s", static_cast<int>(length), text, suffix);
  if (n <= 0 || n >= PROBE_SIZE) return 0;
  const int rc = dos_exists(probe);
  if (rc == 0) return 1;
  const bool missing = rc == -DOSERR_NOT_FOUND || rc == -DOSERR_PATH_NOT_FOUND || rc == -DOSERR_INVALID_NAME ||
                       rc == -DOSERR_INVALID_DRIVE;
  return missing ? 0 : CANNOT_CHECK;
}

}  // namespace

int split_dest_path(char* text, char* directory, char* file) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  const std::size_t length = std::strlen(text);
  if (length == 0) return -1;
  const char last = text[length - 1];

  // A bare drive: its current directory.
  if (last == ':') {
    if (length >= static_cast<std::size_t>(DEST_DIR_SIZE)) return -1;
    const int there = exists_with(text, length, "\\.");
    if (there <= 0) return there < 0 ? DEST_CANNOT_BE_CHECKED : -1;
    std::strcpy(directory, text);
    return 0;
  }

  // An existing directory: the text with a final "\". A text that cannot be
  // checked is never taken for a file name.
  const bool ends_in_separator = last == '\\' || last == '/';
  const int directory_there = exists_with(text, length, ends_in_separator ? "." : "\\.");
  if (directory_there < 0) return DEST_CANNOT_BE_CHECKED;
  if (directory_there > 0) {
    if (length + (ends_in_separator ? 0 : 1) >= static_cast<std::size_t>(DEST_DIR_SIZE)) return -1;
    std::strcpy(directory, text);
    if (!ends_in_separator) std::strcat(directory, "\\");
    return 0;
  }

  // A file name, in the source directory or in an existing directory; a text
  // ending in a separator names a directory only.
  if (ends_in_separator) return -1;
  if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0 || last == '.') return -1;
  if (length >= static_cast<std::size_t>(CHECKOUT_PATH_SIZE)) return -1;
  std::size_t directory_length = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (is_separator(text[i])) directory_length = i + 1;
  }
  if (directory_length > 0) {
    if (directory_length >= static_cast<std::size_t>(DEST_DIR_SIZE)) return -1;
    const int there = exists_with(text, directory_length, ".");
    if (there <= 0) return there < 0 ? DEST_CANNOT_BE_CHECKED : -1;
  }
  std::memcpy(directory, text, directory_length);
  directory[directory_length] = '\0';
  std::strcpy(file, text);
  return 0;
}

void append_type_letter(char* name, std::uint16_t type) {
  std::size_t length = std::strlen(name);
  if (length >= NAME_LIMIT) return;
  if (length == 8) name[length++] = '.';
  name[length++] = checkout_letter(type);
  name[length] = '\0';
}

void export_name(const std::uint8_t* entry, bool converted, char out[13]) {
  char derived[13];
  make_dos_name(entry, derived);
  const std::uint16_t type = entry_type(entry);
  if (converted) {
    make_txt_name(derived, out);
    return;
  }
  std::memcpy(out, derived, sizeof derived);
  const FileType* row = find_file_type(type);
  if (row == nullptr || row->export_adds_letter) append_type_letter(out, type);
}

namespace {

constexpr std::size_t BASE_LIMIT = 8;
constexpr std::size_t EXTENSION_LIMIT = 3;
constexpr std::size_t LETTER_PLACES = 3;  // the last characters of the base that letters take

// What DOS keeps of a name: 8 characters before the first ".", 3 after it.
void cut_to_dos_name(char* name) {
  char* dot = std::strchr(name, '.');
  if (dot == nullptr) {
    if (std::strlen(name) > BASE_LIMIT) name[BASE_LIMIT] = '\0';
    return;
  }
  char extension[EXTENSION_LIMIT + 1];
  std::snprintf(extension, sizeof extension, "%s", dot + 1);
  if (char* inner = std::strchr(extension, '.')) *inner = '\0';
  std::size_t base = static_cast<std::size_t>(dot - name);
  if (base > BASE_LIMIT) base = BASE_LIMIT;
  name[base] = '.';
  std::strcpy(name + base + 1, extension);
}

}  // namespace

bool next_collision_name(char* name, std::uint16_t type) {
  cut_to_dos_name(name);
  char* dot = std::strchr(name, '.');
  if (dot == nullptr || std::strlen(dot + 1) < EXTENSION_LIMIT) {
    append_type_letter(name, type);
    return true;
  }
  const std::size_t base = static_cast<std::size_t>(dot - name);
  if (base < BASE_LIMIT) {
    std::memmove(dot + 1, dot, std::strlen(dot) + 1);
    *dot = 'A';
    return true;
  }
  // The last characters of the base count up as letters, like the digits of
  // a number, so that no name comes twice; any other character counts as
  // coming before A.
  for (std::size_t i = 0; i < LETTER_PLACES && i < base; ++i) {
    char& c = name[base - 1 - i];
    if (c >= 'A' && c < 'Z') {
      ++c;
      return true;
    }
    if (c != 'Z') {
      c = 'A';
      return true;
    }
    c = 'A';
  }
  return false;
}

void make_txt_name(const char* derived, char out[13]) {
  int n = 0;
  for (; n < 8 && derived[n] != '\0' && derived[n] != '.'; ++n) {
    out[n] = dos_name_char(static_cast<unsigned char>(derived[n]));
  }
  std::strcpy(out + n, ".TXT");
}

}  // namespace kvr
