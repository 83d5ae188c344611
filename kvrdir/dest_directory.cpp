// The destination directory: its directory file opened (or created with an
// empty volume), the slot where new entries go, and the entries written into
// the directory sector held in sector_buffer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/screen.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/pack_steps.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/source_entries.h"
#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"

namespace kvr {

namespace {

// Bytes checked before a directory file is created: 23 sectors.
constexpr std::int32_t NEW_DIRECTORY_FILE_BYTES = 5888;

// Geometry of the destination's own label, kept apart from the vol_ fields,
// which a later label load (a source directory, a disc) may change.
std::uint16_t dest_dir_start = 0;
std::uint16_t dest_dir_length = 0;

std::int32_t end_sector(const std::uint8_t* entry) {
  return static_cast<std::int32_t>(get_be32(entry + ENTRY_START_SECTOR) + get_be32(entry + ENTRY_SECTOR_COUNT));
}

// The live entries the last walk for the append point saw, by a hash of
// their names, while the directory file it walked stays open under the same
// locks and no entry has been added since.
struct NotedNames {
  bool valid = false;
  int fd = 0;
  unsigned epoch = 0;
  std::vector<std::pair<std::uint32_t, int>> live;  // hash, index; in directory order
};
NotedNames noted;

std::uint32_t name_hash(const std::uint8_t* name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (int i = 0; i < ENTRY_FILE_NAME_LENGTH; ++i) h = (h ^ name[i]) * 16777619u;
  return h;
}

int read_dir_sector(std::uint16_t sector) {
  long offset = static_cast<long>(sector) * SECTOR_SIZE;
  if (dos_seek(dest_dir_fd, offset, DOS_SEEK_SET) != offset ||
      dos_read(dest_dir_fd, sector_buffer, SECTOR_SIZE) != SECTOR_SIZE) {
    show_message_with("An error has occurred while reading %s.\n", dest_dir_path);
    return -1;
  }
  return 0;
}

int create_dest_file() {
  const int fd = create_directory_file(dest_dir, dest_dir_path);
  if (fd == NEW_DIRECTORY_FILE_NO_ROOM) {
    show_message("There is not enough disc space left.\n");
    return -1;
  }
  if (fd < 0) {
    show_message_with("Cannot create %s.\n", DIR_FILE_NAME);
    return -1;
  }
  dest_created = 1;
  return fd;
}

}  // namespace

// A new directory file is made whole beside the place it goes, under the
// name of the files the next run always removes, made durable, and only then
// given its name (durable too): a run cut short never leaves a directory file
// part made.
int create_directory_file(const char* dir_text, const char* path) {
  const int drive = drive_of_path(dir_text);
  if (drive < 0) return -1;
  const std::int32_t free_bytes = free_disc_bytes(drive);
  select_disk(start_drive);
  if (free_bytes == -1) return -1;
  if (free_bytes < NEW_DIRECTORY_FILE_BYTES) return NEW_DIRECTORY_FILE_NO_ROOM;
  const std::string temp_path = std::string(dir_text) + REPAIR_FILE_NAME;
  const char* temp = temp_path.c_str();
  discard_file(temp);  // left by a run cut short: never a directory file yet
  int fd = dos_create(temp, DOS_CREATE_EXCLUSIVE, ATTR_READ_WRITE);
  if (fd < 0) return -1;
  // The empty volume is sized by the free space of the destination
  // directory's drive: dir_text's, for the volume made.
  std::string destination;
  if (dir_text != dest_dir) {
    destination = dest_dir;
    std::snprintf(dest_dir, DEST_DIR_SIZE, "%s", dir_text);
  }
  const int volume = make_empty_volume(0, fd, 0);
  if (dir_text != dest_dir) std::snprintf(dest_dir, DEST_DIR_SIZE, "%s", destination.c_str());
  if (volume != 0 || dos_commit(fd) != 0) {
    best_effort(dos_close(fd));
    discard_file(temp);
    return -1;
  }
  if (dos_close(fd) != 0) best_effort(dos_close(fd));
  if (dos_publish(temp, path) != 0) {
    // Moved, but its name may not be durable: it goes again.
    if (dos_exists(temp) != 0) best_effort(dos_delete(path));
    discard_file(temp);
    return -1;
  }
  fd = dos_open(path, DOS_READ_WRITE);
  if (fd < 0) {
    best_effort(dos_delete(path));
    return -1;
  }
  return fd;
}

int open_dest_directory() {
  dest_created = 0;
  dest_dir_fd = 0;
  int length = std::snprintf(dest_dir_path, sizeof dest_dir_path, "%s%s", dest_dir, DIR_FILE_NAME);
  if (length < 0 || length >= static_cast<int>(sizeof dest_dir_path)) {
    show_message_with("Cannot access %s.\n", dest_dir_path);
    return -1;
  }
  if (!lock_directory(dest_dir, LockMode::exclusive)) return -1;
  recover_directory(dest_dir);
  best_effort(dos_set_attr(dest_dir_path, ATTR_READ_WRITE));
  int fd = dos_open(dest_dir_path, DOS_READ_WRITE);
  if (fd == -DOSERR_NOT_FOUND) {
    fd = create_dest_file();
    if (fd < 0) return -1;
  } else if (fd < 0) {
    best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));  // an existing file stays read-only at rest
    show_message_with("Cannot access %s.\n", dest_dir_path);
    return -1;
  }
  dest_dir_fd = fd;
  int geometry = load_volume_geometry(fd, nullptr);
  if (geometry != 0) {
    // A label whose directory does not fit is refused before anything is
    // written; one this run made itself could not be written whole.
    if (dest_created) {
      show_message_with("Cannot create %s.\n", DIR_FILE_NAME);
    } else if (geometry == GEOMETRY_DAMAGED) {
      show_message_with(DAMAGED_LABEL_TEXT, dest_dir_path);
    } else {
      show_message_with("Cannot access %s.\n", dest_dir_path);
    }
    best_effort(dos_close(fd));
    dest_dir_fd = 0;
    if (dest_created) {
      best_effort(dos_delete(dest_dir_path));
    } else {
      best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));
    }
    return -1;
  }
  dest_dir_start = vol_dir_start;
  dest_dir_length = vol_dir_length;
  return 0;
}

