// Check in within the source's own directory, and the replacement of a KVR
// file of the same name: the old version stays until the new one is whole.
#include <gtest/gtest.h>

#include "checkin_fixture.h"
#include "checkio/check_in.h"
#include "core/state.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/records.h"

namespace citest {
namespace {

// Tests check ins that touch files already in the destination. The first fixture passes a lone
// return as destination, so the source itself is padded, patched or renamed instead of copied. The
// second builds a library with a KVR file called PROG, takes a snapshot of it and replaces that
// file, both undisturbed and with faults set on chosen host calls. After nearly every failure the
// library must equal the snapshot. Faults are global, so they are set just before the check in and
// cleared right after it.
class SameDirectory : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
  int check_in(const std::string& source, int type, bool replace = false) {
    Presets p;
    p.type = type;
    p.replace = replace;
    return command_check_in(source, "\r", p);
  }
};

// The file already has the name its entry needs, so it is only extended: 1000 bytes and 24 of 0xFF
// make 1024, four sectors of 256. Check in also turns it read-only.
TEST_F(SameDirectory, TheSameNameIsPaddedInPlace) {
  make_file("LIB/PROG", counting(1000));
  ASSERT_EQ(check_in("C:\\LIB\\PROG", kvr::TYPE_PROG), 0) << streams.err;
  EXPECT_EQ(file("LIB/PROG"), cat(counting(1000), filled(24, 0xFF)));
  EXPECT_EQ(stored_name("LIB", 0), "PROG");
  EXPECT_EQ(entry_count(entry("LIB", 0)), 4u);
  EXPECT_EQ(snapshot("LIB").size(), 2u);  // PROG and the directory file
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/PROG")));
}

// The padded source takes over the new name and no copy stays under the old one.
TEST_F(SameDirectory, AnotherNameRenamesTheSource) {
  make_file("LIB/prog.bas", counting(1000));
  ASSERT_EQ(check_in("C:\\LIB\\prog.bas", kvr::TYPE_PROG), 0) << streams.err;
  EXPECT_FALSE(exists("LIB/prog.bas"));
  EXPECT_EQ(file("LIB/PROGBAS"), cat(counting(1000), filled(24, 0xFF)));
  EXPECT_EQ(entry_name(entry("LIB", 0)), "PROGBAS   ");
}

// The load address overwrites the first four bytes, high byte first, so 0x00012345 becomes 00 01
// 23 45. Nothing is inserted: the file stays 100 bytes long and its entry counts one sector.
TEST_F(SameDirectory, SystmGetsItsAddressInPlace) {
  make_file("LIB/SYSTEM", counting(100));
  Presets p;
  p.type = kvr::TYPE_SYSTM;
  p.load = 0x00012345;
  p.exec = 0x2000;
  ASSERT_EQ(command_check_in("C:\\LIB\\SYSTEM", "\r", p), 0) << streams.err;
  Bytes expected = counting(100);
  expected[0] = 0x00;
  expected[1] = 0x01;
  expected[2] = 0x23;
  expected[3] = 0x45;
  EXPECT_EQ(file("LIB/SYSTEM"), expected);
  EXPECT_EQ(entry_count(entry("LIB", 0)), 1u);
}

// Conversion reads one file while writing another, so source and target must differ. Here the KVR
// file to be replaced is the source itself, and even with the replace switch on, the check in is
// refused before anything changes.
TEST_F(SameDirectory, DosTextIsNeverConvertedOntoItself) {
  Volume v(12);
  v.set_entry(0, Entry{"NOTES", kvr::TYPE_ASCII, 14, 1});
  // The KVR file NOTES is the source itself.
  make_kvr_directory("LIB", v, {{"NOTES", bytes_of("line\r\n")}});
  std::map<std::string, Bytes> before = snapshot("LIB");
  EXPECT_EQ(check_in("C:\\LIB\\NOTES", kvr::TYPE_DOS_TEXT, true), -1);
  EXPECT_EQ(streams.err, "Cannot create C:\\LIB\\NOTES.\n");
  EXPECT_EQ(snapshot("LIB"), before);
}

// The name is given in lower case on purpose: the directory file has to be recognised whatever the
// case, or it would be entered in itself.
TEST_F(SameDirectory, TheDirectoryFileIsNeverCheckedIntoItsOwnDirectory) {
  Volume v(12);
  v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 14, 1});
  make_kvr_directory("LIB", v, {{"A", filled(256, 1)}});
  std::map<std::string, Bytes> before = snapshot("LIB");
  EXPECT_EQ(check_in("C:\\LIB\\kvrvtd.dir", kvr::TYPE_PROG), -1);
  EXPECT_EQ(streams.err, "Cannot access C:\\LIB\\KVRVTD.DIR.\n");
  EXPECT_EQ(snapshot("LIB"), before);
}

