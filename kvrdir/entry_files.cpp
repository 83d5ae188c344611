/*
 * Walks the live entries of an open directory file in table order and hands their index, derived
 * name and recorded name to a callback. The directory's place comes from the label in sector 0,
 * not from the vol_ fields, and the file position is left moved.
 */
#include "kvrdir/entry_files.h"

#include <strings.h>

#include <cstring>

#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

bool visit_entry_files(int fd, const std::function<bool(int index, const char* derived, const char* stored)>& visit) {
  std::uint8_t sector[SECTOR_SIZE];
  bool ok = dos_seek(fd, 0, DOS_SEEK_SET) == 0 && dos_read(fd, sector, SECTOR_SIZE) == SECTOR_SIZE;
  const std::uint32_t start = ok ? get_be32(sector + LABEL_DIR_START) : 0;
  const std::uint32_t length = ok ? get_be32(sector + LABEL_DIR_LENGTH) : 0;
  ok = ok && start != 0 && start + length <= 0xFFFF;
  int index = 0;
  for (std::uint32_t k = 0; ok && k < length; ++k) {
    const long offset = static_cast<long>(start + k) * SECTOR_SIZE;
    ok = dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, sector, SECTOR_SIZE) == SECTOR_SIZE;
    for (int slot = 0; ok && slot < ENTRIES_PER_SECTOR; ++slot, ++index) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      const std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) return true;
      // A purged slot still advances index, because name records are looked up by slot number.
      if (type == TYPE_PURGED) continue;
      char name[DOS_NAME_SIZE] = {};
      make_dos_name(entry, name);
      char stored[DOS_NAME_SIZE];
      std::memcpy(stored, name, sizeof stored);
      // lookup_dos_name moves the file position: the next sector is sought again.
      ok = lookup_dos_name(stored, fd, index, static_cast<int>(start + length)) == 0;
      // A visitor that stops early still yields true; false is kept for a failed read or a refused
      // label.
      if (ok && !visit(index, name, stored)) return true;
    }
  }
  return ok;
}

int entry_of_file(int fd, const char* name) {
  int found = 0;
  const bool read = visit_entry_files(fd, [&](int index, const char*, const char* stored) {
    if (strcasecmp(stored, name) != 0) return true;
    // One is added so that 0 can mean no match: a hit in slot 0 gives 1.
    found = index + 1;
    return false;
  });
  return read ? found : -1;
}

}  // namespace kvr
