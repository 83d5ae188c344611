// A directory listing as DIR shows it: DOS names in upper case, in name order,
// "." and ".." first in a subdirectory, only entries a DOS path can reach.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

// Resolves a DOS path to a host directory, gathers the entries a DOS path can reach into these
// records, sorts them and passes them one by one to a callback. Gathering ends before the first
// callback, so a failure returns a negated DOS error with nothing delivered.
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
  HostDirRef dir = loc.dir;
  if (!loc.leaf.empty()) {
    if (loc.kind == EntryKind::missing) return -DOSERR_PATH_NOT_FOUND;
    if (loc.kind != EntryKind::directory) return -DOSERR_ACCESS_DENIED;
    // Also leaves dirs non-empty, which later brings in the dot entries.
    loc.dirs.push_back(loc.leaf_host);
    if (open_host_dir(loc.drive, loc.dirs, dir) != 0) return -DOSERR_PATH_NOT_FOUND;
  }
  std::vector<Listed> listed;
  bool read = read_host_names(*dir, [&](const char* host_name, unsigned char) {
    std::string name = host_name;
    // A name too long for the entry's field is skipped here, because set_name would cut it to a
    // name that finds nothing.
    if (name.empty() || name[0] == '.' || !valid_dos_component(name) || name.size() >= sizeof(DosDirEntry::name)) return;
    // Follows a link that stays inside the drive, so kind, size and read-only state are those of
    // its target.
    EntryData data = entry_data(loc.drive, dir, name);
    if (data.kind != EntryKind::file && data.kind != EntryKind::directory) return;
    Listed item{};
    item.host_name = name;
    item.entry.fits_8_3 = fits_8_3(name);
    item.shown = item.entry.fits_8_3 ? dos_form_of(name) : name;
    set_name(item.entry, item.shown);
    item.entry.is_directory = data.kind == EntryKind::directory;
    item.entry.read_only = data.kind == EntryKind::file && mode_is_read_only(data.st.st_mode);
    if (data.kind == EntryKind::file) item.entry.size = static_cast<std::uint64_t>(data.st.st_size);
    listed.push_back(item);
  });
  if (!read) return -DOSERR_PATH_NOT_FOUND;
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    // "a.txt" and "A.TXT" both show as "A.TXT"; the host name breaks the tie, so the order doesn't
    // depend on how the host returns them.
    return a.shown != b.shown ? a.shown < b.shown : a.host_name < b.host_name;
  });
  int count = 0;
  // No dirs means the drive's root: an empty root returns 0, an empty subdirectory 2. A null fn
  // only counts.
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
