// Directory files whose label or length do not match what the file holds: the
// catalog and verify end cleanly, never loop and never read or write past what
// is there.
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_fixture.h"
#include "platform/host.h"
#include "core/state.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::read_file;

const std::string DIRECTORY_HEADER =
    "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS  Dos file name    DATE     TIME";
const std::string VERIFY_HEADER = "FILE NAME PRO TYPE    Dos file name    Verify Status               ";

class DamagedDirectory : public CatalogTest {};

// A directory of two sectors with n live ASCII entries F01, F02, ..., each
// with its one-sector file.
Volume ascii_entries(int n, std::map<std::string, std::vector<std::uint8_t>>& files) {
  Volume v(2);
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d", i + 1);
    v.set_entry(i, Entry{name, kvr::TYPE_ASCII, static_cast<std::uint32_t>(3 + i), 1});
    files[name] = sectors(1);
  }
  return v;
}

TEST_F(DamagedDirectory, ListingsEndCleanly) {
  struct Case {
    const char* what;
    int entries;
    std::function<void(Volume&)> damage;
    int lines_listed;
    bool end_marker_lines;
  };
  const std::vector<Case> cases = {
      {"directory length 0", 8, [](Volume& v) { v.set_dir_length_field(0); }, 0, false},
      {"file cut inside its directory", 12, [](Volume& v) { v.truncate_bytes(3 * 256 + 2 * 32 + 10); }, 10, true},
      {"huge directory length",
       16,
       [](Volume& v) {
         v.set_dir_length_field(0xFFFF);
         v.truncate_bytes(4 * 256);
       },
       16, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (int verify = 0; verify <= 1; ++verify) {
      SCOPED_TRACE(std::string(c.what) + (verify ? ", verify" : ", catalog"));
      std::map<std::string, std::vector<std::uint8_t>> files;
      Volume v = ascii_entries(c.entries, files);
      c.damage(v);
      std::string name = "D" + std::to_string(n++);
      std::string dir = make_kvr_directory(name, v, files);
      streams.clear();
      kvr::reset_file_call_counts();

      EXPECT_EQ(verify ? command_verify(name + "\\") : command_catalog(name + "\\"), 0);
      std::vector<std::string> lines = out_lines();
      ASSERT_EQ(lines.size(), 3u + static_cast<std::size_t>(c.lines_listed) + (c.end_marker_lines ? 2u : 0u));
      EXPECT_EQ(lines[1], verify ? VERIFY_HEADER : DIRECTORY_HEADER);
      if (c.lines_listed > 0) {
        EXPECT_EQ(lines[3].substr(0, 3), "F01");
        char last[8];
        std::snprintf(last, sizeof last, "F%02d", c.lines_listed);
        EXPECT_EQ(lines[2 + static_cast<std::size_t>(c.lines_listed)].substr(0, 3), last);
      }
      EXPECT_EQ(streams.err, "");
      EXPECT_LT(kvr::file_call_count(kvr::FileCall::read), 3 + 2 * 16 + 4);
      EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), v.bytes());
    }
  }
}

TEST_F(DamagedDirectory, PurgeInACutFileWritesOnlyWhatWasThere) {
  Volume v(2);
  v.set_entry(0, Entry{"F01", kvr::TYPE_ASCII, 3, 1});
  v.set_entry(1, Entry{"F02", kvr::TYPE_BIN, 4, 1});
  v.truncate_bytes(2 * 256 + 2 * 32 + 5);
  std::string dir = make_kvr_directory("LIB", v, {{"F01", sectors(1)}, {"F02", {}}});
  keys.type("P");

  EXPECT_EQ(command_verify("LIB\\"), 0);
  std::vector<std::uint8_t> expected = v.bytes();
  expected[2 * 256 + 32 + 10] = 0;  // F02's type: purged
  expected[2 * 256 + 32 + 11] = 0;
  EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), expected);
  EXPECT_FALSE(kvrtest::file_exists(dir + "/F02"));
  EXPECT_TRUE(kvrtest::is_read_only(dir + "/KVRVTD.DIR"));
}

// With a directory length of 0xFFFF the name table's 16-bit sector number
// wraps round to sector 1, so the record of entry 16 would lie over entry 0.
TEST_F(DamagedDirectory, PurgeWithAWrappedNameTableLeavesTheOtherEntries) {
  Volume v(2);
  v.set_entry(0, Entry{"F01", kvr::TYPE_ASCII, 3, 1});
  for (int i = 1; i < 16; ++i) v.set_entry(i, Entry{"", kvr::TYPE_PURGED, 4, 0});
  v.set_sector(4, Entry{"F17", kvr::TYPE_BIN, 4, 1}.bytes());  // slot 0 of sector 4: entry 16
  v.set_dir_length_field(0xFFFF);
  std::string dir = make_kvr_directory("LIB", v, {{"F01", sectors(1)}, {"F17", {}}});
  keys.type("P");

  EXPECT_EQ(command_verify("LIB\\"), 0);
  EXPECT_NE(streams.out.find("F01           ASCII   F01               < OK >"), std::string::npos);
  std::vector<std::uint8_t> expected = v.bytes();
  expected[4 * 256 + 10] = 0;  // F17's type: purged
  expected[4 * 256 + 11] = 0;
  EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), expected);
  EXPECT_FALSE(kvrtest::file_exists(dir + "/F17"));
}

TEST_F(DamagedDirectory, UnreadableDirectorySector) {
  for (int verify = 0; verify <= 1; ++verify) {
    SCOPED_TRACE(verify ? "verify" : "catalog");
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::string name = verify ? "V" : "C";
    make_kvr_directory(name, ascii_entries(3, files), files);
    streams.clear();
    // The geometry, the label, then the first directory sector.
    kvr::inject_file_fault({kvr::FileCall::read, 3, kvr::FileFault::fail});

    EXPECT_EQ(verify ? command_verify(name + "\\") : command_catalog(name + "\\"), -1);
    EXPECT_EQ(streams.err, "A read error has occurred.\n");
    EXPECT_EQ(out_lines().size(), 3u);
    kvr::clear_file_faults();
  }
}

}  // namespace
}  // namespace cattest
