// Verify: every live entry of a directory file against its DOS file, with repair
// on the spot.
#pragma once

#include <cstdint>

namespace kvr {

extern int verify_sector_number;

// 0 when the listing ran to its end or was ended with ESC; -1 after a read
// error, or at the end when a repair could not be made.
int verify_listing(int dir_fd);
// 1 to stop, 0 for the next sector, -1 after a read error.
int verify_sector(int dir_fd, int sector, int* lines, int name_table);
// 0, or -1 after the message of a repair that could not be made.
int resolve_problem(std::uint8_t* entry, int status, std::uint16_t type, std::int32_t sector_count,
                    int record_size, std::int32_t file_size);

}  // namespace kvr