// The read-only attribute must not stop the padding or the renaming, and it is set again at the
// end.
TEST_F(SameDirectory, AReadOnlySourceIsStillPadded) {
  make_file("LIB/DATA.BIN", counting(300));
  kvrtest::make_read_only(host("LIB/DATA.BIN"));
  ASSERT_EQ(check_in("C:\\LIB\\DATA.BIN", kvr::TYPE_BIN), 0) << streams.err;
  EXPECT_EQ(file("LIB/DATABIN"), cat(counting(300), filled(212, 0xFF)));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/DATABIN")));
}

// LIB holding PROG (entry 1, 4 sectors, under a generated DOS name) between
// two other files.
class Replace : public CheckinTest {
 protected:
  // The snapshot comes last, once the library is complete, since the later comparisons rest on it.
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
    make_lib_with_prog();
    before = snapshot("LIB");
  }
  int check_in(const Bytes& source, bool replace, int type = kvr::TYPE_PROG) {
    make_file("SRC/PROG", source);
    Presets p;
    p.type = type;
    p.replace = replace;
    return command_check_in("C:\\SRC\\PROG", "C:\\LIB\\", p);
  }
  // The directory exactly as before, every file read-only, nothing beside.
  void expect_unchanged() {
    EXPECT_EQ(snapshot("LIB"), before);
    for (const auto& [name, bytes] : before) EXPECT_TRUE(kvrtest::is_read_only(host("LIB/" + name))) << name;
  }
  // Both kinds of source are larger than the 1024 bytes PROG has now. The text has 150 numbered
  // lines, 1390 bytes with their line ends; the other types get 1500 bytes, which pad to 1536, or
  // six sectors.
  static Bytes type_source(int type) {
    if (type != kvr::TYPE_DOS_TEXT) return counting(1500);
    std::string text;
    for (int i = 0; i < 150; ++i) text += "line " + std::to_string(i) + "\r\n";
    return bytes_of(text);
  }
  std::map<std::string, Bytes> before;
};

TEST_F(Replace, WithoutTheSwitchTheDuplicateIsRefused) {
  EXPECT_EQ(check_in(counting(1500), false), -1);
  EXPECT_EQ(streams.err, "Duplicate KV BASIC file name: \"PROG      \"!\n");
  expect_unchanged();
}

// 700 bytes need three sectors where PROG had four. The smaller file keeps its start at 16 and B
// stays at 20, so shrinking leaves a gap and moves no other entry. The generated DOS name is used
// again.
TEST_F(Replace, TheEntryIsRewrittenInPlace) {
  ASSERT_EQ(check_in(counting(700), true), 0) << streams.err;
  Bytes e = entry("LIB", 1);
  EXPECT_EQ(entry_start(e), 16u);
  EXPECT_EQ(entry_count(e), 3u);
  EXPECT_EQ(file("LIB/PROG____._01"), cat(counting(700), filled(68, 0xFF)));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/PROG____._01")));
  EXPECT_EQ(entry_start(entry("LIB", 2)), 20u);
  EXPECT_EQ(snapshot("LIB").size(), before.size());  // no temporary file left
}

