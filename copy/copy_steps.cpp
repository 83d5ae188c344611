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

// The files copied whose entries wait in sector_buffer: when that sector
// cannot be written they are named by nothing, and go again.
char pending_files[ENTRIES_PER_SECTOR][COPY_PATH_SIZE];
int pending_count = 0;

void remove_pending_files() {
  for (int i = 0; i < pending_count; ++i) {
    dos_set_attr(pending_files[i], ATTR_READ_WRITE);
    dos_delete(pending_files[i]);
  }
  pending_count = 0;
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

void note_dest_geometry() {
  dest_start = vol_dir_start;
  dest_length = vol_dir_length;
  pending_count = 0;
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

int commit_entry_file(int fd) { return dos_commit(fd) == 0 ? 0 : -1; }

bool close_entry_file(int fd, const char* path, const std::uint8_t record[NAME_RECORD_SIZE]) {
  const bool closed = dos_close(fd) == 0;
  dos_set_attr(path, ATTR_READ_ONLY);
  if (closed && write_name_record(record, dest_dir_fd, entry_index, name_table_sector) == 0) {
    if (pending_count < ENTRIES_PER_SECTOR) std::snprintf(pending_files[pending_count++], COPY_PATH_SIZE, "%s", path);
    return true;
  }
  // Without its name record the entry would name another file: the new file
  // goes again and the copy stops.
  report_dir_write_failure();
  dos_set_attr(path, ATTR_READ_WRITE);
  dos_delete(path);
  return false;
}

void discard_entry_file(int fd, const char* path) {
  dos_close(fd);
  dos_delete(path);
}

bool add_copied_entry(const std::uint8_t* entry) {
  if (add_entry(entry) == 0) {
    if (sector_clean) pending_count = 0;  // the full sector is written
    return true;
  }
  report_dir_write_failure();
  return false;
}

bool close_destination(CopyEnd end) {
  bool written = true;
  if (end == CopyEnd::nothing) {
    dos_close(dest_dir_fd);
    if (dest_created) {
      dos_delete(dest_dir_path);
    } else {
      dos_set_attr(dest_dir_path, ATTR_READ_ONLY);
    }
  } else {
    if (flush_dir_sector() != 0) {
      remove_pending_files();
      report_dir_write_failure();
      written = false;
    } else if (dos_commit(dest_dir_fd) != 0) {
      report_dir_write_failure();
      written = false;
    }
    pending_count = 0;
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
