// Pack: the packed directory file, the names of the files it keeps, the backup,
// and a pack that fails leaving everything as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "dir_fixture.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/pack.h"
#include "kvrdir/pack_journal.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/host_calls.h"
#include "core/state.h"
#include "support/harness.h"
#include "volume/records.h"

namespace {

using kvrdirtest::Bytes;
using kvrdirtest::DirFile;
using kvrdirtest::Entry;
using kvrdirtest::name_record;
using kvrdirtest::NameRecord;

constexpr std::uint16_t PROG = 0xE950;
constexpr std::uint16_t BDAT = 0xE961;
// The pack leaves out an entry of this type and closes its slot, so the entries behind it move up
// one index and their start sectors move down by its length.
constexpr std::uint16_t PURGED = 0;
// Marks a slot behind the last entry. A directory filled to its last slot has none, so the slot
// count has to end a scan as well.
constexpr std::uint16_t END = 0xFFFF;

// Fixture for packing in command line mode. A test describes a directory in a DirFile,
// make_directory() writes it with its stored files, kvr::pack_directory() works on kvr::src_dir,
// and packed(), content() and exists() look at what is on the disc afterwards. A test that packs
// several directories gives each its own subdirectory, so that no file of one case can turn up in
// the next.
class PackTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    enter_cmd_mode();
    // With sub_ still empty, path() and src_dir both mean the root of C: until use_subdirectory()
    // moves them together.
    std::strcpy(kvr::src_dir, "C:\\");
  }
  // Packs C:\<name>\ from now on (cases of a table each get their own).
  void use_subdirectory(const std::string& name) {
    // sub_ holds the host form with a slash, src_dir the DOS form with a backslash. Both must name
    // the same place, or a test would inspect another directory than the one packed. For "G0" they
    // become "G0/" and "C:\G0\".
    kvrtest::make_directory(host(name));
    sub_ = name + "/";
    std::snprintf(kvr::src_dir, kvr::SRC_DIR_SIZE, "C:\\%s\\", name.c_str());
  }
  // Follows sub_ and not src_dir: a test that sets src_dir by hand still gets paths in the
  // directory of sub_.
  std::string path(const std::string& name) const { return host(sub_ + name); }
  // The directory file and a read-only DOS file for each name given.
  void make_directory(const DirFile& dir, const std::vector<std::string>& files) {
    // Kept so that tests can compare the backup, or the directory file after a failed pack, with
    // the unpacked file byte for byte.
    old_bytes_ = dir.bytes();
    kvrtest::write_file(path("KVRVTD.DIR"), old_bytes_);
    // The pack has to replace a read-only file and leave the new one read-only too, which several
    // tests check.
    kvrtest::make_read_only(path("KVRVTD.DIR"));
    for (const std::string& name : files) make_file(name);
  }
  void make_file(const std::string& name) {
    // The data holds the name the file was made under. After a rename it still tells which file
    // this was, so a test can distinguish a renamed file from another one that already had the
    // name.
    kvrtest::write_file(path(name), "data of " + name);
    kvrtest::make_read_only(path(name));
  }
  std::string content(const std::string& name) {
    Bytes bytes = kvrtest::read_file(path(name));
    return std::string(bytes.begin(), bytes.end());
  }
  Bytes packed() { return kvrtest::read_file(path("KVRVTD.DIR")); }
  bool exists(const std::string& name) { return kvrtest::file_exists(path(name)); }
  Bytes old_bytes_;
  std::string sub_;
};

// Start sectors are counted again from the first sector behind the directory, 3 + 12 = 15. P keeps
// 15, R follows its 3 sectors at 18, and T follows R's 5 sectors at 23. The sectors of Q and S are
// closed up.
TEST_F(PackTest, DropsPurgedEntriesAndRenumbersStartSectors) {
  DirFile dir;
  dir.dir_start = 3;  // sectors 1 and 2 are copied as they are
  dir.entries = {{"P", PROG, 15, 3}, {"Q", PURGED, 18, 4}, {"R", BDAT, 22, 5}, {"S", PURGED, 27, 1}, {"T", PROG, 28, 2}};
  make_directory(dir, {"P", "R", "T"});

  ASSERT_EQ(kvr::pack_directory(), 0);
  Bytes file = packed();
  // This has to stop the test when it fails, since the comparison below reads 768 bytes from both
  // files. The file keeps its size because dropped entries leave empty slots and records, not a
  // shorter table.
  ASSERT_EQ(file.size(), old_bytes_.size());
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 3 * 256, old_bytes_.begin())) << "label and sectors 1-2";
  const char* names[] = {"P", "R", "T"};
  const std::uint32_t starts[] = {15, 18, 23};
  // The slots in the old directory from which the kept entries come: indexes 1 and 3 are purged,
  // so 0, 2 and 4 become 0, 1 and 2.
  const int old_index[] = {0, 2, 4};
  for (int i = 0; i < 3; ++i) {
    // The expected entry is built from the old one, so a change to any byte outside the start
    // sector fails the comparison.
    Bytes expected = kvrdirtest::entry_at(old_bytes_, 3, old_index[i]);
    kvr::put_be32(expected.data() + 12, starts[i]);  // only the start sector changes
    EXPECT_EQ(kvrdirtest::entry_at(file, 3, i), expected) << names[i];
    EXPECT_EQ(kvrdirtest::record_at(file, 15, i), name_record(names[i], 0)) << names[i];
  }
  // 12 directory sectors of 8 entries make 96 slots. Those behind the three kept entries need the
  // end type and an empty name record, or old entries and names would still show there.
  for (int i = 3; i < 96; ++i) {
    EXPECT_EQ(kvrdirtest::type_at(file, 3, i), END) << i;
    EXPECT_EQ(kvrdirtest::record_at(file, 15, i), NameRecord{}) << i;
  }
  EXPECT_EQ(kvrtest::read_file(host("KVRVTD.OLD")), old_bytes_);
  EXPECT_TRUE(kvrtest::is_read_only(host("KVRVTD.DIR")));
  EXPECT_FALSE(exists("KVRVTD.NEW"));
  EXPECT_EQ(streams.out,
            "-- Packing KVR directory -- \nPacking succeeded.\nPacked file: C:\\KVRVTD.DIR\nBack up file: C:\\KVRVTD.OLD\n");
  EXPECT_EQ(streams.err, "");
}

