// What a one-file command costs the host in a directory of many entries: the
// directory file is read in blocks, so a command among 2000 entries makes the
// same file calls as among 200 (both fit one block); a walk one record at a
// time would make thousands more. The counts do not depend on the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "checkin_fixture.h"
#include "checkio/checkio.h"
#include "console/input.h"
#include "checkio/get_files.h"
#include "checkio/place_edits.h"
#include "core/state.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/host_calls.h"
#include "volume/records.h"

namespace citest {
namespace {

namespace fs = std::filesystem;

// The file calls of every kind but the locks (which a run may take again
// for a place a run before it held).
long file_calls() {
  long total = 0;
  for (int kind = 0; kind < static_cast<int>(kvr::FileCall::count); ++kind) {
    if (kind != static_cast<int>(kvr::FileCall::lock)) total += kvr::file_call_count(static_cast<kvr::FileCall>(kind));
  }
  return total;
}

class OneFileCalls : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }

  // LIB of entries one-sector files F0000..., every seventh purged and
  // every fifth under a name its record gives; SRC.BIN to check in; OUT.
  void make_library(int entries) {
    fs::remove_all(host("LIB"));
    fs::remove_all(host("OUT"));
    const int dir_length = entries / 8 + 2;
    Volume v(dir_length);
    v.resize_sectors(2 + dir_length + (dir_length + 1) / 2);  // the whole name table
    std::map<std::string, Bytes> files;
    for (int i = 0; i < entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d", i);
      const bool purged = i % 7 == 6;
      v.set_entry(i, Entry{name, purged ? kvr::TYPE_PURGED : kvr::TYPE_PROG, static_cast<std::uint32_t>(4 + i), 1});
      if (purged) continue;
      std::string dos = name;
      if (i % 5 == 0) {
        dos += "__.R";
        v.set_name_record(i, dos, 0);
      }
      files[dos] = filled(256, static_cast<std::uint8_t>(i));
    }
    make_kvr_directory("LIB", v, files);
    make_file("SRC.BIN", counting(2000));
    fs::create_directories(host("OUT"));
    kvr::drop_name_index();
    streams.clear();
    kvr::reset_file_call_counts();
  }
};

TEST_F(OneFileCalls, TheFileCallsOfEachCommandDoNotGrowWithTheDirectory) {
  Presets binary;
  binary.type = kvr::TYPE_BIN;
  // last: the name of the last entry, where a walk that stops at the entry
  // it looks for walks the whole directory.
  struct Case {
    const char* what;
    std::function<int(const char* last)> run;
  };
  const Case cases[] = {
      {"CHECKIN", [&](const char*) { return command_check_in("C:\\SRC.BIN", "C:\\LIB\\", binary); }},
      {"CHECKOUT",
       [](const char* last) {
         std::snprintf(kvr::src_dir, kvr::SRC_DIR_SIZE, "C:\\LIB\\");
         std::snprintf(kvr::line_buffer, kvr::LINE_BUFFER_SIZE, "%s", last);
         std::snprintf(kvr::dest_dir, kvr::DEST_DIR_SIZE, "C:\\OUT\\");
         kvr::preset_convert = 1;
         kvr::preset_purge = 1;
         return kvr::check_out();
       }},
      {"GET of one file",
       [](const char* last) {
         return kvr::get_files(*kvr::directory_place("C:\\LIB\\"), last, "C:\\OUT\\", kvr::GetConversion::none);
       }},
      {"PURGE of a file under a recorded name",
       [](const char*) { return kvr::purge_files(*kvr::directory_place("C:\\LIB\\"), "F0150", false); }},
      {"RENAME", [](const char* last) { return kvr::rename_file(*kvr::directory_place("C:\\LIB\\"), last, "G0151"); }},
      {"LABEL", [](const char*) { return kvr::label_place(*kvr::directory_place("C:\\LIB\\"), "NEWLAB"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long calls[2];
    long reads[2];
    const int sizes[2] = {200, 2000};  // both of them live entries to the last
    for (int n = 0; n < 2; ++n) {
      make_library(sizes[n]);
      char last[16];
      std::snprintf(last, sizeof last, "F%04d", sizes[n] - 1);
      ASSERT_EQ(c.run(last), 0) << streams.err;
      calls[n] = file_calls();
      reads[n] = kvr::file_call_count(kvr::FileCall::read) + kvr::file_call_count(kvr::FileCall::seek);
    }
    EXPECT_GT(reads[0], 0);
    EXPECT_EQ(reads[1], reads[0]);
    EXPECT_EQ(calls[1], calls[0]);
  }
}

}  // namespace
}  // namespace citest

namespace citest {
namespace {

// PURGE deletes a purged entry's file only when no live entry it leaves
// names that file too: by a name record, or by the derived name itself.
TEST_F(OneFileCalls, APurgedFileThatAnotherEntryNamesStays) {
  struct Case {
    const char* what;
    const char* purged;  // the entry purged; its file stays
    const char* file;
    const char* other;   // the entry that still names the file
    const char* other_record;  // "" for none
  };
  const Case cases[] = {
      {"a record leads the other entry to it", "PROG", "PROG", "PRO", "PROG"},
      {"the other entry's derived name is the purged one's record", "AB", "ABCDEFGH.X", "ABCDEFGHX", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host("LIB"));
    Volume v(4);
    v.resize_sectors(8);
    v.set_entry(0, Entry{c.purged, kvr::TYPE_PROG, 8, 1});
    if (std::string(c.file) != c.purged) v.set_name_record(0, c.file, 0);
    v.set_entry(1, Entry{c.other, kvr::TYPE_PROG, 9, 1});
    if (c.other_record[0] != '\0') v.set_name_record(1, c.other_record, 0);
    v.set_entry(2, Entry{"ALONE", kvr::TYPE_PROG, 10, 1});
    make_kvr_directory("LIB", v, {{c.file, filled(256, 1)}, {"ALONE", filled(256, 2)}});
    kvr::drop_name_index();
    ASSERT_EQ(kvr::purge_files(*kvr::directory_place("C:\\LIB\\"), c.purged, false), 0) << streams.err;
    EXPECT_TRUE(exists(std::string("LIB/") + c.file));
    ASSERT_EQ(kvr::purge_files(*kvr::directory_place("C:\\LIB\\"), "ALONE", false), 0) << streams.err;
    EXPECT_FALSE(exists("LIB/ALONE"));
    ASSERT_EQ(kvr::purge_files(*kvr::directory_place("C:\\LIB\\"), c.other, false), 0) << streams.err;
    EXPECT_FALSE(exists(std::string("LIB/") + c.file)) << "no live entry names it any more";
  }
}

}  // namespace
}  // namespace citest
