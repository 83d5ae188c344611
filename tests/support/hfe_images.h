// HFE images (floppy emulators) built and read back by the tests themselves,
// with their own MFM encoder, CRC and sync search, independent of the
// program's: tracks laid out as other machines and tools lay them (other
// gaps, another order, no index mark, a stream that starts part way through a
// sector, a track cut short, damaged fields), and a reader of the sectors a
// file holds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/volume_builder.h"

namespace kvrtest {

struct HfeSectorPlan {
  int cylinder = 0, head = 0, id = 0, size_code = 1;
  Bytes data;  // 128 << size_code bytes
  bool deleted = false;       // a deleted-data mark (0xF8)
  bool bad_id_crc = false;    // the ID field's CRC is wrong
  bool bad_data_crc = false;  // the data field's CRC is wrong
  bool no_data = false;       // an ID with no data field after it
};

struct HfeTrackPlan {
  std::vector<HfeSectorPlan> sectors;
  int gap4a = 80, gap1 = 50, gap2 = 22, gap3 = 54, sync = 12;
  bool index_mark = true;
  // The stream begins this many cells into the laid-out track, the cells
  // before it following at the end: fields cross the index.
  std::size_t rotate_cells = 0;
};

struct HfeCylinderPlan {
  HfeTrackPlan side[2];
  // Stored bytes of each side: 12,500 for a revolution at 250 kbit/s and
  // 300 rpm; fewer cut the track short (what does not fit is lost).
  std::size_t side_bytes = 12500;
};

struct HfePlan {
  std::string signature = "HXCPICFE";
  int sides = 2;
  std::uint8_t encoding = 0x00;
  int bit_rate = 250, rpm = 300;
  std::uint8_t interface_mode = 0x07;
  std::vector<HfeCylinderPlan> cylinders;
  // Bytes put over the header after it is built (offset, value).
  std::map<std::size_t, std::uint8_t> header_patch;
};

// The file: header, track table at block 1, cylinders from block 2 on.
Bytes hfe_file(const HfePlan& plan);
// A raw VTD disc of the kind as an HFE plan, each track's sectors in the
// order given by a step of the format pass (1: in order).
HfePlan hfe_plan(int kind, const Bytes& raw, int step = 1);
Bytes hfe_disc(int kind, const Bytes& raw, int step = 1);
// The stored bytes of one side of a track as planned.
Bytes hfe_track_bytes(const HfeTrackPlan& track, std::size_t side_bytes);

struct ParsedHfe {
  bool ok = false;
  std::string signature;
  int cylinders = 0, sides = 0;
  Bytes header;  // the 512 bytes
  struct Track {
    // Sector IDs in the order the track holds them, and each whole sector's
    // bytes by (cylinder, head, id).
    std::vector<int> order;
    std::map<std::array<int, 3>, Bytes> sectors;
    std::set<std::array<int, 3>> deleted;
    std::size_t block = 0, length = 0;
  };
  std::vector<std::array<Track, 2>> tracks;
  // The sectors of a VTD disc in VTD order (cylinder, head, ID from the
  // lowest); empty when one of them is not whole.
  Bytes vtd_sectors(int first_id) const;
};
ParsedHfe parse_hfe(const Bytes& bytes);

// The byte offsets of a file that a side of a cylinder owns.
bool hfe_side_owns(const ParsedHfe& parsed, int cylinder, int head, std::size_t offset);

}  // namespace kvrtest
