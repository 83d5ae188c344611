// Test support for the disc layer: the fixture, and a BIOS disc that records
// every call and can answer chosen calls with a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/disc_images.h"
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

// The disc images the tests build and read back (support/disc_images.h).
using kvrtest::IMD_COMMENT;
using kvrtest::IMD_HEADER;
using kvrtest::ImdSectorPlan;
using kvrtest::ImdTrackPlan;
using kvrtest::KIND_SECTORS;
using kvrtest::ParsedImd;
using kvrtest::imd_file;
using kvrtest::parse_imd;
using kvrtest::raw_disc;
using kvrtest::sector_pattern;
using kvrtest::vtd_track;
using kvrtest::vtd_tracks;

// The files in a directory other than the listed ones (temporary leftovers).
using kvrtest::files_in;

}  // namespace voltest