// The number in a fault selects the call to hit: write 1 is the journal, write 2 the new file's
// data, write 3 the directory entry, and the one replace call swaps the files. A change in the
// order or number of writes shifts these numbers. All cases share one library, so each depends on
// the one before having restored it.
TEST_F(Replace, AFailedReplacementLeavesEverythingAsItWas) {
  const struct {
    const char* what;
    kvr::FileFault fault;
    int type;
    const char* message;
  } cases[] = {
      {"the journal cannot be written", {kvr::FileCall::write, 1, kvr::FileFault::fail}, kvr::TYPE_PROG,
       "Copy failed.\n"},
      {"a failed copy", {kvr::FileCall::write, 2, kvr::FileFault::fail}, kvr::TYPE_PROG, "Copy failed.\n"},
      {"a full disc while copying", {kvr::FileCall::write, 2, kvr::FileFault::disc_full}, kvr::TYPE_PROG,
       "Copy failed.\n"},
      {"a failed conversion", {kvr::FileCall::write, 2, kvr::FileFault::short_transfer, 0, 1}, kvr::TYPE_DOS_TEXT,
       "Copy failed.\n"},
      {"a failed entry write", {kvr::FileCall::write, 3, kvr::FileFault::fail}, kvr::TYPE_PROG,
       "Cannot update C:\\LIB\\KVRVTD.DIR.\n"},
      // The entry and the starts it moves change in one write of their sector.
      {"an entry write stored nowhere", {kvr::FileCall::write, 3, kvr::FileFault::disc_full}, kvr::TYPE_PROG,
       "Cannot update C:\\LIB\\KVRVTD.DIR.\n"},
      {"an entry write cut short", {kvr::FileCall::write, 3, kvr::FileFault::short_transfer, 0, 1}, kvr::TYPE_PROG,
       "Cannot update C:\\LIB\\KVRVTD.DIR.\n"},
      {"a failed swap", {kvr::FileCall::replace, 1, kvr::FileFault::fail}, kvr::TYPE_PROG,
       "Cannot create C:\\LIB\\PROG____._01.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    kvr::clear_file_faults();
    kvr::inject_file_fault(c.fault);
    // 1500 bytes: the replacement grows, so the entries behind it move.
    EXPECT_EQ(check_in(type_source(c.type), true, c.type), -1);
    // The fault is lifted before the results are looked at, so that it cannot reach beyond the
    // check in it was meant for.
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, c.message);
    expect_unchanged();
  }
}

// The new file is in place when the sync of its directory fails: it stays with
// its entry, and check in fails saying so.
TEST_F(Replace, AReplacementInPlaceButNotDurableStaysAndIsReported) {
  // The journal and the new file are made durable together in one flush of
  // the file system: the first directory sync is the swap's.
  kvr::inject_host_fault({kvr::DirCall::sync, 1, kvr::HostFault::fail});
  EXPECT_EQ(check_in(counting(700), true), -1);
  kvr::clear_host_faults();
  EXPECT_EQ(streams.err, "C:\\LIB\\PROG____._01 is in place, but the change could not be made durable.\n");
  EXPECT_EQ(file("LIB/PROG____._01"), cat(counting(700), filled(68, 0xFF)));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/PROG____._01")));
  EXPECT_EQ(entry_count(entry("LIB", 1)), 3u);
  EXPECT_EQ(snapshot("LIB").size(), before.size());  // no temporary file, no journal
}

// The new file needs 1536 bytes and 1024 are free. The 1024 bytes of the old version do not count
// as available, because it has to stay until the new one is whole.
TEST_F(Replace, NoSpaceForTheReplacement) {
  kvr::set_free_space(2, 1024);
  EXPECT_EQ(check_in(counting(1500), true), -1);
  EXPECT_EQ(streams.err, "There is not enough disc space left.\n");
  expect_unchanged();
}

}  // namespace
}  // namespace citest
