#include "catalog/list_files.h"

#include <cstdint>
#include <cstdio>

#include "catalog/listing_support.h"
#include "catalog/name_pattern.h"
#include "console/screen.h"
#include "platform/dos.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// The disc's capacity and the sectors after its last live file (or the
// directory) up to it; free_known false when the directory cannot be read to
// its end.
void count_free_sectors(EntrySource& entries, VolumeFacts& volume) {
  DiscUse use(entries.dir_start(), entries.dir_length());
  SourceEntry entry;
  SourceRead read;
  while ((read = entries.next(entry)) == SourceRead::entry) use.add(entry.entry);
  entries.rewind();
  volume.capacity = use.capacity(entries.drive());
  volume.free_known = read != SourceRead::failed;
  if (volume.free_known) volume.free_sectors = use.free_of(volume.capacity);
}

}  // namespace

int open_file_source(const FileSource& source, EntrySource& entries) {
  if (source.disc) {
    const int opened = entries.open_disc(source.drive);
    if (opened == 0) return 0;
    if (opened == -2) {
      show_not_vtd(source.drive);
    } else {
      show_message(READ_ERROR_TEXT);
    }
    return -1;
  }
  const int opened = entries.open_directory(source.dir_text);
  if (opened == 0) return 0;
  char path[DIR_PATH_SIZE + 8];
  std::snprintf(path, sizeof path, "%s%s", source.dir_text, DIR_FILE_NAME);
  show_message_with(opened == -2 ? "Cannot read file %s.\n" : "Cannot open file %s.\n", path);
  return -1;
}

std::int64_t entry_data_bytes(const EntrySource& entries, const SourceEntry& entry) {
  if (entries.is_disc()) return static_cast<std::int64_t>(get_be32(entry.entry + ENTRY_SECTOR_COUNT)) * SECTOR_SIZE;
  char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  const int length = std::snprintf(path, sizeof path, "%s%s", entries.dir_text(), entry.dos_name);
  if (length < 0 || length >= static_cast<int>(sizeof path)) return -1;
  DosFileInfo info;
  if (dos_file_info(path, &info) != 0) return -1;
  return info.size > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(info.size);
}

int list_files(const FileSource& source, const char* pattern, ListFormat format, bool all) {
  HostLock lock;
  if (!lock_source_shared(source.dir_text, source.drive, source.disc, lock)) return -1;
  EntrySource entries;
  if (open_file_source(source, entries) != 0) return -1;

  VolumeFacts volume;
  volume.label = entries.label();
  volume.disc = entries.is_disc();
  if (volume.disc) count_free_sectors(entries, volume);

  FileListWriter writer(format, !entries.is_disc());
  writer.begin(volume);
  SourceEntry entry;
  SourceRead read;
  while ((read = entries.next(entry)) == SourceRead::entry) {
    const bool purged = entry_type(entry.entry) == TYPE_PURGED;
    if (purged && !all) continue;
    const std::uint8_t* name = entry.entry + ENTRY_FILE_NAME;
    if (pattern != nullptr && !name_matches(pattern, name, trimmed_name_length(name))) continue;
    writer.file(entry, purged ? -1 : entry_data_bytes(entries, entry));
  }
  writer.end();
  if (read == SourceRead::failed) {
    show_message(READ_ERROR_TEXT);
    return -1;
  }
  return 0;
}

}  // namespace kvr