// Without an end marker in the old file, the slot count alone stops the reading at entry 16. The
// purged entry then frees the last slot, which gets the marker.
TEST_F(PackTest, PacksAFullDirectoryToItsLastSlot) {
  DirFile dir;
  dir.dir_length = 2;  // 16 slots, no end marker
  std::uint32_t start = 4;
  for (int i = 0; i < 16; ++i) {
    // Entry 5 is purged, so F6 moves from index 6 to 5 and its start sector from 10 to 9.
    dir.entries.push_back({"F" + std::to_string(i), i == 5 ? PURGED : PROG, start, 1});
    start += 1;
  }
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) {
    if (i != 5) files.push_back("F" + std::to_string(i));
  }
  make_directory(dir, files);

  ASSERT_EQ(kvr::pack_directory(), 0);
  Bytes file = packed();
  for (int i = 0; i < 15; ++i) {
    std::string name = files[static_cast<std::size_t>(i)];
    EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, i)), name);
    // The kept entries are one sector long and follow each other from sector 4, behind the two
    // directory sectors that begin at sector 2.
    EXPECT_EQ(kvrdirtest::start_at(file, 2, i), 4u + i);
    EXPECT_EQ(kvrdirtest::record_at(file, 4, i), name_record(name, 0));
  }
  EXPECT_EQ(kvrdirtest::type_at(file, 2, 15), END);
  EXPECT_EQ(kvrdirtest::record_at(file, 4, 15), NameRecord{});
}

// The sums in a pack journal are CRC-32s: the check value of the standard,
// and the same sum whatever pieces the bytes come in (the steps of eight and
// the bytes left over).
TEST(PackSum, IsTheCrc32OfTheBytesInAnyPieces) {
  const char check[] = "123456789";
  EXPECT_EQ(kvr::crc32_update(0, check, 9), 0xCBF43926u);
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
  std::uint32_t bytewise = 0;
  for (std::uint8_t b : bytes) bytewise = kvr::crc32_update(bytewise, &b, 1);
  EXPECT_EQ(kvr::crc32_update(0, bytes.data(), bytes.size()), bytewise);
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{13}, std::size_t{999}}) {
    std::uint32_t sum = kvr::crc32_update(0, bytes.data(), cut);
    EXPECT_EQ(kvr::crc32_update(sum, bytes.data() + cut, bytes.size() - cut), bytewise) << cut;
  }
}

