// A directory listing as DIR shows it: DOS names in upper case, in name order,
// "." and ".." first in a subdirectory, only entries a DOS path can reach.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

struct Listed {
  std::string shown;
  std::string host_name;
  DosDirEntry entry;
};

void set_name(DosDirEntry& entry, const std::string& text) {
  std::size_t n = std::min(text.size(), sizeof entry.name - 1);
  std::memcpy(entry.name, text.data(), n);
  entry.name[n] = '\0';
}

DosDirEntry directory_entry(const char* name) {
  DosDirEntry e{};
  set_name(e, name);
  e.fits_8_3 = true;
  e.is_directory = true;
  return e;
}

}  // namespace

int dos_list_directory(const char* path, void (*fn)(const DosDirEntry& entry, void* context), void* context) {
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (!loc.leaf.empty()) {
    if (loc.kind == EntryKind::missing) return -DOSERR_PATH_NOT_FOUND;
    if (loc.kind != EntryKind::directory) return -DOSERR_ACCESS_DENIED;
    loc.dirs.push_back(loc.leaf_host);
  }
  std::string dir = host_path_of_dirs(loc.drive, loc.dirs);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -DOSERR_PATH_NOT_FOUND;
  std::vector<Listed> listed;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !valid_dos_component(name) || name.size() >= sizeof(DosDirEntry::name)) continue;
    struct stat st;
    EntryKind kind = host_entry_kind(loc.drive, join_host_path(dir, name), st);
    if (kind != EntryKind::file && kind != EntryKind::directory) continue;
    Listed item{};
    item.host_name = name;
    item.entry.fits_8_3 = fits_8_3(name);
    item.shown = item.entry.fits_8_3 ? dos_form_of(name) : name;
    set_name(item.entry, item.shown);
    item.entry.is_directory = kind == EntryKind::directory;
    item.entry.read_only = kind == EntryKind::file && mode_is_read_only(st.st_mode);
    if (kind == EntryKind::file) {
      item.entry.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    }
    listed.push_back(item);
  }
  ::closedir(d);
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.shown != b.shown ? a.shown < b.shown : a.host_name < b.host_name;
  });
  int count = 0;
  if (!loc.dirs.empty()) {
    for (const char* dots : {".", ".."}) {
      if (fn != nullptr) fn(directory_entry(dots), context);
      ++count;
    }
  }
  for (const Listed& item : listed) {
    if (fn != nullptr) fn(item.entry, context);
    ++count;
  }
  return count;
}

}  // namespace kvr
