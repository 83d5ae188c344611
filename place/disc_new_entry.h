// The 32 bytes of the entry of a file put (start sector 0): its name, the code
// its type's row gives the entry, its sectors, the creation time, the volume
// flag, and the last four bytes as the type's row lays them out.
#pragma once

#include <cstdint>

namespace kvr {

void build_new_entry(std::uint8_t entry[32], const std::uint8_t* name, int type, std::uint32_t sector_count,
                     int record_size, std::uint32_t impl_value);

}  // namespace kvr
