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

long dir_file_bytes(std::uint16_t start, std::uint16_t length) {
  return (static_cast<long>(start) + length) * 256 + static_cast<long>(length) * 8 * NAME_RECORD_SIZE;
}

namespace {

bool geometry_fits(std::uint16_t start, std::uint16_t length) {
  if (start == 0 || length == 0) return false;  // over the label, or no slot at all
  // The last name-table sector needs a 16-bit number too.
  long table_sectors = (static_cast<long>(length) + 1) / 2;
  return static_cast<long>(start) + length + table_sectors <= 0x10000;
}

}  // namespace

int check_dir_geometry(int fd, std::uint16_t start, std::uint16_t length) {
  if (!geometry_fits(start, length)) return GEOMETRY_DAMAGED;
  long size = dos_seek(fd, 0, DOS_SEEK_END);
  if (size < 0) return -1;
  return size < dir_file_bytes(start, length) ? GEOMETRY_DAMAGED : 0;
}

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
  return fd != 0 ? check_dir_geometry(fd, vol_dir_start, vol_dir_length) : 0;
}

}  // namespace kvr
