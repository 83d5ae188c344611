// VTD2DOS, DOS2VTD and DOS2DOS as a user runs them: the built program, its
// arguments, the drive checks, answers on standard input and exit codes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "copy/copy_fixture.h"
#include "volume/records.h"

namespace copytest {
namespace {

using kvrtest::run_kvrutil;

class CopyCommand : public CopyTest {};

TEST_F(CopyCommand, ArgumentsAndDrivesThatAreRefused) {
  make_kvr_directory("KVR", Volume(12));
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"VTD2DOS"}, "Missing parameter!\n"},
      {{"v2d", "a"}, "Invalid parameter value!\n"},
      {{"V2D", "1:"}, "Invalid parameter value!\n"},
      {{"V2D", "c:"}, "The source disc is not VTD-formatted.\n"},
      {{"V2D", "b:"}, "No disc in drive!\n"},
      {{"DOS2VTD"}, "Missing parameter!\n"},
      {{"D2V", "kvr"}, "Missing parameter!\n"},
      {{"D2V", "kvr", "a"}, "Invalid parameter value!\n"},
      {{"d2v", "kvr", "c:"}, "The destination disc is not VTD-formatted!\n"},
      {{"D2V", "kvr", "B:"}, "No disc in drive!\n"},
      {{"DOS2DOS"}, "Missing parameter!\n"},
      {{"D2D", "nosuch"}, "Cannot access source directory!\n"},
      {{"D2D", "kvr", "nosuch"}, "Cannot access destination directory!\n"},
      {{"D2D", "kvr", "C:\\KVR\\"}, "Source and destination directories must be different!\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    kvrtest::RunResult r = run_kvrutil(c.args, c_drive_.path());
    EXPECT_EQ(r.exit_code, 1);
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
    EXPECT_EQ(r.out, "");
  }
  // DOS2DOS without a destination copies into the current directory: refused
  // when that is the source.
  kvrtest::RunResult here = run_kvrutil({"D2D", "."}, host("KVR"));
  EXPECT_EQ(here.exit_code, 1);
  EXPECT_EQ(here.err, "Source and destination directories must be different!\n");
}

// The source directory file is tried once more after a key (the names are
// upper case by then: the same-directory test converts them).
TEST_F(CopyCommand, DosToDosTriesTheSourceOnceMore) {
  kvrtest::make_directory(host("EMPTY"));
  kvrtest::make_directory(host("DEST"));
  kvrtest::RunResult r = run_kvrutil({"D2D", "empty", "dest"}, c_drive_.path(), {}, "x");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Cannot open EMPTY\\KVRVTD.DIR.\nCannot open EMPTY\\KVRVTD.DIR.\n"
                   "EMPTY holds no KVRVTD.DIR: it is no KVR directory.\n");
  EXPECT_EQ(r.out, "Please make sure both directories are accessible. Hit any key to continue.\n");
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/KVRVTD.DIR")));
}

TEST_F(CopyCommand, WaitSwitchAsksBeforeTheCopyStarts) {
  insert_disc(raw_disc(1, Volume(14, "KVR_A ")));
  kvrtest::make_directory(host("DEST"));
  kvrtest::RunResult r = run_kvrutil({"V2D", "A:", "dest", "/W"}, c_drive_.path(), {{"KVRUTIL_A", temp("disc.img")}},
                                     "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Please make sure all disc(s) are in drive.  Hit [Enter] to start.\n", 0), 0u) << r.out;
  EXPECT_TRUE(kvrtest::file_exists(host("DEST/KVRVTD.DIR")));
}

// A copy keeps its finished files open until the flush of their batch: a
// process allowed few open files flushes sooner, and every file is copied.
TEST_F(CopyCommand, AProcessAllowedFewOpenFilesCopiesEveryFile) {
  constexpr int FILES = 200;
  Volume source(26);
  std::map<std::string, Bytes> files;
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "F" + std::to_string(1000 + i);
    source.set_entry(i, kvrtest::Entry{name, kvr::TYPE_BIN, static_cast<std::uint32_t>(100 + i), 1});
    files[name] = Bytes(256, static_cast<std::uint8_t>(i));
  }
  make_kvr_directory("SRC", source, files);
  make_kvr_directory("DEST", Volume(26));

  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit few = before;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const kvrtest::RunResult r = run_kvrutil({"D2D", "src", "dest", "/Q"}, c_drive_.path());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const auto& [name, bytes] : files) EXPECT_EQ(file("DEST/" + name), bytes) << name;
}

}  // namespace
}  // namespace copytest
