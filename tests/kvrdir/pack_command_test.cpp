// The PACK command as a user runs it.
#include <gtest/gtest.h>

#include <string>

#include "dir_fixture.h"
#include "support/harness.h"

namespace {

using kvrdirtest::DirFile;
using kvrdirtest::name_record;

constexpr std::uint16_t PROG = 0xE950;
// An entry of type 0 is purged: Pack drops it and moves the later entries up.
constexpr std::uint16_t PURGED = 0;

// A directory with a purged entry and a file under a generated name.
DirFile sample_directory() {
  DirFile dir;
  // Each entry gives name, type, start and length. OLD covers 14 to 17, so PROG starts at 18; with
  // OLD dropped, PROG should move to 18 - 4 = 14.
  dir.entries = {{"OLD", PURGED, 14, 4}, {"PROG", PROG, 18, 2}};
  // The record's index is that of PROG's entry, and its name must match the host file
  // make_kvr_directory writes, or the entry would reach no data.
  dir.names[1] = name_record("PROG____._01");
  return dir;
}

void make_kvr_directory(const std::string& host_dir) {
  kvrtest::make_directory(host_dir);
  kvrtest::write_file(host_dir + "/KVRVTD.DIR", sample_directory().bytes());
  // The attribute is set only after the bytes are written, since a read-only file may refuse the
  // write.
  kvrtest::make_read_only(host_dir + "/KVRVTD.DIR");
  kvrtest::write_file(host_dir + "/PROG____._01", "program");
  kvrtest::make_read_only(host_dir + "/PROG____._01");
}

TEST(PackCommand, PacksTheDirectoryGiven) {
  kvrtest::TempDir work;
  make_kvr_directory(work / "SUB");
  kvrtest::RunResult run = kvrtest::run_kvrutil({"pack", "SUB"}, work.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "-- Packing KVR directory -- \nPacking succeeded.\nPacked file: SUB\\KVRVTD.DIR\nBack up file: SUB\\KVRVTD.OLD\n");
  EXPECT_EQ(run.err, "");
  kvrdirtest::Bytes packed = kvrtest::read_file(work / "SUB/KVRVTD.DIR");
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(packed, 2, 0)), "PROG");
  // The first 14 is PROG's new start; the 14 in the next check is the sector of the name records,
  // and 0 is PROG's new index, down from 1.
  EXPECT_EQ(kvrdirtest::start_at(packed, 2, 0), 14u);
  EXPECT_EQ(kvrdirtest::record_at(packed, 14, 0), name_record("PROG", 0));
  EXPECT_TRUE(kvrtest::is_read_only(work / "SUB/KVRVTD.DIR"));
  // The backup must equal the unpacked bytes, so the fixture is simply built again for comparison.
  EXPECT_EQ(kvrtest::read_file(work / "SUB/KVRVTD.OLD"), sample_directory().bytes());
  EXPECT_EQ(kvrtest::read_file(work / "SUB/PROG"), kvrdirtest::Bytes({'p', 'r', 'o', 'g', 'r', 'a', 'm'}));
  EXPECT_FALSE(kvrtest::file_exists(work / "SUB/PROG____._01"));
}

TEST(PackCommand, PacksTheCurrentDirectoryQuietly) {
  kvrtest::TempDir work;
  make_kvr_directory(work.path());
  // With no directory named, Pack works on the one the command runs in.
  kvrtest::RunResult run = kvrtest::run_kvrutil({"PACK", "/Q"}, work.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(kvrtest::file_exists(work / "KVRVTD.OLD"));
  EXPECT_TRUE(kvrtest::file_exists(work / "PROG"));
}

TEST(PackCommand, AMissingDirectoryFileIsTestedOnceMoreAfterAKey) {
  kvrtest::TempDir work;
  // The input "x" answers the prompt once; the second failure then ends the command, hence two
  // "Cannot access" lines.
  kvrtest::RunResult run = kvrtest::run_kvrutil({"PACK", "NONE"}, work.path(), {}, "x");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "Please make sure the disc is accessible. Hit any key to continue.\n");
  EXPECT_EQ(run.err, "Cannot access NONE\\KVRVTD.DIR.\nCannot access NONE\\KVRVTD.DIR.\n"
                     "NONE is not there: make it first, or name a directory that is.\n");

  // Without input the prompt cannot be answered, so there is no second try.
  kvrtest::RunResult no_input = kvrtest::run_kvrutil({"PACK", "NONE"}, work.path());
  EXPECT_EQ(no_input.exit_code, 1);
  EXPECT_EQ(no_input.err, "Cannot access NONE\\KVRVTD.DIR.\nInput ended.\n");
}

}  // namespace
