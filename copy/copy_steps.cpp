#include "copy/copy_steps.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "copy/copy.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

int files_copied = 0;
DiscTransferCounts copy_disc_transfers;

namespace {

// Geometry of the destination's own label.
std::uint16_t dest_start = 0;
std::uint16_t dest_length = 0;
const char* write_failure_text = "";

// The files closed since the last directory sector was written, in the order
// they were copied: the entries that name them wait in sector_buffer until
// every one of them is durable. A directory sector holds eight entries, so no
// more files than that are ever waiting.
struct WaitingFile {
  char path[COPY_PATH_SIZE];
  int slot;  // the index of its entry, or -1 before the entry is added
};
WaitingFile waiting[ENTRIES_PER_SECTOR];
int waiting_count = 0;

// The files closed since the last directory sector was written, durable or
// not: while that sector is not in the file, no entry there names them.
char unwritten[ENTRIES_PER_SECTOR][COPY_PATH_SIZE];
int unwritten_count = 0;

// The sector naming the unwritten files will never be written: they go.
void drop_unwritten_files() {
  for (int i = 0; i < unwritten_count; ++i) {
    dos_set_attr(unwritten[i], ATTR_READ_WRITE);
    dos_delete(unwritten[i]);
  }
  files_copied -= unwritten_count;
  unwritten_count = 0;
}

void report_dir_write_failure() { show_message_with("An error has occurred while writing %s.\n", dest_dir_path); }

// One directory sector of the destination as it stands now: the image in
// sector_buffer while it holds entries not yet written, else the file's.
bool dest_sector(std::uint16_t sector, std::uint8_t out[SECTOR_SIZE]) {
  if (sector == dir_sector && !sector_clean) {
    std::memcpy(out, sector_buffer, SECTOR_SIZE);
    return true;
  }
  long offset = static_cast<long>(sector) * SECTOR_SIZE;
  return dos_seek(dest_dir_fd, offset, DOS_SEEK_SET) == offset && dos_read(dest_dir_fd, out, SECTOR_SIZE) == SECTOR_SIZE;
}

// A live entry of the destination names the file: by its derived name, or by
// the name its name record gives it. A directory that cannot be read is taken
// to name it, so that nothing is deleted on a guess.
bool named_by_live_entry(const char* name) {
  std::uint8_t sector[SECTOR_SIZE];
  int index = 0;
  for (int k = 0; k < dest_length; ++k) {
    if (!dest_sector(static_cast<std::uint16_t>(dest_start + k), sector)) return true;
    for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot, ++index) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) return false;
      if (type == TYPE_PURGED) continue;
      char used[DOS_NAME_SIZE] = {};
      make_dos_name(entry, used);
      if (strcasecmp(used, name) == 0) return true;
      if (lookup_dos_name(used, dest_dir_fd, index, name_table_sector) == 0 && strcasecmp(used, name) == 0) {
        return true;
      }
    }
  }
  return false;
}

// The waiting files from first on are not durable for certain: their entries
// are taken out of sector_buffer again (each slot as the directory file holds
// it) and the files are deleted. When the sector cannot be read back, none of
// its waiting entries is written.
void drop_waiting_files(int first) {
  std::uint8_t on_disc[SECTOR_SIZE];
  long offset = static_cast<long>(dir_sector) * SECTOR_SIZE;
  bool restored = dos_seek(dest_dir_fd, offset, DOS_SEEK_SET) == offset &&
                  dos_read(dest_dir_fd, on_disc, SECTOR_SIZE) == SECTOR_SIZE;
  if (!restored) {
    first = 0;
    sector_clean = 1;
    dir_sectors_left = 0;  // the buffer no longer images the sector
    // The durable files whose entries wait in the same sector go too.
    unwritten_count -= waiting_count;
    if (unwritten_count < 0) unwritten_count = 0;
    drop_unwritten_files();
  } else {
    unwritten_count -= waiting_count - first;
    if (unwritten_count < 0) unwritten_count = 0;
  }
  for (int i = first; i < waiting_count; ++i) {
    const int slot = waiting[i].slot;
    if (restored && slot >= 0) {
      const int at = (slot % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
      std::memcpy(sector_buffer + at, on_disc + at, ENTRY_SIZE);
      if (slot < entry_index) entry_index = slot;
    }
    dos_set_attr(waiting[i].path, ATTR_READ_WRITE);
    dos_delete(waiting[i].path);
  }
  if (first == 0) sector_clean = 1;  // every slot is as the file holds it
  files_copied -= waiting_count - first;
  waiting_count = 0;
}

// Makes every waiting file durable: false after the message when that fails.
bool commit_waiting_files() {
  if (waiting_count == 0) return true;
  int durable = 0;
  if (dos_commit_closed(&durable) == 0) {
    waiting_count = 0;
    return true;
  }
  if (durable < 0 || durable >= waiting_count) durable = 0;
  show_message_with(write_failure_text, waiting[durable].path);
  drop_waiting_files(durable);
  return false;
}

int space_for(std::int64_t bytes) {
  if (bytes > INT32_MAX) {  // more than any DOS drive holds
    show_message("There is not enough disc space left.\n");
    return 0;
  }
  return check_disc_space(dest_dir, static_cast<std::int32_t>(bytes));
}

}  // namespace

