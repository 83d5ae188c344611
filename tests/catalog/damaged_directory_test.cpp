// Directory files whose label or length do not match what the file holds: the
// catalog lists what is there, never loops and never reads past it; verify,
// which may write, refuses them and changes nothing.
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

TEST_F(DamagedDirectory, CatalogListsWhatIsThere) {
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
    SCOPED_TRACE(c.what);
    std::map<std::string, std::vector<std::uint8_t>> files;
    Volume v = ascii_entries(c.entries, files);
    c.damage(v);
    std::string name = "D" + std::to_string(n++);
    std::string dir = make_kvr_directory(name, v, files);
    streams.clear();
    kvr::reset_file_call_counts();

    EXPECT_EQ(command_catalog(name + "\\"), 0);
    std::vector<std::string> lines = out_lines();
    ASSERT_EQ(lines.size(), 3u + static_cast<std::size_t>(c.lines_listed) + (c.end_marker_lines ? 2u : 0u));
    EXPECT_EQ(lines[1], DIRECTORY_HEADER);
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

// Verify could purge or create on any of them: it refuses the label before
// the listing, whatever the answers waiting.
TEST_F(DamagedDirectory, VerifyRefusesALabelWhoseDirectoryDoesNotFit) {
  struct Case {
    const char* what;
    std::function<void(Volume&)> damage;
  };
  const std::vector<Case> cases = {
      {"directory length 0", [](Volume& v) { v.set_dir_length_field(0); }},
      {"file cut inside its directory", [](Volume& v) { v.truncate_bytes(2 * 256 + 2 * 32 + 5); }},
      {"file cut inside its name table", [](Volume& v) { v.truncate_bytes(4 * 256 + 100); }},
      // The name table's 16-bit sector number would wrap round to sector 1.
      {"name table wraps round", [](Volume& v) { v.set_dir_length_field(0xFFFF); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v(2);
    v.set_entry(0, Entry{"F01", kvr::TYPE_ASCII, 3, 1});
    v.set_entry(1, Entry{"F02", kvr::TYPE_BIN, 4, 1});
    c.damage(v);
    std::string name = "LIB" + std::to_string(n++);
    std::string dir = make_kvr_directory(name, v, {{"F02", {}}});
    streams.clear();
    keys.type("PC");

    EXPECT_EQ(command_verify(name + "\\"), -1);
    EXPECT_EQ(streams.err, "The label of " + name + "\\KVRVTD.DIR is damaged. Nothing is changed.\n");
    EXPECT_EQ(streams.out, "");
    EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), v.bytes());
    EXPECT_TRUE(kvrtest::file_exists(dir + "/F02"));
    EXPECT_FALSE(kvrtest::file_exists(dir + "/F01"));
  }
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
