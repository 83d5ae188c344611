// Fixture of the volume-copy tests: disc images and KVR directories on the
// temporary drives, the copies started as the command line starts them, and
// readers of the records in the results.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/volume_builder.h"

namespace copytest {

using Bytes = std::vector<std::uint8_t>;
using kvrtest::Entry;
using kvrtest::STAMP_1989;
using kvrtest::Volume;

// Sectors of each medium kind, and its sector IDs' first value.
inline constexpr int KIND_SECTORS[4] = {0, 1280, 1120, 2464};

// A sector that tells itself apart from every other: its number in bytes 0-1,
// then a running pattern.
Bytes sector_pattern(unsigned sector);
// n sectors of their patterns, from sector first on.
Bytes pattern_run(unsigned first, unsigned n);

// A whole raw disc of the kind: the volume's bytes, and every other sector its
// pattern.
Bytes raw_disc(int kind, const Volume& volume);
// The same disc as an ImageDisk image; the sectors listed are unreadable.
Bytes imd_disc(int kind, const Bytes& raw, const std::set<int>& bad_sectors = {});

// Records read back from a volume's or a directory file's bytes.
Bytes entry_at(const Bytes& volume, int index, int dir_start = 2);
std::uint16_t type_at(const Bytes& volume, int index, int dir_start = 2);
std::uint32_t start_at(const Bytes& volume, int index, int dir_start = 2);
std::string name_at(const Bytes& volume, int index, int dir_start = 2);  // trailing blanks dropped
// The name record of an entry index in a directory file (up to its first zero).
std::string record_name_at(const Bytes& dir_file, int index, int table_sector);
Bytes sectors_of(const Bytes& image, unsigned first, unsigned count);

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
