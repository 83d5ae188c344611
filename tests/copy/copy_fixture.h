// Fixture of the volume-copy tests: disc images and KVR directories on the
// temporary drives, the copies started as the command line starts them, and
// readers of the records in the results.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/disc_images.h"
#include "support/harness.h"
#include "support/volume_builder.h"

namespace copytest {

using kvrtest::Bytes;
using kvrtest::Entry;
using kvrtest::STAMP_1989;
using kvrtest::Volume;

// The disc images and the readers of records (support/disc_images.h,
// support/volume_builder.h).
using kvrtest::imd_disc;
using kvrtest::KIND_SECTORS;
using kvrtest::pattern_run;
using kvrtest::raw_disc;
using kvrtest::sector_pattern;
using kvrtest::sectors_of;

// The records of a volume's directory by index (the directory from sector 2
// unless given).
inline Bytes entry_at(const Bytes& volume, int index, int dir_start = 2) {
  return kvrtest::entry_at(volume, dir_start, index);
}
inline std::uint16_t type_at(const Bytes& volume, int index, int dir_start = 2) {
  return kvrtest::type_at(volume, dir_start, index);
}
inline std::uint32_t start_at(const Bytes& volume, int index, int dir_start = 2) {
  return kvrtest::start_at(volume, dir_start, index);
}
inline std::string name_at(const Bytes& volume, int index, int dir_start = 2) {
  return kvrtest::name_in(kvrtest::entry_at(volume, dir_start, index));
}
// The name record of an entry index in a directory file (up to its first zero).
inline std::string record_name_at(const Bytes& dir_file, int index, int table_sector) {
  return kvrtest::record_name(kvrtest::record_at(dir_file, table_sector, index));
}

class CopyTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // C:\<name> holding KVRVTD.DIR and the given DOS files, all read-only as at rest.
  std::string make_kvr_directory(const std::string& name, const Volume& volume,
                                 const std::map<std::string, Bytes>& files = {});
  // An image file outside the drives, put in drive A:.
  std::string insert_disc(const Bytes& image, const std::string& name = "disc.img");

  // The copies as their commands start them (after the argument checks).
  int disc_to_dir(const std::string& dest, bool quiet = false);
  int dir_to_dir(const std::string& src, const std::string& dest);
  int dir_to_disc(const std::string& src);

  Bytes file(const std::string& relative) const { return kvrtest::read_file(host(relative)); }
  std::vector<std::string> out_lines() const;
  std::string temp(const std::string& name) const { return images_ / name; }

  kvrtest::TempDir images_;
};

}  // namespace copytest