TEST_F(PackTest, NameTablesOfMoreThan256RecordsAreReadAndWrittenWhole) {
  // 34 sectors, 272 slots: old and new records cross the 256-record chunks.
  DirFile dir;
  dir.dir_length = 34;
  std::vector<std::string> files;
  std::vector<std::string> kept_names;
  std::uint32_t start = 36;
  for (int i = 0; i < 272; ++i) {
    std::string name = "E" + std::to_string(i);
    // Three purged entries lie ahead of record 256 and one behind it, so old and new indexes part
    // differently on the two sides: E257 goes from 257 to 254, into the first chunk, and E271 from
    // 271 to 267.
    bool purged = i < 3 || i == 258;
    dir.entries.push_back({name, purged ? PURGED : PROG, start++, 1});
    if (purged) continue;
    std::string file = name;
    if (i == 5 || i == 257 || i == 271) {  // generated names, kept where the derived name is taken
      std::uint8_t record[16];
      // The generated name depends on the index, so the file made here carries the old index and
      // the pack has to give it the name for the new one.
      kvr::make_unique_name(record, name.c_str(), i);
      file = reinterpret_cast<const char*>(record);
      dir.names[i] = name_record(file);
      // A second file under the derived name keeps that name taken, so the pack cannot move the
      // generated file back to it.
      files.push_back(name);
    }
    files.push_back(file);
    kept_names.push_back(name);
  }
  make_directory(dir, files);

  ASSERT_EQ(kvr::pack_directory(), 0);
  // Silence here means that no kept entry was reported as missing, so the names in the second
  // chunk were read correctly too.
  ASSERT_EQ(streams.err, "");
  Bytes file = packed();
  ASSERT_EQ(file.size(), old_bytes_.size());
  // 272 entries less the 4 purged ones leave 268, so the slots from 268 to 271 must be empty.
  for (int i = 0; i < 268; ++i) {
    const std::string& name = kept_names[static_cast<std::size_t>(i)];
    EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, i)), name) << i;
    // The start sectors count from 36, which is directory sector 2 plus 34 directory sectors.
    EXPECT_EQ(kvrdirtest::start_at(file, 2, i), 36u + i) << i;
    std::string expected = name;
    if (name == "E5" || name == "E257" || name == "E271") {
      std::uint8_t record[16];
      // Here i is the new index: E5 lost three entries ahead of it, so its name is now made for 2
      // and no longer for 5.
      kvr::make_unique_name(record, name.c_str(), i);  // the collision name for the new index
      expected = reinterpret_cast<const char*>(record);
      EXPECT_TRUE(exists(expected)) << expected;
    }
    EXPECT_EQ(kvrdirtest::record_name(kvrdirtest::record_at(file, 36, i)), expected) << i;
  }
  for (int i = 268; i < 272; ++i) {
    EXPECT_EQ(kvrdirtest::type_at(file, 2, i), END) << i;
    EXPECT_EQ(kvrdirtest::record_at(file, 36, i), NameRecord{}) << i;
  }
}

// Renames back are not limited in number or index: every file under a
// generated name whose derived name is free gets it back, far past the 4096th
// kept entry.
TEST_F(PackTest, PackRenamingBackPastIndex4096) {
  DirFile dir;
  dir.dir_length = 540;  // 4320 slots
  std::vector<std::string> files;
  std::map<std::string, std::string> renamed;  // derived name: generated name
  for (int i = 0; i < 8 * dir.dir_length; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "E%04d", i);
    // One purged entry near the front shifts the indexes behind it by one, so the large indexes
    // change as well.
    bool purged = i == 3;
    dir.entries.push_back({name, purged ? PURGED : PROG, static_cast<std::uint32_t>(dir.table_sector() + i), 1});
    if (purged) continue;
    std::string file = name;
    // Generated names are spread over the whole directory and then dense from 4090 to the end, so
    // that they lie on both sides of index 4096. No file is made under the derived names, which
    // leaves them free.
    if (i % 40 == 0 || i >= 4090) {
      std::uint8_t record[16];
      kvr::make_unique_name(record, name, i);
      file = reinterpret_cast<const char*>(record);
      dir.names[i] = name_record(file);
      // Keyed by the derived name, the map later tells which original file must be found under it.
      renamed[name] = file;
    }
    files.push_back(file);
  }
  make_directory(dir, files);

  ASSERT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(streams.err, "");
  Bytes file = packed();
  for (const auto& [name, generated] : renamed) {
    // The data still holds the generated name, which shows that the file was renamed and not
    // created anew. The generated name must be gone with it.
    EXPECT_EQ(content(name), "data of " + generated) << name;
    EXPECT_FALSE(exists(generated)) << generated;
  }
  // Entry E4300 is now at index 4299 and named as derived.
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, 4299)), "E4300");
  EXPECT_EQ(kvrdirtest::record_at(file, dir.table_sector(), 4299), name_record("E4300", 0));
}

struct GeneratedCase {
  const char* what;
  // The entry PROG starts at index 5. With 2 purged entries ahead it ends at 3, and a generated
  // name then needs the suffix 03 in place of 05.
  int purged_before;       // purged entries ahead of PROG: its new index is 5 - this
  bool derived_taken;      // a file named PROG exists
  const char* file_after;  // the name the file has after the pack
};

