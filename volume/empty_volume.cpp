// Writing an empty volume onto a disc or into a new directory file.
#include <cstring>

#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

// Directory sectors for a capacity: 12 below 1024 sectors, two more for every
// further 1024, at most 24.
std::uint32_t directory_length(std::uint32_t capacity) {
  std::uint32_t n = 2 * (capacity / 1024) + 14;
  if (n > 26) n = 26;
  return n - 2;
}

void build_label(int drive, std::uint32_t dir_length, std::uint32_t capacity) {
  std::memset(volume_sector, 0, SECTOR_SIZE);
  put_be16(volume_sector + LABEL_VOLUME_ID, 0x8000);
  // "KVR_" and the drive letter, blank padded.
  std::memcpy(volume_sector + LABEL_VOLUME_NAME, "KVR_  ", LABEL_VOLUME_NAME_LENGTH);
  volume_sector[LABEL_VOLUME_NAME + 4] = static_cast<std::uint8_t>('A' + drive);
  put_be32(volume_sector + LABEL_DIR_START, 2);  // after the label and the zero sector
  put_be16(volume_sector + LABEL_SYSTEM_ID, 0x1000);
  put_be32(volume_sector + LABEL_DIR_LENGTH, dir_length);
  put_be16(volume_sector + LABEL_VERSION, 1);
  put_be32(volume_sector + LABEL_TRACKS_PER_SURFACE, 1);
  put_be32(volume_sector + LABEL_SURFACE_COUNT, 1);
  put_be32(volume_sector + LABEL_SECTORS_PER_TRACK, capacity);
  stamp_time(volume_sector + LABEL_INIT_TIME);
}

// Directory, zero sector, then the label, one sector per write: a disc left
// part way never has the new label over the old disc's directory, and its
// first directory sector already reads as the end. The first failing write
// ends it with its code.
int write_disc_volume(int drive, int medium) {
  std::uint32_t capacity = disc_capacity(medium);
  std::uint32_t dir_length = directory_length(capacity);
  fill_end_entries(volume_sector);
  int result;
  for (std::uint32_t s = 2; s < dir_length + 2; ++s) {
    result = vtd_wsector(drive, volume_sector, s, 1);
    if (result != SECTOR_SIZE) return result;
  }
  std::memset(volume_sector, 0, SECTOR_SIZE);
  result = vtd_wsector(drive, volume_sector, 1, 1);
  if (result != SECTOR_SIZE) return result;
  build_label(drive, dir_length, capacity);
  result = vtd_wsector(drive, volume_sector, 0, 1);
  return result == SECTOR_SIZE ? 0 : result;
}

bool write_file_sector(int handle) { return dos_write(handle, volume_sector, SECTOR_SIZE) == SECTOR_SIZE; }

int write_file_volume(int handle) {
  int drive = drive_of_path(dest_dir);
  if (drive < 0) return -1;
  std::int32_t free_bytes = free_disc_bytes(drive);
  select_disk(start_drive);  // free_disc_bytes leaves the drive it asked selected
  if (free_bytes < 0) return -1;
  std::uint32_t capacity = static_cast<std::uint32_t>(free_bytes) / SECTOR_SIZE;
  std::uint32_t dir_length = directory_length(capacity);
  // The name-table sectors are not available to files; a capacity cannot go
  // below nothing.
  std::uint32_t name_table = dir_length / 2;
  capacity = capacity > name_table ? capacity - name_table : 0;
  build_label(drive, dir_length, capacity);
  if (!write_file_sector(handle)) return -1;
  std::memset(volume_sector, 0, SECTOR_SIZE);
  if (!write_file_sector(handle)) return -1;
  fill_end_entries(volume_sector);
  for (std::uint32_t s = 0; s < dir_length; ++s) {
    if (!write_file_sector(handle)) return -1;
  }
  std::memset(volume_sector, 0, SECTOR_SIZE);
  for (std::uint32_t s = 0; s < name_table; ++s) {
    if (!write_file_sector(handle)) break;  // a short name table is no error
  }
  return 0;
}

}  // namespace

int make_empty_volume(int on_disc, int target, int medium) {
  return on_disc ? write_disc_volume(target, medium) : write_file_volume(target);
}

}  // namespace kvr
