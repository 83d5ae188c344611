// Verify's repairs and what they must never do: take a file beyond the DOS
// size range for an empty or missing one, fail without saying so, leave a
// short file under an entry's name, or act on a name record it could not read.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_fixture.h"
#include "platform/host.h"
#include "core/state.h"
#include "support/interrupted_run.h"
#include "volume/records.h"

namespace cattest {
namespace {

namespace fs = std::filesystem;
using kvrtest::file_exists;
using kvrtest::is_read_only;
using kvrtest::read_file;

class VerifyRepair : public CatalogTest {};

// dos_file_size once cut the host's size to 32 bits: 4 GiB read as empty,
// 3 GiB as unreadable, 8 GiB + 1 KiB as a 1 KiB file.
TEST_F(VerifyRepair, AFileBeyondTheDosSizeRangeIsNeverRepaired) {
  struct Case {
    const char* what;
    std::uintmax_t size;
    bool too_large;
  };
  const Case cases[] = {
      {"the largest DOS size", 0x7FFFFFFF, false},
      {"2 GiB", 0x80000000u, true},
      {"3 GiB", 0xC0000000u, true},
      {"4 GiB", 0x100000000u, true},
      {"8 GiB and 1 KiB", 0x200000400u, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "H" + std::to_string(n++);
    Volume v(2);
    v.set_entry(0, Entry{"HUGE", kvr::TYPE_ASCII, 4, 4});
    std::string dir = make_kvr_directory(name, v);
    kvrtest::write_file(dir + "/HUGE", std::vector<std::uint8_t>{1});
    fs::resize_file(dir + "/HUGE", c.size);
    kvrtest::make_read_only(dir + "/HUGE");
    streams.clear();
    keys.type("PC");  // answers that must not be taken
    const std::size_t waiting = keys.remaining();

    EXPECT_EQ(command_verify(name + "\\"), 0);
    if (c.too_large) {
      EXPECT_EQ(streams.err, "Cannot access file " + name + "\\HUGE: it is too large for DOS.\n");
      EXPECT_EQ(streams.out.find("HUGE "), std::string::npos) << streams.out;
    } else {
      EXPECT_EQ(streams.err, "");
      EXPECT_NE(streams.out.find("< OK >"), std::string::npos) << streams.out;
    }
    EXPECT_EQ(keys.remaining(), waiting);
    EXPECT_EQ(fs::file_size(dir + "/HUGE"), c.size);
    EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), v.bytes());
    fs::remove_all(dir);
  }
}

// A repair that cannot be written says what failed, the listing goes on, and
// verify ends with a failure.
TEST_F(VerifyRepair, ARepairThatCannotBeWrittenSaysSoAndFailsVerify) {
  struct Case {
    const char* what;
    bool empty_file;  // LOG exists and is empty (else missing)
    const char* key;
    kvr::FileFault fault;
    const char* message;
    bool purged;      // the entry is purged in the directory file
    bool log_exists;  // LOG afterwards (empty, as before)
  };
  const Case cases[] = {
      {"purge: the sector cannot be written", false, "P", {kvr::FileCall::write, 1, kvr::FileFault::fail},
       "Cannot write LIB\\KVRVTD.DIR. The entry is not purged.\n", false, false},
      {"purge: the directory file cannot be opened", false, "P", {kvr::FileCall::open, 4, kvr::FileFault::fail},
       "Cannot write LIB\\KVRVTD.DIR. The entry is not purged.\n", false, false},
      {"purge: the empty file cannot be deleted", true, "P", {kvr::FileCall::remove, 1, kvr::FileFault::fail},
       "Cannot delete LIB\\LOG.\n", true, true},
      {"purge: not made durable", false, "P", {kvr::FileCall::commit, 1, kvr::FileFault::fail},
       "The entry is purged, but LIB\\KVRVTD.DIR could not be made durable.\n", true, false},
      {"purge of an empty file: its journal not made durable", true, "P", {kvr::FileCall::commit, 1, kvr::FileFault::fail},
       "Cannot write LIB\\KVRVTD.DIR. The entry is not purged.\n", false, true},
      {"purge of an empty file: not made durable", true, "P", {kvr::FileCall::commit, 2, kvr::FileFault::fail},
       "The entry is purged, but LIB\\KVRVTD.DIR could not be made durable.\n", true, true},
      {"create: a write fails", false, "C", {kvr::FileCall::write, 3, kvr::FileFault::fail},
       "Cannot create LIB\\LOG.\n", false, false},
      {"create: the disc is full", true, "C", {kvr::FileCall::write, 1, kvr::FileFault::disc_full},
       "Cannot create LIB\\LOG.\n", false, true},
      {"create: not made durable", false, "C", {kvr::FileCall::commit, 1, kvr::FileFault::fail},
       "Cannot create LIB\\LOG.\n", false, false},
      {"create: the file cannot take its name", false, "C", {kvr::FileCall::rename, 1, kvr::FileFault::fail},
       "Cannot create LIB\\LOG.\n", false, false},
      {"create: the empty file cannot be replaced", true, "C", {kvr::FileCall::replace, 1, kvr::FileFault::fail},
       "Cannot create LIB\\LOG.\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v(2);
    v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 4});
    v.set_entry(1, Entry{"NEXT", kvr::TYPE_ASCII, 8, 1});
    std::map<std::string, std::vector<std::uint8_t>> files{{"NEXT", sectors(1)}};
    if (c.empty_file) files["LOG"] = {};
    fs::remove_all(host("LIB"));
    std::string dir = make_kvr_directory("LIB", v, files);
    streams.clear();
    kvr::clear_file_faults();
    keys.type(c.key);
    kvr::inject_file_fault(c.fault);

    EXPECT_EQ(command_verify("LIB\\"), -1);
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, c.message);
    EXPECT_NE(streams.out.find("NEXT          ASCII   NEXT              < OK >"), std::string::npos);  // the listing went on
    std::vector<std::uint8_t> after = read_file(dir + "/KVRVTD.DIR");
    EXPECT_EQ(after[2 * 256 + 11], c.purged ? 0 : 1);
    EXPECT_EQ(file_exists(dir + "/LOG"), c.log_exists);
    if (c.log_exists) {
      EXPECT_EQ(read_file(dir + "/LOG").size(), 0u);
    }
    EXPECT_FALSE(file_exists(dir + "/KVRVTD.TMP"));
    EXPECT_TRUE(is_read_only(dir + "/KVRVTD.DIR"));
  }
}