TEST_F(PackTest, GeneratedNamesGoBackToDerivedOrNewIndexNames) {
  // The derived name comes first when no file has it. If it is taken, the file gets the generated
  // name for the new index, and with no entry dropped ahead that is the name it already had.
  const GeneratedCase cases[] = {
      {"derived name free", 2, false, "PROG"},
      {"derived name taken, new index 3", 2, true, "PROG____._03"},
      {"derived name taken, same index", 0, true, "PROG____._05"},
  };
  int n = 0;
  for (const GeneratedCase& c : cases) {
    use_subdirectory("G" + std::to_string(n++));
    streams.clear();
    DirFile dir;
    for (int i = 0; i < 5; ++i) {
      bool purged = i < c.purged_before;
      // The entries are one sector long from sector 14, so the five fill 14 to 18 and PROG starts
      // at 19.
      dir.entries.push_back({"A" + std::to_string(i), purged ? PURGED : PROG, 14u + i, 1});
    }
    dir.entries.push_back({"PROG", PROG, 19, 2});
    dir.names[5] = name_record("PROG____._05");
    std::vector<std::string> files{"PROG____._05"};
    // The purged entries get no file. A pack that looked for one would report it, and the check
    // for an empty error output would fail.
    for (int i = c.purged_before; i < 5; ++i) files.push_back("A" + std::to_string(i));
    if (c.derived_taken) files.push_back("PROG");
    make_directory(dir, files);

    ASSERT_EQ(kvr::pack_directory(), 0) << c.what;
    int new_index = 5 - c.purged_before;
    Bytes file = packed();
    EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, new_index)), "PROG") << c.what;
    bool generated = std::string(c.file_after) != "PROG";
    // The second value of the record tells a generated name (1) from a derived one (0), so it has
    // to change when the file goes back to its derived name.
    EXPECT_EQ(kvrdirtest::record_at(file, 14, new_index), name_record(c.file_after, generated ? 1 : 0)) << c.what;
    EXPECT_EQ(content(c.file_after), "data of PROG____._05") << c.what;
    EXPECT_TRUE(kvrtest::is_read_only(path(c.file_after))) << c.what;
    // In the third case the file ends under the name it started with, so that name may only be
    // expected to vanish in the other two.
    if (std::string(c.file_after) != "PROG____._05") {
      EXPECT_FALSE(exists("PROG____._05")) << c.what;
    }
    if (c.derived_taken) {
      // The file that already had the derived name must survive: a rename over it would put the
      // data of PROG____._05 here.
      EXPECT_EQ(content("PROG"), "data of PROG") << c.what;
    }
    EXPECT_EQ(streams.err, "") << c.what;
  }
}

// A generated name in the record with no file behind it drops the entry. An entry under its
// derived name stays even without a file. LOST therefore goes with its 2 sectors, NOFILE moves
// from 16 to 14 and KEPT to 15.
TEST_F(PackTest, EntriesWhoseStoredFileIsMissingAreReportedAndDropped) {
  DirFile dir;
  dir.entries = {{"LOST", PROG, 14, 2}, {"NOFILE", PROG, 16, 1}, {"KEPT", PROG, 17, 3}};
  dir.names[0] = name_record("LOST____._00");
  make_directory(dir, {"KEPT"});  // NOFILE has its derived name and no file: kept

  ASSERT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(streams.err, "Cannot access LOST____._00! Skipping this file.\n");
  Bytes file = packed();
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, 0)), "NOFILE");
  EXPECT_EQ(kvrdirtest::start_at(file, 2, 0), 14u);
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, 1)), "KEPT");
  EXPECT_EQ(kvrdirtest::start_at(file, 2, 1), 15u);
  EXPECT_EQ(kvrdirtest::type_at(file, 2, 2), END);
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 1), name_record("KEPT", 0));
}

// The purged entry moves PROG from index 1 to 0, so the pack would want PROG or PROG____._00. A
// rename to either would hit a file that exists.
TEST_F(PackTest, AFileThatCannotTakeEitherNameKeepsItsStoredName) {
  // PROG and the collision name for new index 0 both exist: the entry stays,
  // under the name its file has.
  DirFile dir;
  dir.entries = {{"GONE", PURGED, 14, 1}, {"PROG", PROG, 15, 1}};
  dir.names[1] = name_record("PROG____._01");
  make_directory(dir, {"PROG____._01", "PROG", "PROG____._00"});

  ASSERT_EQ(kvr::pack_directory(), 0);
  Bytes file = packed();
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(file, 2, 0)), "PROG");
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 0), name_record("PROG____._01", 1));
  EXPECT_TRUE(exists("PROG____._01"));
  EXPECT_EQ(streams.err, "");
}

struct SharedNameCase {
  const char* what;
  std::vector<Entry> entries;           // all deriving the DOS name PROG
  std::map<int, std::string> records;   // stored names by old index
  std::vector<std::string> files;       // the files there are, each holding its own name
  // The position is the new index. The text is the name the file was made under, which its data
  // shows, not the name it has after the pack. The list's length is also the number of entries
  // that must remain.
  std::vector<std::string> kept_files;  // the file each kept entry names afterwards ("" none)
  const char* err;
};

