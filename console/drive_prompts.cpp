// Drive classification from the equipment word and the DOS allocation query,
// and the small number parser of the prompts.
#include <cstdint>

#include "console/input.h"
#include "platform/dos.h"

namespace kvr {

namespace {

int query_media(int drive) {
  int sectors_per_cluster = 0, bytes_per_sector = 0, status = 0;
  unsigned clusters = 0;
  int media = read_drive_info(drive, &sectors_per_cluster, &bytes_per_sector, &clusters, &status);
  if (status == 0) media_byte = media & 0xFF;
  return status;
}

}  // namespace

int bios_drive_kind_for(std::uint16_t equipment, int drive) {
  if (drive < 0) return DRIVE_NONE;
  if ((equipment & 1) != 0 && drive <= ((equipment >> 6) & 3)) return DRIVE_FLOPPY;
  return drive >= 2 ? DRIVE_OTHER : DRIVE_NONE;
}

int bios_drive_kind(int drive) { return bios_drive_kind_for(equipment_word(), drive); }

// The allocation query is made for the drive being classified itself.
int drive_kind(int drive) {
  int kind = bios_drive_kind(drive);
  if (kind != DRIVE_OTHER) return kind;
  return (query_media(drive) == 0 && media_byte == 0xF8) ? DRIVE_HARD_DISC : DRIVE_OTHER;
}

int read_media_byte() { return query_media(drive_number); }

// Up to the first digit; a line feed met first, or no digit at all, gives 0.
// The value is 16 bits wide and wraps as it grows.
int parse_number(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != '\0' && !(*p >= '0' && *p <= '9')) {
    if (*p == '\n') return 0;
    ++p;
  }
  unsigned value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFF;
  return static_cast<int>(value);
}

}  // namespace kvr
