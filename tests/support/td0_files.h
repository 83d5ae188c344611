// Teledisk images written by the tests themselves, independently of the
// program's reader: every way the format stores a sector (as it is, as a
// repeated pair of bytes, in runs), the packed stream of the advanced
// compression, a comment, and check values and flags set as a test asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/volume_builder.h"

namespace kvrtest {

enum class Td0Coding { raw, pattern, runs };

struct Td0SectorPlan {
  std::uint8_t cylinder = 0, head = 0, id = 0, size_code = 1;
  std::uint8_t flags = 0;  // 0x02 data error, 0x04 deleted, 0x10/0x20 no data, 0x40 invented
  Td0Coding coding = Td0Coding::runs;  // pattern: the data must repeat its first two bytes
  Bytes data;                          // 128 << size_code bytes (none with flags 0x30)
  bool bad_crc = false;                // the stored check value is off by one
};
struct Td0TrackPlan {
  std::uint8_t cylinder = 0, head = 0;
  std::vector<Td0SectorPlan> sectors;
  bool bad_crc = false;
};
struct Td0Options {
  bool advanced = false;   // "td": all after the header packed
  std::string comment;     // lines split by '\n'; empty: no comment block
  bool bad_header_crc = false;
  std::uint8_t rate = 0;   // data-rate byte
  int* symbols = nullptr;  // set to the number of codes the packed stream holds
};

Bytes td0_file(const std::vector<Td0TrackPlan>& tracks, const Td0Options& options = {});
// The check value of the format.
std::uint16_t td0_check(const Bytes& bytes, std::uint16_t crc = 0);

// A raw disc image of the kind (1, 2, 3: see disc_images.h) as Teledisk
// tracks, sector IDs as the kind numbers them, codings taken in turn.
std::vector<Td0TrackPlan> td0_tracks_of_raw(int kind, const Bytes& raw);

}  // namespace kvrtest
