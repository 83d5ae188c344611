// Sector I/O on VTD discs: medium detection and runs of 256-byte sectors read
// and written through the BIOS under the program's own diskette parameter table.
#pragma once

#include <cstdint>

namespace kvr {

inline constexpr int MEDIUM_DRIVES = 15;
inline constexpr int DISKETTE_PARAMETER_BYTES = 11;

// Kind last recorded for each drive number 0-14; every entry starts as 1.
extern std::uint8_t drive_medium[MEDIUM_DRIVES];
extern std::uint8_t diskette_parameters[DISKETTE_PARAMETER_BYTES];

struct DiscAddress {
  int cylinder;
  int head;
  int sector_id;
};
// BIOS address of VTD sector (low 16 bits used) on a medium of the kind.
DiscAddress map_vtd_sector(int kind, std::uint32_t sector);

// count * 256 when all were transferred; 0 for count 0; 0xFF00 + status as a
// signed 16-bit number (status - 256) when nothing was; else the bytes of the
// tracks done before the failing one.
int vtd_rsector(int drive, std::uint8_t* buffer, std::uint32_t sector, int count);
int vtd_wsector(int drive, const std::uint8_t* buffer, std::uint32_t sector, int count);
// 1, 2 or 3; 0 for a disc without a 256-byte sector 1; negative when no trial
// read succeeds. A Ctrl-Break during the detection ends it with DETECTION_BROKEN
// (nothing recorded). Drives outside 0-14 are not served: 0xFF01 (-255), as for
// a transfer on them or of more than 127 sectors.
inline constexpr int DETECTION_BROKEN = -1;
int detect_medium(int drive);
void set_medium(int drive, int kind);
// status * 256, 0 on success.
int format_flex(int drive, int sector_count, int head, int cylinder, const std::uint8_t* fields);

inline constexpr int DISC_CAPACITY_LARGE = 2464;  // medium kind 3
inline constexpr int DISC_CAPACITY_SMALL = 1056;  // kinds 1 and 2
inline constexpr int MEDIUM_SECTORS_DOUBLE = 1280;  // kind 1: 40 x 2 x 16
inline constexpr int MEDIUM_SECTORS_SINGLE = 1120;  // kind 2: 70 x 1 x 16

// Sectors of a disc of the medium kind as this program lays it out (its own
// discs, INITIALIZE, DOS2VTD), and every sector the medium has. Only kind 3
// uses all of its medium.
std::uint32_t disc_capacity(int kind);
std::uint32_t medium_sectors(int kind);
// Sectors of the disc in the drive (its medium detected): those of its
// medium's layout (disc_capacity), or, when the disc ends before that (a raw
// image shorter than a whole disc), the sectors up to the last one it has. A
// sector the disc does not have is one whose read finds no sector; any other
// failed read leaves the sector counted. Only the volume name and the
// directory's place are taken from a label, never a capacity.
std::uint32_t drive_capacity(int drive);
// The same for a disc whose directory and files (purged ones too) end at
// used_end: when they end past the layout's capacity, the disc was laid out
// over its whole medium by another machine, and every sector of the medium
// that the disc has is its own.
std::uint32_t drive_capacity(int drive, std::uint64_t used_end);

// Puts drive_medium and the parameter table back to their start values (tests).
void reset_sector_io();
// Puts the whole disc layer back to its start (tests): the disc images of the
// drives forgotten (with changes not yet written) and served again, the
// image-file faults cleared, sector I/O as above.
void reset_volume();

}  // namespace kvr
