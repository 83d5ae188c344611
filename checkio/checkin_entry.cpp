#include "checkio/checkin_entry.h"

#include <cstring>

#include "kvrdir/checkin_entry.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/source_entries.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

CheckinEntryWrite replaced;

bool read_at(int fd, long offset, std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, bytes, count) == static_cast<int>(count);
}

EntryTable destination_table() {
  EntryTable table;
  table.fd = dest_dir_fd;
  table.dir_start = vol_dir_start;
  table.dir_length = vol_dir_length;
  return table;
}

}  // namespace

int find_kvr_name(const char* name, int handle) {
  // The walk for the append point has seen every live entry's name already.
  const int noted = find_noted_name(name, handle);
  if (noted != -2) return noted;
  std::uint8_t label[32];
  if (!read_at(handle, 0, label, sizeof label)) return -1;
  // The directory lies in the file (its geometry was checked): a sector that
  // cannot be read whole is an error, never the end of the directory.
  EntrySource entries;
  entries.attach_directory(handle, static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START)),
                           static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH)), false);
  SourceEntry e;
  for (;;) {
    const SourceRead read = entries.next(e);
    if (read != SourceRead::entry) return read == SourceRead::end ? 0 : -1;
    if (entry_type(e.entry) == TYPE_PURGED) continue;
    if (std::memcmp(e.entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) return e.index + 1;
  }
}

int write_checkin_entry(const char* name, const char* dos_name, int type, std::uint32_t sector_count,
                        int record_size, std::uint32_t impl_value, int duplicate, bool generated_name) {
  std::uint8_t entry[ENTRY_SIZE];
  build_checkin_entry(entry, name, type, sector_count, record_size, impl_value);
  AppendSlot append;
  append.index = entry_index;
  append.next_start = next_start;
  append.sector = sector_buffer;
  return replaced.write(destination_table(), append, entry, dos_name, duplicate, generated_name);
}

int undo_checkin_entry() { return replaced.undo(destination_table()); }

}  // namespace kvr