// New entries go right after the last live entry, and start where the live
// entry with the highest end sector ends. In a directory kept in ascending
// order that is the slot after the highest entry; in any other directory no
// live entry is ever overwritten.
int find_append_point() {
  const int capacity = ENTRIES_PER_SECTOR * dest_dir_length;
  const std::uint16_t table_sector = static_cast<std::uint16_t>(dest_dir_start + dest_dir_length);
  std::int32_t best_end = table_sector;
  int last_live = -1;
  EntrySource entries;
  entries.attach_directory(dest_dir_fd, dest_dir_start, dest_dir_length, false);
  SourceEntry e;
  noted.valid = false;
  noted.live.clear();
  for (SourceRead read; (read = entries.next(e)) != SourceRead::end;) {
    if (read == SourceRead::failed) {
      show_message_with("An error has occurred while reading %s.\n", dest_dir_path);
      return -1;
    }
    if (entry_type(e.entry) == TYPE_PURGED) continue;
    noted.live.emplace_back(name_hash(e.entry + ENTRY_FILE_NAME), e.index);
    last_live = e.index;
    std::int32_t end = end_sector(e.entry);
    if (end > best_end) best_end = end;  // signed, as the fields were always compared
  }
  int append = last_live + 1;
  if (append >= capacity) {
    show_message("The destination KVR directory file is full!\n");
    return -1;
  }
  entry_index = append;
  dir_sector = static_cast<std::uint16_t>(dest_dir_start + append / ENTRIES_PER_SECTOR);
  dir_sectors_left = static_cast<std::uint16_t>(dest_dir_length - append / ENTRIES_PER_SECTOR);
  next_start = best_end;
  sector_clean = 1;
  noted.valid = true;
  noted.fd = dest_dir_fd;
  noted.epoch = directory_lock_epoch();
  return read_dir_sector(dir_sector);
}

int find_noted_name(const char* name, int fd) {
  if (!noted.valid || noted.fd != fd || noted.epoch != directory_lock_epoch()) return -2;
  const std::uint32_t hash = name_hash(reinterpret_cast<const std::uint8_t*>(name));
  for (const auto& [h, index] : noted.live) {
    if (h != hash) continue;
    std::uint8_t entry[ENTRY_SIZE];
    const long at = static_cast<long>(dest_dir_start) * SECTOR_SIZE + static_cast<long>(index) * ENTRY_SIZE;
    if (dos_seek(fd, at, DOS_SEEK_SET) != at || dos_read(fd, entry, ENTRY_SIZE) != ENTRY_SIZE) return -1;
    if (entry_type(entry) != TYPE_PURGED && std::memcmp(entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) {
      return index + 1;
    }
  }
  return 0;
}

int add_entry(const std::uint8_t* entry) {
  noted.valid = false;
  if (dir_sectors_left == 0) return -1;  // the name table lies beyond the last sector
  std::uint8_t* slot = sector_buffer + (entry_index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
  std::memcpy(slot, entry, ENTRY_SIZE);
  put_be32(slot + ENTRY_START_SECTOR, static_cast<std::uint32_t>(next_start));
  stamp_time(slot + ENTRY_CREATED);
  next_start = static_cast<std::int32_t>(static_cast<std::uint32_t>(next_start) + get_be32(entry + ENTRY_SECTOR_COUNT));
  ++entry_index;
  if (entry_index % ENTRIES_PER_SECTOR != 0) {
    sector_clean = 0;
    return 0;
  }
  sector_clean = 0;
  if (flush_dir_sector() != 0) {
    // The full sector stays pending for flush_dir_sector; no further entry may
    // go into a buffer that still images it.
    dir_sectors_left = 0;
    return -1;
  }
  --dir_sectors_left;
  ++dir_sector;
  if (dir_sectors_left > 0 && dos_read(dest_dir_fd, sector_buffer, SECTOR_SIZE) != SECTOR_SIZE) {
    // The buffer no longer images a sector: nothing more may be added or flushed.
    dir_sectors_left = 0;
    return -1;
  }
  return 0;
}

int flush_dir_sector() {
  if (sector_clean) return 0;
  long offset = static_cast<long>(dir_sector) * SECTOR_SIZE;
  if (dos_seek(dest_dir_fd, offset, DOS_SEEK_SET) != offset) return -1;
  if (dos_write(dest_dir_fd, sector_buffer, SECTOR_SIZE) != SECTOR_SIZE) return -1;
  sector_clean = 1;
  return 0;
}

}  // namespace kvr
