// Test support for the disc layer: the fixture, images built and read back
// byte by byte independently of the program's own image code, and a BIOS disc
// that records every call and can answer chosen calls with a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "volume/bios_disc.h"

namespace voltest {

using Bytes = std::vector<std::uint8_t>;

struct BiosCall {
  char op;  // 'r' read, 'w' write, 'f' format, 'x' reset
  int drive, head, cylinder, sector_id;
  bool own_table;  // vector 0x1E pointed at the program's parameter table
  Bytes fields;    // format: the address fields
};

class RecordingDisc : public kvr::BiosDisc {
 public:
  kvr::BiosDisc* inner = nullptr;
  std::vector<BiosCall> calls;
  // A status to answer instead of the disc, or -1 to pass the call on.
  std::function<int(const BiosCall&)> fault;
  // Runs before each call (a test may give a Ctrl-Break there).
  std::function<void(const BiosCall&)> before;

  void reset(int drive) override;
  int read_sector(int drive, int head, int cylinder, int sector_id, std::uint8_t* buffer) override;
  int write_sector(int drive, int head, int cylinder, int sector_id, const std::uint8_t* buffer) override;
  int format_track(int drive, int head, int cylinder, int sector_count, const std::uint8_t* fields) override;
  int disc_type(int drive) override { return inner->disc_type(drive); }
  void set_media_type(int drive, int type) override { inner->set_media_type(drive, type); }

  int count(char op) const;
  std::vector<BiosCall> of(char op) const;

 private:
  BiosCall note(char op, int drive, int head, int cylinder, int sector_id);
};

class VolumeTest : public kvrtest::KvrTest {
 protected:
  // Puts the recorder between the program and the host disc services.
  void record_bios();
  std::string temp(const std::string& name) const { return images_ / name; }

  RecordingDisc bios;
  kvrtest::TempDir images_;
};

// A sector's contents that tell it apart from every other: its VTD number in
// bytes 0 and 1, then a running pattern.
Bytes sector_pattern(unsigned sector);
inline constexpr int KIND_SECTORS[4] = {0, 1280, 1120, 2464};
// A raw image of a whole disc of the kind, every sector its pattern.
Bytes raw_disc(int kind);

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

// The files in a directory other than the listed ones (temporary leftovers).
using kvrtest::files_in;

}  // namespace voltest