// Entries whose own file is missing never come to name another entry's file.
TEST_F(PackTest, NoTwoKeptEntriesNameOneFile) {
  // In the third case prog moves to index 1, where its generated name would be PROG____._01, the
  // very name stored for Prog, whose own file is missing. Prog must be reported and dropped and
  // not be matched with the file that prog just brought there.
  const SharedNameCase cases[] = {
      {"a renamed file does not take the name of an earlier entry",
       {{"PROG", PROG, 14, 1}, {"prog", PROG, 15, 1}},
       {{1, "PROG____._01"}},
       {"PROG____._01"},
       {"", "PROG____._01"},
       ""},
      {"a later entry does not take a file renamed to its name",
       {{"prog", PROG, 14, 1}, {"PROG", PROG, 15, 1}},
       {{0, "PROG____._00"}},
       {"PROG____._00"},
       {"PROG____._00", ""},
       ""},
      {"a later entry does not take a file renamed to its stored name",
       {{"PROG", PROG, 14, 1}, {"GONE", PURGED, 15, 1}, {"prog", PROG, 16, 1}, {"Prog", PROG, 17, 1}},
       {{2, "PROG____._02"}, {3, "PROG____._01"}},
       {"PROG", "PROG____._02"},
       {"PROG", "PROG____._02"},
       "Cannot access PROG____._01! Skipping this file.\n"},
  };
  int n = 0;
  for (const SharedNameCase& c : cases) {
    use_subdirectory("S" + std::to_string(n++));
    streams.clear();
    DirFile dir;
    dir.entries = c.entries;
    // Entries without a record here go by their derived name, PROG for all spellings of it.
    for (const auto& [index, name] : c.records) dir.names[index] = name_record(name);
    make_directory(dir, c.files);

    ASSERT_EQ(kvr::pack_directory(), 0) << c.what;
    EXPECT_EQ(streams.err, c.err) << c.what;
    Bytes file = packed();
    for (std::size_t i = 0; i < c.kept_files.size(); ++i) {
      int index = static_cast<int>(i);
      ASSERT_NE(kvrdirtest::type_at(file, 2, index), END) << c.what << " " << i;
      // The entry's file as a lookup finds it: the stored name, else the derived one.
      std::string stored = kvrdirtest::record_name(kvrdirtest::record_at(file, 14, index));
      // Tests that the name begins with PROG. An empty name would make path() give the directory
      // itself, and the checks below would look at that instead of a file.
      ASSERT_EQ(stored.rfind("PROG", 0), 0u) << c.what << " " << i;
      const std::string& expected = c.kept_files[i];
      if (expected.empty()) {
        // The entry had no file before the pack, so the name it is left with must not lead to one:
        // such a file would belong to another entry.
        EXPECT_FALSE(exists(stored)) << c.what << " " << i << " names " << stored;
      } else {
        EXPECT_EQ(content(stored), "data of " + expected) << c.what << " " << i;
      }
    }
    EXPECT_EQ(kvrdirtest::type_at(file, 2, static_cast<int>(c.kept_files.size())), END) << c.what;
  }
}

TEST_F(PackTest, NameRecordsNamingFilesOutsideTheDirectoryAreIgnored) {
  // Without the check the record would move C:\OUT into the directory as
  // PROG____._00 (the derived name PROG is taken by a subdirectory).
  kvrtest::make_directory(host("SUB/PROG"));
  kvrtest::write_file(host("OUT"), "not a KVR file");
  DirFile dir;
  dir.entries = {{"PROG", PROG, 14, 1}};
  dir.names[0] = name_record("PROG\\..\\..\\OUT");
  kvrtest::write_file(host("SUB/KVRVTD.DIR"), dir.bytes());
  // sub_ is left empty, so path() still counts from the root and the checks name SUB themselves.
  std::strcpy(kvr::src_dir, "C:\\SUB\\");

  ASSERT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(content("OUT"), "not a KVR file");
  EXPECT_FALSE(exists("SUB/PROG____._00"));
  EXPECT_EQ(kvrdirtest::record_at(kvrtest::read_file(host("SUB/KVRVTD.DIR")), 14, 0), name_record("PROG", 0));
}

// The old backup is read-only, so the pack has to get past that attribute to put the new backup in
// its place.
TEST_F(PackTest, AnEarlierBackupIsReplaced) {
  DirFile dir;
  dir.entries = {{"P", PROG, 14, 1}};
  make_directory(dir, {"P"});
  kvrtest::write_file(host("KVRVTD.OLD"), "an old backup");
  kvrtest::make_read_only(host("KVRVTD.OLD"));

  ASSERT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(kvrtest::read_file(host("KVRVTD.OLD")), old_bytes_);
  EXPECT_EQ(kvrdirtest::record_at(packed(), 14, 0), name_record("P", 0));
}

struct FaultCase {
  const char* what;
  // Names the kind of call and which one of that kind goes wrong, counted from 1. Another read,
  // write, seek or rename added to the pack shifts these numbers, and a case would then hit a
  // different step.
  kvr::FileFault fault;
  const char* message;
  bool copy_kept;    // the packed copy stays for the user
  bool backup_made;  // KVRVTD.OLD holds the unpacked directory file
};

