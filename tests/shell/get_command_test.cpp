// GET as a user runs it: the files it writes, byte for byte the same as
// VTD2DOS followed by CHECKOUT of each file, from a disc and from a KVR
// directory; the source untouched; no existing file ever overwritten.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::files_in;
using kvrtest::read_file;
using kvrtest::run_kvrutil;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The list from files() drives these tests: make_disc lays it out on an image, and the results of
// GET are compared with those of VTD2DOS and CHECKOUT or with bytes taken from the same list.
// make_disc has to run first, because it fills env_, which run() passes to the program as drive
// A:. Each file's data is rounded up to whole 256-byte sectors, so 16 bytes become 256 and an
// exact multiple stays as it is. Snapshots of the image and of the KVR directory, taken before GET
// and compared afterwards, show that the source was not changed.
Bytes padded_sectors(Bytes data, std::uint8_t pad) {
  data.resize((data.size() + 255) / 256 * 256, pad);
  return data;
}

// The first byte equals the seed and each next one is 7 higher, modulo 256. Seed 3 gives 3, 10, 17
// and so on, so files with different seeds never hold the same bytes.
Bytes patterned(int sectors, int seed) {
  Bytes b(static_cast<std::size_t>(sectors) * 256);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
  return b;
}

class GetCommand : public CatalogTest {
 protected:
  struct File {
    std::string name;
    std::uint16_t type;
    Bytes data;  // whole sectors
  };

  // One file of every type: ASCII records, a TEXT stream, the others patterned.
  std::vector<File> files() {
    // Each record is a two-byte length, high byte first, and its text, padded to an even size: 5
    // and Hello with one zero, then an empty record, then 2 and ab. The length 0xFFFF ends the
    // file.
    Bytes ascii = {0x00, 0x05, 'H', 'e', 'l', 'l', 'o', 0x00, 0x00, 0x00, 0x00, 0x02, 'a', 'b', 0xFF, 0xFF};
    // The first 1024 bytes come before the text and do not appear in the output.
    Bytes text(1024, 0x00);
    // 0x0D ends a line, and 0x10 announces a run of spaces whose count is the next byte less 0x20,
    // so 0x25 gives five. The zero byte is dropped.
    for (std::uint8_t c : Bytes{'A', 'B', 0x0D, 0x10, 0x25, 'X', 0x0D, 0x00, 'Y', 0x0D}) text.push_back(c);
    // Tests pick entries by position, 2 for PLOT, 5 for BOOT and 9 for ODD, so new files belong at
    // the end. The type of ODD is none of the named ones.
    return {
        {"LETTER", kvr::TYPE_ASCII, padded_sectors(ascii, 0xFF)},
        {"Notes", kvr::TYPE_TEXT, padded_sectors(text, 0xFF)},
        {"PLOT", kvr::TYPE_PROG, patterned(2, 1)},
        {"ABCDEFGHIJ", kvr::TYPE_BIN, patterned(1, 2)},
        {"TABLE", kvr::TYPE_BDAT, patterned(3, 3)},
        {"BOOT", kvr::TYPE_SYSTM, patterned(1, 4)},
        {"UNIX", kvr::TYPE_OMRA, patterned(1, 5)},
        {"VALUES", kvr::TYPE_DATA, patterned(1, 6)},
        {"MACHINE", kvr::TYPE_CODE, patterned(1, 7)},
        {"ODD", 0x1234, patterned(1, 8)},
    };
  }

  // The disc image in A: holding the files, one purged entry among them.
  std::string make_disc() {
    Volume v(14, "KVR_A ");
    std::uint32_t start = 16;
    int slot = 0;
    for (const File& f : files()) {
      const auto count = static_cast<std::uint32_t>(f.data.size() / 256);
      // The files lie back to back: LETTER takes sector 16, Notes its five sectors 17 to 21, and
      // PLOT starts at 22.
      v.set_entry(slot++, Entry{f.name, f.type, start, count});
      // After the third file slot is 3, so the purged entry takes slot 3 and the next file slot 4.
      // This puts it between live entries, where a listing that stopped at it would lose the rest.
      if (slot == 3) v.set_entry(slot++, Entry{"PURGED", kvr::TYPE_PURGED, 200, 1});
      for (std::uint32_t s = 0; s < count; ++s) {
        v.set_sector(static_cast<int>(start + s),
                     Bytes(f.data.begin() + static_cast<long>(s) * 256, f.data.begin() + static_cast<long>(s + 1) * 256));
      }
      start += count;
    }
    v.resize_sectors(720);
    std::string image = host("disc.img");
    kvrtest::write_file(image, v.bytes());
    env_ = {{"KVRUTIL_A", image}};
    return image;
  }

