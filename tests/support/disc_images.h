// Disc images built and read back byte by byte for the tests and benchmarks,
// independently of the program's own image code: raw images of whole VTD
// discs whose every sector tells itself apart, and ImageDisk images track by
// track, with a reader of what an ImageDisk file holds.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/volume_builder.h"

namespace kvrtest {

// Sectors of each medium kind (1: 40 cylinders of two sides, 2: 70 of one,
// 3: 77 of two with sector IDs from 1).
inline constexpr int KIND_SECTORS[4] = {0, 1280, 1120, 2464};

// A sector's contents that tell it apart from every other: its VTD number in
// bytes 0 and 1, then a running pattern.
Bytes sector_pattern(unsigned sector);
// n sectors of their patterns, from sector first on.
Bytes pattern_run(unsigned first, unsigned n);
// A raw image of a whole disc of the kind, every sector its pattern.
Bytes raw_disc(int kind);
// The same with the volume's label, zero sector and directory in front (a disc
// has no name table).
Bytes raw_disc(int kind, const Volume& volume);

// ImageDisk images written and read by the tests themselves.
struct ImdSectorPlan {
  std::uint8_t id;
  std::uint8_t type = 1;  // data record type
  Bytes data;             // the sector's bytes, or the one byte of a compressed record
  std::uint16_t size = 256;
};
struct ImdTrackPlan {
  std::uint8_t mode = 5;
  std::uint8_t cylinder = 0, head = 0;
  std::vector<ImdSectorPlan> sectors;
  Bytes cylinder_map, head_map;  // empty: not stored
  bool size_table = false;       // sizes stored per sector (size code 0xFF)
};
inline const std::string IMD_HEADER = "IMD 1.18: 29/06/2013  9:30:22\r\n";
inline const std::string IMD_COMMENT = "Test disc\r\nsecond line";
Bytes imd_file(const std::vector<ImdTrackPlan>& tracks, const std::string& header = IMD_HEADER,
               const std::string& comment = IMD_COMMENT);
// A track of 256-byte full-data sectors of a VTD disc of the kind (IDs in the
// order given, or 0/1 upwards), each sector its pattern.
ImdTrackPlan vtd_track(int kind, int cylinder, int head, std::vector<int> ids = {});
// A whole VTD disc of the kind as ImageDisk tracks.
std::vector<ImdTrackPlan> vtd_tracks(int kind);

struct ParsedImd {
  std::string prefix;  // header line, comment and the 0x1A
  struct Track {
    int mode, cylinder, head;
    std::vector<int> ids, cylinders, heads, sizes, types;
    std::vector<Bytes> data;  // each sector's bytes (compressed records expanded)
  };
  std::vector<Track> tracks;
  bool ok = false;
  const Track* find(int cylinder, int head) const;
};
ParsedImd parse_imd(const Bytes& bytes);

// A raw disc of the kind as an ImageDisk image (16 full sectors a track,
// under the comment "Copy test disc"); the sectors listed are unreadable:
// records of the type given (0: no data; 5: the data with a data error).
Bytes imd_disc(int kind, const Bytes& raw, const std::set<int>& bad_sectors = {}, std::uint8_t bad_type = 0);

// The same with the sectors of each track in the order an interleave step
// lays them out (step 1: in ID order; 2: 0 8 1 9 ...), as formatters put them;
// only the first tracks when given (an image of the tracks that were used).
Bytes imd_disc_interleaved(int kind, const Bytes& raw, int step, int tracks = 0);
// The VTD sectors of the kind an ImageDisk image holds, sector n at n * 256
// (KIND_SECTORS of them; a sector the image lacks or holds no data for is
// zeros, and missing lists it when given).
Bytes imd_sectors(int kind, const Bytes& imd, std::set<int>* missing = nullptr);

}  // namespace kvrtest
