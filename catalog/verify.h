// Verify: every live entry of a directory file against its DOS file, with repair
// on the spot.
#pragma once

#include <cstdint>

namespace kvr {

extern int verify_sector_number;

int verify_listing(int dir_fd);
int verify_sector(int dir_fd, int sector, int* lines, int name_table);
int resolve_problem(std::uint8_t* entry, int status, std::uint16_t type, std::int32_t sector_count,
                    int record_size, std::int32_t file_size);

}  // namespace kvr
