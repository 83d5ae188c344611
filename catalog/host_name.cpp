#include "catalog/host_name.h"

#include <cstring>

#include "catalog/name_pattern.h"

namespace kvr {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

bool needs_escape(std::uint8_t byte, std::size_t position) {
  return byte == '%' || byte == '/' || byte < 0x20 || byte >= 0x7F || (position == 0 && byte == '.');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string host_name_of(const std::uint8_t* file_name) {
  std::size_t length = trimmed_name_length(file_name);
  if (length == 0) return "%20";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = file_name[i];
    if (needs_escape(byte, i)) {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

bool kvr_name_of(const std::string& host_name, std::uint8_t out[ENTRY_FILE_NAME_LENGTH]) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < host_name.size();) {
    if (length == ENTRY_FILE_NAME_LENGTH) return false;
    std::uint8_t byte;
    if (host_name[i] == '%') {
      if (i + 2 >= host_name.size()) return false;
      const int high = hex_value(host_name[i + 1]);
      const int low = hex_value(host_name[i + 2]);
      if (high < 0 || low < 0) return false;
      byte = static_cast<std::uint8_t>(high << 4 | low);
      // Only what needs it is escaped, so that each name has one host name;
      // the one exception is the name of blanks only.
      if (!needs_escape(byte, length) && !(byte == ' ' && host_name.size() == 3)) return false;
      i += 3;
    } else {
      byte = static_cast<std::uint8_t>(host_name[i]);
      if (needs_escape(byte, length)) return false;
      ++i;
    }
    out[length++] = byte;
  }
  if (length == 0) return false;
  std::memset(out + length, ' ', ENTRY_FILE_NAME_LENGTH - length);
  // A name ends in a character that is not a blank, or is blanks only ("%20").
  if (host_name != "%20" && out[length - 1] == ' ') return false;
  return true;
}

}  // namespace kvr