TEST_F(VerifyRepair, AFailedRepairEndsTheCommandWithExitCode1) {
  Volume v(2);
  v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 4});
  std::string dir = make_kvr_directory("LIB", v);
  // A directory in the way of the file the repair writes first.
  kvrtest::make_directory(dir + "/KVRVTD.TMP");
  kvrtest::RunResult run = kvrtest::run_kvrutil({"VERIFY", "LIB"}, c_drive_.path(), {}, "C");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Cannot create LIB\\LOG.\n");
  EXPECT_FALSE(file_exists(dir + "/LOG"));
}

// A created file appears under the entry's name only whole and read-only; one
// a killed run was writing is removed by the next operation on the directory.
TEST_F(VerifyRepair, AnInterruptedCreateNeverLeavesAShortFile) {
  Volume v(2);
  v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 4});
  std::string dir = make_kvr_directory("LIB", v);
  kvrtest::write_file(dir + "/KVRVTD.TMP", sectors(1, 0xFF));  // left by a killed run
  EXPECT_EQ(command_catalog("LIB\\"), 0);
  EXPECT_FALSE(file_exists(dir + "/KVRVTD.TMP"));

  // A file of 40000 sectors, stopped at random moments.
  Volume big(2);
  big.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 40000});
  std::mt19937 random(1222);
  for (int run = 0; run < 12; ++run) {
    std::string name = "K" + std::to_string(run);
    std::string kdir = make_kvr_directory(name, big);
    long delay = std::uniform_int_distribution<long>(0, 60000)(random);
    kvrtest::run_kvrutil_interrupted({"VERIFY", name}, c_drive_.path(), "C", run % 2 ? SIGKILL : SIGTERM, delay);
    if (file_exists(kdir + "/LOG")) {
      EXPECT_EQ(fs::file_size(kdir + "/LOG"), 40000u * 256) << run;
      EXPECT_TRUE(is_read_only(kdir + "/LOG")) << run;
    }
    kvrtest::RunResult next = kvrtest::run_kvrutil({"VERIFY", name}, c_drive_.path(), {}, "N");
    EXPECT_EQ(next.exit_code, 0) << run;
    EXPECT_EQ(next.out.find("< OK >") != std::string::npos, file_exists(kdir + "/LOG")) << run;
    EXPECT_FALSE(file_exists(kdir + "/KVRVTD.TMP")) << run;
    fs::remove_all(kdir);
  }
}

// Without its name record an entry's file is not known: the derived name may
// be another file's, so neither listing goes on.
TEST_F(VerifyRepair, ANameRecordThatCannotBeReadFailsTheListing) {
  for (int verify = 0; verify <= 1; ++verify) {
    SCOPED_TRACE(verify ? "verify" : "catalog");
    std::string name = verify ? "V" : "C";
    Volume v(2);
    v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 1});
    v.set_name_record(0, "LOG_____._00", 1);
    std::string dir = make_kvr_directory(name, v, {{"LOG", {}}, {"LOG_____._00", sectors(1)}});
    streams.clear();
    keys.type("P");
    // The geometry, the label, the directory sector, then the name records
    // (a short read is read on from: only a failed one loses the record).
    kvr::inject_file_fault({kvr::FileCall::read, 4, kvr::FileFault::fail});

    EXPECT_EQ(verify ? command_verify(name + "\\") : command_catalog(name + "\\"), -1);
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, "A read error has occurred.\n");
    EXPECT_TRUE(file_exists(dir + "/LOG"));
    EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), v.bytes());
  }
}

}  // namespace
}  // namespace cattest
