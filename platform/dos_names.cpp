// DOS name rules over host names: the characters DOS refuses, the 8 + 3 form
// new entries get, and the case-insensitive lookup of existing entries.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

// The separators too: a host name holding one can never be named in a path.
bool refused_char(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::strchr("\"*+,:;<=>?[]|\\/", c) != nullptr;
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size() || upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  }
  return i == b.size();
}

bool exact_entry_exists(const std::string& dir, const std::string& name) {
  struct stat st;
  return ::lstat(join_host_path(dir, name).c_str(), &st) == 0;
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

bool find_host_entry(const std::string& dir, const std::string& name, std::string& found) {
  if (exact_entry_exists(dir, name)) {
    found = name;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!equal_ignoring_case(e->d_name, name)) continue;
    if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
    any = true;
  }
  ::closedir(d);
  return any;
}

}  // namespace kvr
