// Geometry of the volume or directory file whose label was loaded last, and the
// working values of the destination directory walk that start from it.
#include <cstring>

#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

int vol_fd = 0;
std::uint16_t vol_dir_start = 0;
std::uint16_t vol_dir_length = 0;
std::uint16_t vol_name_table = 0;

char dest_dir_path[DIR_PATH_SIZE];
int dest_dir_fd = 0;
int dest_created = 0;
std::uint16_t dir_sector = 0;
std::uint16_t dir_sectors_left = 0;
std::uint16_t name_table_sector = 0;
int entry_index = 0;
std::int32_t next_start = 0;
std::uint8_t sector_buffer[256];
int sector_clean = 1;

char entry_path[ENTRY_PATH_SIZE];

int load_volume_geometry(int fd, const std::uint8_t* label) {
  // Only the start and length fields are needed: the first 32 bytes.
  std::uint8_t head[32];
  if (fd != 0) {
    if (dos_seek(fd, 0, DOS_SEEK_SET) != 0) return -1;
    if (dos_read(fd, head, sizeof head) != static_cast<int>(sizeof head)) return -1;
  } else {
    if (label == nullptr) return -1;
    std::memcpy(head, label, sizeof head);
  }
  vol_fd = fd;
  // Only the low 16 bits of the start and the length are used.
  vol_dir_start = static_cast<std::uint16_t>(get_be32(head + LABEL_DIR_START));
  vol_dir_length = static_cast<std::uint16_t>(get_be32(head + LABEL_DIR_LENGTH));
  vol_name_table = static_cast<std::uint16_t>(vol_dir_start + vol_dir_length);
  dir_sector = vol_dir_start;
  dir_sectors_left = vol_dir_length;
  name_table_sector = vol_name_table;
  next_start = vol_name_table;
  return 0;
}

}  // namespace kvr
