// DOS name rules over host names: the characters DOS refuses and the 8 + 3
// form new entries get.
#include <cstring>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

// The separators too: a host name holding one can never be named in a path.
bool refused_char(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::strchr("\"*+,:;<=>?[]|\\/", c) != nullptr;
}

}  // namespace

bool valid_dos_component(const std::string& name) {
  if (name.empty()) return false;
  bool only_dots = true;
  for (char c : name) {
    if (refused_char(static_cast<unsigned char>(c))) return false;
    if (c != '.') only_dots = false;
  }
  return !only_dots || name == "." || name == "..";
}

std::string dos_form_of(const std::string& name) {
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext;
  if (dot != std::string::npos) {
    // The extension ends at a further dot, as DOS reads a name.
    ext = name.substr(dot + 1);
    ext = ext.substr(0, ext.find('.'));
  }
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) return "";
  std::string out = base;
  if (!ext.empty()) out += "." + ext;
  for (char& c : out) c = upper_ascii(c);
  return out;
}

bool fits_8_3(const std::string& name) {
  if (!valid_dos_component(name) || name == "." || name == "..") return false;
  std::size_t dot = name.find('.');
  std::size_t base = dot == std::string::npos ? name.size() : dot;
  if (base == 0 || base > 8) return false;
  if (dot == std::string::npos) return true;
  std::size_t ext = name.size() - dot - 1;
  return ext >= 1 && ext <= 3 && name.find('.', dot + 1) == std::string::npos;
}

}  // namespace kvr
