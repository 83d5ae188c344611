// What the listings of a big KVR directory cost the host, per entry: one look
// at each file's directory entry and the directory file read in blocks, never
// an open of each file. The counts do not depend on the machine.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "catalog/list_files.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/records.h"

namespace cattest {
namespace {

namespace fs = std::filesystem;

struct Counts {
  long stat, open, read, seek, set_attr;
};

Counts counted() {
  return {kvr::file_call_count(kvr::FileCall::stat), kvr::file_call_count(kvr::FileCall::open),
          kvr::file_call_count(kvr::FileCall::read), kvr::file_call_count(kvr::FileCall::seek),
          kvr::file_call_count(kvr::FileCall::set_attr)};
}

class ListingCalls : public CatalogTest {
 protected:
  // LIB of entries files, every fifth under a generated name, every seventh
  // purged; host names in lower case when asked.
  void make_library(int entries, bool lower_case) {
    Volume v((entries + 8) / 8);
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int i = 0; i < entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d", i);
      const bool purged = i % 7 == 6;
      v.set_entry(i, Entry{name, purged ? kvr::TYPE_PURGED : kvr::TYPE_PROG, static_cast<std::uint32_t>(4 + i), 1});
      if (purged) continue;
      std::string dos = name;
      if (i % 5 == 0) {
        dos += "___.X" + std::to_string(i % 10);
        v.set_name_record(i, dos, 1);
      }
      if (lower_case) {
        for (char& c : dos) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      files[dos] = sectors(1);
    }
    fs::remove_all(host("LIB"));
    make_kvr_directory("LIB", v, files);
    kvr::drop_name_index();
    streams.clear();
    kvr::reset_file_call_counts();
  }
};

TEST_F(ListingCalls, VerifyLooksOnceAtEachFileAndReadsTheDirectoryFileInBlocks) {
  for (bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "lower-case host names" : "exact host names");
    Counts at[2];
    const int sizes[2] = {700, 1400};
    for (int n = 0; n < 2; ++n) {
      make_library(sizes[n], lower);
      ASSERT_EQ(command_verify("LIB\\"), 0) << streams.err;
      EXPECT_EQ(streams.out.find("< MISSING >"), std::string::npos);
      at[n] = counted();
    }
    const int live = (sizes[1] - sizes[0]) * 6 / 7;
    EXPECT_EQ(at[1].stat - at[0].stat, live);
    EXPECT_EQ(at[1].open, at[0].open) << "no file is opened";
    EXPECT_EQ(at[1].set_attr, at[0].set_attr) << "files read-only at rest are left alone";
    // A directory sector per read and seek, the name records a block at a time.
    EXPECT_LE(at[1].read - at[0].read, (sizes[1] - sizes[0]) / 8 + 4);
    EXPECT_LE(at[1].seek - at[0].seek, (sizes[1] - sizes[0]) / 8 + 4);
  }
}

TEST_F(ListingCalls, ListLooksOnceAtEachFileInEveryFormat) {
  for (kvr::ListFormat format : {kvr::ListFormat::table, kvr::ListFormat::json, kvr::ListFormat::csv}) {
    SCOPED_TRACE(static_cast<int>(format));
    Counts at[2];
    const int sizes[2] = {700, 1400};
    for (int n = 0; n < 2; ++n) {
      make_library(sizes[n], n == 1);
      ASSERT_EQ(kvr::list_files(*kvr::directory_place("LIB\\"), nullptr, format, true), 0) << streams.err;
      at[n] = counted();
    }
    const int live = (sizes[1] - sizes[0]) * 6 / 7;
    EXPECT_EQ(at[1].stat - at[0].stat, live);
    EXPECT_EQ(at[1].open, at[0].open);
    EXPECT_LE(at[1].read - at[0].read, (sizes[1] - sizes[0]) / 64 + 4);
  }
}

// A verify that finds a writable file makes it read-only, as before.
TEST_F(ListingCalls, AWritableFileIsMadeReadOnlyOnce) {
  make_library(40, false);
  fs::permissions(host("LIB/F0001"), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(command_verify("LIB\\"), 0) << streams.err << streams.out;
  EXPECT_EQ(counted().set_attr, 1);
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/F0001")));
}

}  // namespace
}  // namespace cattest
