// The ways a check in fails before its entry: each message once, and nothing
// left behind that was not there before.
#include <gtest/gtest.h>

#include <filesystem>

#include "checkin_fixture.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/host.h"
#include "volume/records.h"

namespace citest {
namespace {

class CheckinFailure : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
};

TEST_F(CheckinFailure, EachFailureLeavesTheDirectoriesAsTheyWere) {
  const struct {
    const char* what;
    Bytes source;
    const char* dest;  // "\r": the source's own directory
    int type;
    std::vector<kvr::FileFault> faults;
    const char* message;
  } cases[] = {
      {"an empty source", {}, "C:\\OUT\\", kvr::TYPE_BIN, {}, "The source file is empty.\n"},
      {"a failed rename", counting(10), "\r", kvr::TYPE_BIN, {{kvr::FileCall::publish, 2, kvr::FileFault::fail}},
       "Rename failed.\n"},
      {"a BDAT file that does not fit its header", cat(kvrtest::bdat_header(9), filled(256, 0)), "C:\\OUT\\",
       kvr::TYPE_BDAT, {},
       "The record size and number of records do not match the source file size.\r\n"
       "The source file is corrupt or not a BDAT file.\n"},
      {"a text file that cannot be created", bytes_of("A\r\n"), "C:\\OUT\\", kvr::TYPE_DOS_TEXT,
       {{kvr::FileCall::create, 2, kvr::FileFault::fail}}, "Cannot create C:\\OUT\\SRCFILE.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    make_file("IN/SRC.FILE", c.source);
    kvrtest::make_directory(host("OUT"));
    std::map<std::string, Bytes> in = snapshot("IN"), out = snapshot("OUT");
    for (const kvr::FileFault& f : c.faults) kvr::inject_file_fault(f);
    Presets p;
    p.type = c.type;
    p.record_size = 256;
    EXPECT_EQ(command_check_in("C:\\IN\\SRC.FILE", c.dest, p), -1);
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, c.message);
    EXPECT_EQ(snapshot("IN"), in);
    EXPECT_EQ(snapshot("OUT"), out);
  }
}

// A check in into another directory writes its file beside, under a journal:
// the free space must hold both, each in whole clusters, or nothing is made
// and the disc is said to be full.
TEST_F(CheckinFailure, TheFreeSpaceHoldsTheFileAndItsJournal) {
  const struct {
    const char* what;
    Bytes source;
    int type;
  } sources[] = {
      {"a program", counting(1000), kvr::TYPE_PROG},
      {"a DOS text", filled(1000, 'A'), kvr::TYPE_DOS_TEXT},
  };
  for (const auto& s : sources) {
    for (const unsigned clusters : {2u, 3u}) {  // 512 bytes each: the file alone, or with its journal
      SCOPED_TRACE(std::string(s.what) + ", clusters free: " + std::to_string(clusters));
      streams.clear();
      make_file("IN/SRC.FILE", s.source);
      make_kvr_directory("OUT", Volume(12));
      const std::map<std::string, Bytes> out = snapshot("OUT");
      kvr::set_drive_allocation(2, 1, 512, clusters);
      Presets p;
      p.type = s.type;
      const int result = command_check_in("C:\\IN\\SRC.FILE", "C:\\OUT\\", p);
      kvr::set_free_space(2, -1);
      if (clusters == 2) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(streams.err, "There is not enough disc space left.\n");
        EXPECT_EQ(snapshot("OUT"), out);
      } else {
        EXPECT_EQ(result, 0) << streams.err;
        EXPECT_TRUE(exists("OUT/SRCFILE"));
      }
    }
  }
}

// The new file takes its name once its entry is written: a rename that fails
// is tried again through the journal and the check in succeeds; when that
// try fails too the entry and the journal stay, the run fails saying that
// the next run completes the check in, and the next run does.
TEST_F(CheckinFailure, ANewFileThatCannotTakeItsNameIsGivenItByTheJournal) {
  const struct {
    const char* what;
    int failures;
    int result;
    const char* message;
  } cases[] = {
      {"once", 1, 0, ""},
      {"at the journal's try too", 2, -1,
       "C:\\OUT\\SRCFILE is checked in, but its file could not take that name yet; the next run that changes "
       "C:\\OUT\\KVRVTD.DIR completes it.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    std::filesystem::remove_all(host("OUT"));
    make_file("IN/SRC.FILE", counting(300));
    make_kvr_directory("OUT", Volume(12));
    for (int n = 1; n <= c.failures; ++n) kvr::inject_file_fault({kvr::FileCall::rename, n, kvr::FileFault::fail});
    Presets p;
    p.type = kvr::TYPE_BIN;
    EXPECT_EQ(command_check_in("C:\\IN\\SRC.FILE", "C:\\OUT\\", p), c.result);
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, c.message);
    EXPECT_EQ(entry_name(entry("OUT", 0)), "SRCFILE   ");
    EXPECT_EQ(exists("OUT/SRCFILE"), c.result == 0);
    kvr::recover_directory("C:\\OUT\\");
    std::map<std::string, Bytes> out = snapshot("OUT");
    out.erase("KVRVTD.DIR");
    EXPECT_EQ(out, (std::map<std::string, Bytes>{{"SRCFILE", cat(counting(300), filled(212, 0xFF))}}));
  }
}

}  // namespace
}  // namespace citest