  kvrtest::RunResult run(const std::vector<std::string>& args) { return run_kvrutil(args, c_drive_.path(), env_); }

  // Every file of a host directory with its bytes.
  std::map<std::string, Bytes> contents(const std::string& dir) {
    // The map is ordered by name, so two directories compare equal whatever order their files are
    // listed in.
    std::map<std::string, Bytes> all;
    for (const std::string& name : files_in(dir)) all[name] = read_file(dir + "/" + name);
    return all;
  }

  // VTD2DOS of the disc into a fresh directory, then CHECKOUT of every file
  // into out with the switches given.
  std::map<std::string, Bytes> checked_out(const std::string& kvr_dir, const std::string& out,
                                           const std::string& switches) {
    kvrtest::make_directory(host(kvr_dir));
    // A function that returns a value cannot use the ASSERT macros, so a failed step is recorded
    // and the work goes on.
    EXPECT_EQ(run({"VTD2DOS", "A:", kvr_dir, "/Q"}).exit_code, 0);
    kvrtest::make_directory(host(out));
    for (const File& f : files()) {
      kvrtest::RunResult r = run({"CHECKOUT", kvr_dir, f.name, out, switches, "/Q"});
      EXPECT_EQ(r.exit_code, 0) << f.name << r.err;
    }
    return contents(host(out));
  }

  std::map<std::string, std::string> env_;
};

