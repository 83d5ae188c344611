// ASCII letter case: DOS names, command words and switches are compared in
// upper case; bytes outside a-z are kept as they are.
#pragma once

namespace kvr {

constexpr char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline void upcase(char* text) {
  for (; *text != '\0'; ++text) *text = upper_ascii(*text);
}

}  // namespace kvr
