/*
 * Walks the live entries of an open directory file and hands each one's index and names to a
 * callback; the search for a file's entry is such a walk, stopped at the first match. The label is
 * read first, as it tells where the directory starts and how long it is. The walk moves the
 * position of fd and does not put it back.
 */
#include "kvrdir/entry_files.h"

#include <strings.h>

#include <cstring>

#include "kvrdir/directory_file.h"
#include "kvrdir/source_entries.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

bool visit_entry_files(int fd, const std::function<bool(int index, const char* derived, const char* stored)>& visit) {
  std::uint8_t label[SECTOR_SIZE];
  if (dos_seek(fd, 0, DOS_SEEK_SET) != 0 || dos_read(fd, label, SECTOR_SIZE) != SECTOR_SIZE) return false;
  const std::uint32_t start = get_be32(label + LABEL_DIR_START);
  const std::uint32_t length = get_be32(label + LABEL_DIR_LENGTH);
  if (start == 0 || start + length > 0xFFFF) return false;
  EntrySource entries;
  entries.attach_directory(fd, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length));
  SourceEntry e;
  for (;;) {
    const SourceRead read = entries.next(e);
    // Only the regular end counts as success; a failed read gives false even after some entries
    // were visited.
    if (read != SourceRead::entry) return read == SourceRead::end;
    if (entry_type(e.entry) == TYPE_PURGED) continue;
    char derived[DOS_NAME_SIZE] = {};
    make_dos_name(e.entry, derived);
    // A stop asked for by visit is no failure, so entry_of_file can tell a match from a read
    // error.
    if (!visit(e.index, derived, e.dos_name)) return true;
  }
}

int entry_of_file(int fd, const char* name) {
  int found = 0;
  const bool read = visit_entry_files(fd, [&](int index, const char*, const char* stored) {
    if (strcasecmp(stored, name) != 0) return true;
    // Index 0 gives 1, which leaves 0 to mean no match.
    found = index + 1;
    return false;
  });
  return read ? found : -1;
}

}  // namespace kvr