// A pack that fails leaves the directory file and every file name as they were.
TEST_F(PackTest, AFailedPackChangesNothing) {
  constexpr const char* RW_ERROR = "Read/Write error: no new file is created.\n";
  constexpr const char* RENAME_FAILED = "RENAME failed.\r\nUnpacked: C:\\KVRVTD.DIR\r\nPacked copy: C:\\KVRVTD.NEW\n";
  // Writes: the journal's header, then the new file's label, sector 1, its
  // 12 directory sectors (one block) and its name table. Reads of the old file: the geometry,
  // the label, sector 1, the directory sector, the name table.
  const FaultCase cases[] = {
      {"journal cannot be created", {kvr::FileCall::write, 1, kvr::FileFault::fail}, "Cannot create C:\\KVRVTD.JNL.\n", false, false},
      {"label write fails", {kvr::FileCall::write, 2, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"name table write is short", {kvr::FileCall::write, 5, kvr::FileFault::short_transfer, 0, 100}, RW_ERROR, false, false},
      {"directory write fails", {kvr::FileCall::write, 4, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"disc full", {kvr::FileCall::write, 4, kvr::FileFault::disc_full}, RW_ERROR, false, false},
      {"backup copy cannot be written", {kvr::FileCall::write, 6, kvr::FileFault::short_transfer, 0, 10}, RW_ERROR, false, false},
      {"journal cannot be completed", {kvr::FileCall::write, 7, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"packed copy is not made durable", {kvr::FileCall::commit, 2, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"directory read is short", {kvr::FileCall::read, 4, kvr::FileFault::short_transfer, 0, 200}, RW_ERROR, false, false},
      {"name table read fails", {kvr::FileCall::read, 5, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"name table read is short", {kvr::FileCall::read, 5, kvr::FileFault::short_transfer, 0, 40}, RW_ERROR, false, false},
      {"packed copy reads back short", {kvr::FileCall::read, 6, kvr::FileFault::short_transfer, 0, 40}, RW_ERROR, false, false},
      {"seek fails", {kvr::FileCall::seek, 12, kvr::FileFault::fail}, RW_ERROR, false, false},
      // The geometry's two seeks, the label's two, sector 1's two, the
      // directory sector's, then the name table's.
      {"name table seek fails", {kvr::FileCall::seek, 8, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"old file cannot be opened", {kvr::FileCall::open, 1, kvr::FileFault::fail}, "Cannot open C:\\KVRVTD.DIR.\n", false, false},
      {"second rename fails", {kvr::FileCall::rename, 2, kvr::FileFault::fail}, RW_ERROR, false, false},
      {"backup cannot take its name", {kvr::FileCall::rename, 3, kvr::FileFault::fail}, RENAME_FAILED, true, false},
      {"packed copy cannot take its name", {kvr::FileCall::replace, 1, kvr::FileFault::fail}, RENAME_FAILED, true, true},
  };
  int n = 0;
  for (const FaultCase& c : cases) {
    std::string sub = "F" + std::to_string(n++);
    use_subdirectory(sub);
    streams.clear();
    // Takes away the fault of the case before, which could otherwise still act on this one.
    kvr::clear_file_faults();
    DirFile dir;
    // Both generated names go back to their derived names.
    dir.entries = {{"GONE", PURGED, 14, 1}, {"PROG", PROG, 15, 2}, {"DATA", BDAT, 17, 1}};
    dir.names[1] = name_record("PROG____._01");
    dir.names[2] = name_record("DATA____._02");
    make_directory(dir, {"PROG____._01", "DATA____._02"});
    // Set last, so that the files of the case are made without the fault in force.
    kvr::inject_file_fault(c.fault);

    EXPECT_EQ(kvr::pack_directory(), -1) << c.what;
    std::string message = c.message;
    // The messages in the table name the root, so each path gets the subdirectory of this case.
    // "C:\KVRVTD.DIR" becomes "C:\F0\KVRVTD.DIR", which no longer contains the searched text, so
    // the loop ends once all paths are changed.
    for (std::size_t at; (at = message.find("C:\\KVRVTD")) != std::string::npos;) {
      message.replace(at, 3, "C:\\" + sub + "\\");
    }
    EXPECT_EQ(streams.err, message) << c.what;
    EXPECT_EQ(packed(), old_bytes_) << c.what;
    EXPECT_TRUE(kvrtest::is_read_only(path("KVRVTD.DIR"))) << c.what;
    EXPECT_EQ(content("PROG____._01"), "data of PROG____._01") << c.what;
    EXPECT_EQ(content("DATA____._02"), "data of DATA____._02") << c.what;
    EXPECT_FALSE(exists("PROG")) << c.what;
    EXPECT_FALSE(exists("DATA")) << c.what;
    // With everything put back there is nothing left to recover, so the journal must be gone. One
    // left behind would make a later recovery act on a directory that needs none.
    EXPECT_FALSE(exists("KVRVTD.JNL")) << c.what;
    EXPECT_FALSE(exists("KVRVTD.BAK")) << c.what;
    EXPECT_EQ(exists("KVRVTD.OLD"), c.backup_made) << c.what;
    if (c.backup_made) {
      EXPECT_EQ(kvrtest::read_file(path("KVRVTD.OLD")), old_bytes_) << c.what;
    }
    EXPECT_EQ(exists("KVRVTD.NEW"), c.copy_kept) << c.what;
    if (c.copy_kept) {
      // The packed copy left for the user names the files as they are again.
      Bytes copy = kvrtest::read_file(path("KVRVTD.NEW"));
      EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(copy, 2, 0)), "PROG") << c.what;
      EXPECT_EQ(kvrdirtest::record_at(copy, 14, 0), name_record("PROG____._01")) << c.what;
      EXPECT_EQ(kvrdirtest::record_at(copy, 14, 1), name_record("DATA____._02")) << c.what;
    }
  }
}

// The packed copy is in place when the sync of its directory fails: nothing
// is undone (the files keep their new names, which the packed copy names),
// the pack fails saying so, and its journal stays for the next run.
TEST_F(PackTest, APackInPlaceButNotDurableIsKeptAndReported) {
  DirFile dir;
  dir.entries = {{"GONE", PURGED, 14, 1}, {"PROG", PROG, 15, 2}};
  dir.names[1] = name_record("PROG____._01");
  make_directory(dir, {"PROG____._01"});
  kvr::inject_host_fault({kvr::DirCall::sync, 1, kvr::HostFault::fail});

  EXPECT_EQ(kvr::pack_directory(), -1);
  // Cleared before the recovery below, which has to work without the fault.
  kvr::clear_host_faults();
  EXPECT_EQ(streams.err, "C:\\KVRVTD.DIR is in place, but the change could not be made durable.\n");
  const Bytes now = packed();
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(now, 2, 0)), "PROG");
  EXPECT_EQ(kvrdirtest::record_at(now, 14, 0), name_record("PROG", 0));
  EXPECT_EQ(content("PROG"), "data of PROG____._01");
  EXPECT_FALSE(exists("PROG____._01"));
  EXPECT_EQ(kvrtest::read_file(path("KVRVTD.OLD")), old_bytes_);
  EXPECT_TRUE(kvrtest::is_read_only(path("KVRVTD.DIR")));
  EXPECT_FALSE(exists("KVRVTD.NEW"));
  ASSERT_TRUE(exists("KVRVTD.JNL"));

  // The next run finds the pack whole and only lets the journal go.
  streams.clear();
  // Recovery must tell a finished pack from one broken off: undoing this one would take the file
  // back to PROG____._01, while the directory now names PROG.
  kvr::recover_directory(kvr::src_dir);
  EXPECT_FALSE(exists("KVRVTD.JNL"));
  // Together with the next check this shows that neither the directory nor the renamed file was
  // touched.
  EXPECT_EQ(packed(), now);
  EXPECT_EQ(content("PROG"), "data of PROG____._01");
  EXPECT_EQ(streams.err, "");
}

// A damaged label once gave a packed file with every slot purged, and a second
// pack then replaced the only good copy, the backup, with it.
TEST_F(PackTest, ALabelWhoseDirectoryDoesNotFitIsRefusedAndTheBackupKept) {
  struct Case {
    const char* what;
    std::uint32_t dir_start;
    std::uint32_t dir_length;
  };
  // In the first case 2 + 65535 is 65537, so the name table would begin past the last sector
  // number allowed. In the second the directory would begin in sector 0, which holds the label. In
  // the third there are no slots at all.
  const Case cases[] = {
      {"directory and name table past sector 65535", 2, 0xFFFF},
      {"directory over the label", 0, 12},
      {"no directory sector", 2, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    use_subdirectory("L" + std::to_string(n++));
    streams.clear();
    DirFile dir;
    dir.entries = {{"P", PROG, 14, 1}};
    Bytes bytes = dir.bytes();
    // The label is damaged after a valid file is built, so the directory and name table behind it
    // are intact and the refusal comes from these two big-endian fields.
    kvr::put_be32(bytes.data() + 8, c.dir_start);
    kvr::put_be32(bytes.data() + 16, c.dir_length);
    kvrtest::write_file(path("KVRVTD.DIR"), bytes);
    kvrtest::make_read_only(path("KVRVTD.DIR"));
    make_file("P");
    kvrtest::write_file(path("KVRVTD.OLD"), "the good copy");

    // Packs twice because the second run is the one that could replace the backup with a bad file
    // made by the first. The output is not cleared between them, so the message is expected twice.
    for (int pack = 0; pack < 2; ++pack) {
      EXPECT_EQ(kvr::pack_directory(), -1) << c.what;
    }
    // sub_ ends in a host slash, which is cut off before the DOS backslash is added.
    std::string message = "The label of C:\\" + sub_.substr(0, sub_.size() - 1) + "\\KVRVTD.DIR is damaged. Nothing is changed.\n";
    EXPECT_EQ(streams.err, message + message) << c.what;
    EXPECT_EQ(packed(), bytes) << c.what;
    EXPECT_EQ(content("KVRVTD.OLD"), "the good copy") << c.what;
    EXPECT_EQ(content("P"), "data of P") << c.what;
    for (const char* left : {"KVRVTD.NEW", "KVRVTD.JNL", "KVRVTD.BAK"}) EXPECT_FALSE(exists(left)) << c.what << left;
  }
}

TEST_F(PackTest, RefusesWithoutSpaceOrWithoutANewFile) {
  DirFile dir;
  dir.entries = {{"P", PROG, 14, 1}};
  make_directory(dir, {"P"});

  // The space is tested before a new file is made, so a refusal leaves no KVRVTD.NEW behind.
  kvr::set_free_space(2, 4991);
  EXPECT_EQ(kvr::pack_directory(), -1);
  EXPECT_EQ(streams.err, "There is not enough disc space left.\n");
  EXPECT_FALSE(exists("KVRVTD.NEW"));

  streams.clear();
  // 5120 is the size of the file itself: 14 sectors of 256 bytes and 96 name records of 16. That
  // passes the space test, so the pack gets as far as the read-only file that blocks its new one.
  kvr::set_free_space(2, 5120);
  kvrtest::write_file(host("KVRVTD.NEW"), "read-only");
  kvrtest::make_read_only(host("KVRVTD.NEW"));
  EXPECT_EQ(kvr::pack_directory(), -1);
  EXPECT_EQ(streams.err, "Cannot create C:\\KVRVTD.NEW.\n");
  EXPECT_EQ(packed(), old_bytes_);
  EXPECT_FALSE(exists("KVRVTD.OLD"));
}

// A key source that makes the directory file appear while the user is asked.
class DiscInsertingKeys : public kvr::KeySource {
 public:
  DiscInsertingKeys(std::string path, Bytes bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  bool key_waiting() override { return false; }
  int read_key_byte() override {
    ++reads;
    // Without bytes no file appears, which plays the user who presses a key but inserts no disc.
    if (!bytes_.empty()) kvrtest::write_file(path_, bytes_);
    return reads == 1 ? 0 : 'x';  // an extended key first: its scan code ends the wait
  }
  int reads = 0;

 private:
  std::string path_;
  Bytes bytes_;
};

// The first test of the file fails and is reported, the key brings the file, and the second test
// finds it. The two reads are one extended key: if its scan code were left unread, it would answer
// the next question.
TEST_F(PackTest, CommandLineModeTestsOnceMoreAfterAKey) {
  DirFile dir;
  dir.entries = {{"P", PROG, 14, 1}};
  DiscInsertingKeys keys_in(path("KVRVTD.DIR"), dir.bytes());
  kvr::set_key_source(&keys_in);
  make_file("P");
  EXPECT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(keys_in.reads, 2);
  EXPECT_EQ(streams.err, "Cannot access C:\\KVRVTD.DIR.\n");
  EXPECT_EQ(streams.out.rfind("Please make sure the disc is accessible. Hit any key to continue.\n", 0), 0u);
  EXPECT_TRUE(exists("KVRVTD.OLD"));

  streams.clear();
  // The file stays away here, so both tests fail, the message comes twice and the pack gives up
  // without asking again.
  DiscInsertingKeys no_disc(path("KVRVTD.DIR"), {});
  kvr::set_key_source(&no_disc);
  std::strcpy(kvr::src_dir, "C:\\NONE\\");
  EXPECT_EQ(kvr::pack_directory(), -1);
  EXPECT_EQ(streams.err, "Cannot access C:\\NONE\\KVRVTD.DIR.\nCannot access C:\\NONE\\KVRVTD.DIR.\n");
  // no_disc ends with this function, so the fixture's keys have to be set again before that. The
  // checks above are EXPECTs, which let a failed test still reach this line.
  kvr::set_key_source(&keys);
}

TEST_F(PackTest, QuietModePrintsNoProgress) {
  DirFile dir;
  dir.entries = {{"P", PROG, 14, 1}};
  make_directory(dir, {"P"});
  kvr::quiet_mode = 1;
  EXPECT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(streams.out, "");
}

// The directory comes from the typed answer and not from src_dir. It is typed without a closing
// backslash, which the pack adds before the file name, as the paths on the screen show.
TEST_F(PackTest, MenuModeAsksForTheDirectoryAndShowsProgress) {
  kvr::cmd_mode = 0;
  kvrtest::make_directory(host("WORK"));
  DirFile dir;
  dir.entries = {{"P", PURGED, 14, 1}, {"Q", PROG, 15, 1}};
  kvrtest::write_file(host("WORK/KVRVTD.DIR"), dir.bytes());
  kvrtest::write_file(host("WORK/Q"), "q");
  keys.type("C:\\WORK\r");

  ASSERT_EQ(kvr::pack_directory(), 0);
  EXPECT_EQ(kvrtest::row_trimmed(0, 2), "-- Packing KVR directory --");
  EXPECT_EQ(kvrtest::row_trimmed(0, 3), "Packing succeeded.");
  EXPECT_EQ(kvrtest::row_trimmed(0, 4), "Packed file: C:\\WORK\\KVRVTD.DIR");
  EXPECT_EQ(kvrtest::row_trimmed(0, 5), "Back up file: C:\\WORK\\KVRVTD.OLD");
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(kvrtest::read_file(host("WORK/KVRVTD.DIR")), 2, 0)), "Q");

  // F8 at the question leaves it without an answer, and the pack returns -1 as it does for a
  // failure.
  keys.f(8);
  EXPECT_EQ(kvr::pack_directory(), -1);
}

// The one entry is dropped, so the pack still succeeds and leaves a directory whose first slot is
// already the end.
TEST_F(PackTest, MenuModeShowsTheSkippedFileInTheMessageArea) {
  kvr::cmd_mode = 0;
  DirFile dir;
  dir.entries = {{"LOST", PROG, 14, 1}};
  dir.names[0] = name_record("LOST____._00");
  make_directory(dir, {});
  keys.type("C:\\\r");
  ASSERT_EQ(kvr::pack_directory(), 0);
  bool shown = false;
  // The message may stand in any row of the area, so the test does not depend on how many lines
  // were shown before it.
  for (int row = 17; row <= 20; ++row) {
    if (kvrtest::row_trimmed(0, row) == "Cannot access LOST____._00! Skipping this file.") shown = true;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(kvrdirtest::type_at(packed(), 2, 0), END);
}

}  // namespace