TEST_F(GetCommand, SameFilesAsVtd2dosAndCheckout) {
  const std::string image = make_disc();
  const Bytes disc_before = read_file(image);

  kvrtest::make_directory(host("RAW"));
  kvrtest::RunResult raw = run({"GET", "A:", "*", "RAW"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_NE(raw.out.find("PLOT -> RAW\\PLOTP\n"), std::string::npos);
  // The purged entry is neither copied nor counted.
  EXPECT_NE(raw.out.find("Number of files copied is 10.\n"), std::string::npos);
  // GET without a text switch is matched with CHECKOUT /N, and GET /T further down with /S.
  const std::map<std::string, Bytes> unchanged = checked_out("KVR1", "OUT1", "/N");
  EXPECT_EQ(contents(host("RAW")), unchanged);
  // Ten different names also show that no two files ended up under the same host name.
  EXPECT_EQ(unchanged.size(), 10u);

  kvrtest::make_directory(host("TEXT"));
  kvrtest::RunResult text = run({"GET", "a:", "*", "TEXT", "/T", "/Q"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "");
  const std::map<std::string, Bytes> converted = checked_out("KVR2", "OUT2", "/S");
  EXPECT_EQ(contents(host("TEXT")), converted);
  // Fixed bytes are checked as well, because the two ways could agree on the same wrong
  // conversion. The empty record becomes a bare line end.
  EXPECT_EQ(converted.at("LETTER.TXT"), (Bytes{'H', 'e', 'l', 'l', 'o', 13, 10, 13, 10, 'a', 'b', 13, 10}));

  // The same from the KVR directory VTD2DOS made, which stays as it was.
  kvrtest::make_directory(host("KVR3"));
  ASSERT_EQ(run({"VTD2DOS", "A:", "KVR3", "/Q"}).exit_code, 0);
  // The snapshot is taken after VTD2DOS has filled the directory and before GET reads it.
  const std::map<std::string, Bytes> kvr_before = contents(host("KVR3"));
  kvrtest::make_directory(host("FROMDIR"));
  ASSERT_EQ(run({"GET", "KVR3", "*", "FROMDIR", "/Q"}).exit_code, 0);
  EXPECT_EQ(contents(host("FROMDIR")), unchanged);
  kvrtest::make_directory(host("FROMDIRT"));
  ASSERT_EQ(run({"GET", "KVR3", "*", "FROMDIRT", "-t", "-q"}).exit_code, 0);
  EXPECT_EQ(contents(host("FROMDIRT")), converted);
  EXPECT_EQ(contents(host("KVR3")), kvr_before);
  EXPECT_EQ(read_file(image), disc_before);
}

TEST_F(GetCommand, LineFeedText) {
  make_disc();
  kvrtest::make_directory(host("LF"));
  ASSERT_EQ(run({"GET", "A:", "?ETTER", "LF", "/L", "/Q"}).exit_code, 0);
  ASSERT_EQ(run({"GET", "A:", "Notes", "LF", "/L", "/Q"}).exit_code, 0);
  // Both text types get the extension TXT, and the mixed-case Notes becomes upper case.
  EXPECT_EQ(files_in(host("LF")), (std::vector<std::string>{"LETTER.TXT", "NOTES.TXT"}));
  EXPECT_EQ(read_file(host("LF/LETTER.TXT")), (Bytes{'H', 'e', 'l', 'l', 'o', 10, 10, 'a', 'b', 10}));
  // The 0xFF bytes that fill the TEXT file's last sector are text, as for check out.
  Bytes notes{'A', 'B', 10, ' ', ' ', ' ', ' ', ' ', 'X', 10, 'Y', 10};
  // The data was 1034 bytes before padding to 1280, so 246 fill bytes follow the converted text.
  notes.resize(notes.size() + 1280 - 1034, 0xFF);
  EXPECT_EQ(read_file(host("LF/NOTES.TXT")), notes);
}

TEST_F(GetCommand, NeverOverwritesAFile) {
  make_disc();
  kvrtest::make_directory(host("OUT"));
  kvrtest::write_file(host("OUT/PLOTP"), std::string("mine"));
  // These are the names that adding one more S at a time leads through, up to the full 8 + 3
  // characters, so BOOT finds each of them in use.
  const std::vector<std::string> taken = {"BOOT",       "BOOTS",       "BOOTSS",      "BOOTSSS",
                                          "BOOTSSSS",   "BOOTSSSS.S",  "BOOTSSSS.SS", "BOOTSSSS.SSS"};
  // Each file holds its own name, so the later check can tell if any was replaced.
  for (const std::string& name : taken) kvrtest::write_file(host("OUT/") + name, name);
  // BOOTSSSS.SSS is as long as DOS names go: letters count up in the last
  // places of the 8-character part.
  kvrtest::RunResult r = run({"GET", "A:", "*O*", "OUT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With no room for another S, the last letter of the first part goes from S to T.
  EXPECT_EQ(read_file(host("OUT/BOOTSSST.SSS")), files()[5].data);
  EXPECT_EQ(read_file(host("OUT/PLOTP")), (Bytes{'m', 'i', 'n', 'e'}));
  // PLOTP is taken, so the type letter is added once more.
  EXPECT_EQ(read_file(host("OUT/PLOTPP")), files()[2].data);
  for (const std::string& name : taken) EXPECT_EQ(read_file(host("OUT/") + name), Bytes(name.begin(), name.end()));
  EXPECT_EQ(read_file(host("OUT/ODDX")), files()[9].data);
  // The three are PLOT, BOOT and ODD. Notes has only a small o, and the pattern respects case.
  EXPECT_NE(r.out.find("Number of files copied is 3.\n"), std::string::npos);
}

// A file whose DOS file is gone is named in the message, and the others are
// copied all the same.
TEST_F(GetCommand, AMissingDosFileIsNamed) {
  make_disc();
  kvrtest::make_directory(host("KVR4"));
  ASSERT_EQ(run({"VTD2DOS", "A:", "KVR4", "/Q"}).exit_code, 0);
  std::vector<std::string> names = files_in(host("KVR4"));
  names.erase(std::remove(names.begin(), names.end(), "KVRVTD.DIR"), names.end());
  ASSERT_GE(names.size(), 2u);
  const std::string gone = names.front();
  fs::remove(host("KVR4/" + gone));
  kvrtest::make_directory(host("OUT4"));
  kvrtest::RunResult r = run({"GET", "KVR4", "*", "OUT4", "/Q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Cannot access \"KVR4\\" + gone + "\"."), std::string::npos) << r.err;
  EXPECT_EQ(files_in(host("OUT4")).size(), names.size() - 1);
}

TEST_F(GetCommand, Failures) {
  make_disc();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"GET", "A:"}, "Missing parameter!\n"},
      {{"GET", "A:", "*", "NOWHERE"}, "Invalid destination directory!\n"},
      {{"GET", "A:", "*", "/T", "/L"}, "Invalid parameter value!\n"},
      {{"GET", "A:", "*", "/A"}, "Invalid parameter value!\n"},
      {{"GET", "A:", "Z*"}, "No file matches Z*.\n"},
      {{"GET", "A:", "letter"}, "No file matches letter.\n"},
      {{"GET", "A:", "PURGED"}, "No file matches PURGED.\n"},
      {{"GET", "NOWHERE", "*"}, "Cannot open file NOWHERE\\KVRVTD.DIR.\n"},
  };
  for (const auto& c : cases) {
    kvrtest::RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, std::string(c.message).size()), c.message) << c.args.back();
  }
  EXPECT_EQ(files_in(c_drive_.path()), std::vector<std::string>{"disc.img"});
}

}  // namespace
}  // namespace cattest