bool join_path(char* out, std::size_t size, const char* dir, const char* name) {
  int length = std::snprintf(out, size, "%s%s", dir, name);
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

int read_disc(int drive, std::uint8_t* buffer, std::uint32_t sector, int count) {
  ++copy_disc_transfers.reads;
  return vtd_rsector(drive, buffer, sector, count);
}

int write_disc(int drive, const std::uint8_t* buffer, std::uint32_t sector, int count) {
  ++copy_disc_transfers.writes;
  return vtd_wsector(drive, buffer, sector, count);
}

bool source_directory_usable(std::uint16_t dir_start, std::uint16_t dir_length) {
  return dir_start != 0 && static_cast<std::uint32_t>(dir_start) + dir_length <= 0xFFFF;
}

void note_dest_geometry(const char* write_failure) {
  dest_start = vol_dir_start;
  dest_length = vol_dir_length;
  write_failure_text = write_failure;
  waiting_count = 0;
  unwritten_count = 0;
}

int create_entry_file(std::uint8_t record[NAME_RECORD_SIZE], std::int64_t bytes, bool denied_is_existing,
                      char path[COPY_PATH_SIZE]) {
  const char* name = reinterpret_cast<const char*>(record);
  if (!join_path(path, COPY_PATH_SIZE, dest_dir, name)) {
    show_message_with("Cannot create file: %s.\n", name);
    return -1;
  }
  int ok = space_for(bytes);
  if (ok == 1) {
    int fd = dos_create(path, DOS_CREATE_EXCLUSIVE, ATTR_READ_WRITE);
    if (fd > 0) return fd;
    // A refused create is a collision only when the name is really taken.
    if (fd == -DOSERR_FILE_EXISTS || (denied_is_existing && fd == -DOSERR_ACCESS_DENIED && dos_exists(path) == 0)) {
      char derived[DOS_NAME_SIZE] = {};
      std::strncpy(derived, name, DOS_NAME_SIZE - 1);
      make_unique_name(record, entry_index);
      if (join_path(path, COPY_PATH_SIZE, dest_dir, name) && !named_by_live_entry(name)) {
        dos_set_attr(path, ATTR_READ_WRITE);
        dos_delete(path);
        fd = dos_create(path, DOS_CREATE_TRUNCATE, ATTR_READ_WRITE);
        if (fd > 0) {
          cursor_to(0, 4, 0);
          if (!quiet_mode) con_printf("File %s already exists. Name changed to %s.\n", derived, name);
          return fd;
        }
      }
    }
  }
  show_message_with("Cannot create file: %s.\n", path[0] != '\0' ? path : name);
  return -1;
}

bool close_entry_file(int fd, const char* path, const std::uint8_t record[NAME_RECORD_SIZE]) {
  // A full list cannot happen (a sector is committed before it fills); the
  // bound is kept all the same.
  // Without its name record the entry would name another file.
  if (waiting_count == ENTRIES_PER_SECTOR || write_name_record(record, dest_dir_fd, entry_index, name_table_sector) != 0 ||
      dos_close_for_commit(fd) != 0) {
    discard_entry_file(fd, path);
    return false;
  }
  WaitingFile& file = waiting[waiting_count++];
  std::snprintf(file.path, sizeof file.path, "%s", path);
  file.slot = -1;
  if (unwritten_count < ENTRIES_PER_SECTOR) std::snprintf(unwritten[unwritten_count++], COPY_PATH_SIZE, "%s", path);
  dos_set_attr(path, ATTR_READ_ONLY);
  return true;
}

void discard_entry_file(int fd, const char* path) {
  dos_close(fd);
  dos_delete(path);
}

bool add_copied_entry(const std::uint8_t* entry) {
  if (waiting_count > 0 && waiting[waiting_count - 1].slot < 0) waiting[waiting_count - 1].slot = entry_index;
  // This entry fills the sector, which add_entry then writes.
  const bool fills_sector = (entry_index + 1) % ENTRIES_PER_SECTOR == 0;
  if (fills_sector && !commit_waiting_files()) return false;
  if (add_entry(entry) == 0) {
    if (sector_clean) unwritten_count = 0;  // the full sector is written
    return true;
  }
  report_dir_write_failure();
  return false;
}

bool close_destination(CopyEnd end) {
  bool written = true;
  if (end == CopyEnd::nothing) {
    // Nothing examined, so nothing copied; should a file wait all the same,
    // no entry names it.
    if (waiting_count > 0) {
      best_effort(dos_commit_closed(nullptr));
      drop_waiting_files(0);
    }
    dos_close(dest_dir_fd);
    if (dest_created) {
      dos_delete(dest_dir_path);
    } else {
      dos_set_attr(dest_dir_path, ATTR_READ_ONLY);
    }
  } else {
    written = commit_waiting_files();
    if (flush_dir_sector() != 0) {
      drop_unwritten_files();
      report_dir_write_failure();
      written = false;
    } else if (dos_commit(dest_dir_fd) != 0) {
      report_dir_write_failure();
      written = false;
    }
    unwritten_count = 0;
    dos_close(dest_dir_fd);
    dos_set_attr(dest_dir_path, ATTR_READ_ONLY);
  }
  dest_dir_fd = 0;
  return written;
}

int read_padded(int fd, std::uint8_t* buffer, unsigned count, bool* ended) {
  unsigned got = 0;
  // Only a read that finds nothing ends the file: a short one is read on from.
  while (!*ended && got < count) {
    int n = dos_read(fd, buffer + got, count - got);
    if (n < 0) return -1;
    if (n == 0) *ended = true;
    got += static_cast<unsigned>(n);
  }
  std::memset(buffer + got, 0xFF, count - got);
  return 0;
}

}  // namespace kvr
