// PUT, PURGE, RENAME and LABEL of a KVR directory: the built program against
// hand-built directories (generated names with name records, purged entries,
// a user's file under a derived name), each result read back with LIST /J,
// VTDCAT and VERIFY; and each command killed before every one of its host
// calls, followed by the next command and the check that every live entry
// reaches its own data, old or new, and nothing half made is left.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checkin_fixture.h"
#include "checkio/check_in.h"
#include "checkio/place_edits.h"
#include "checkio/put_file.h"
#include "kvrdir/directory_file.h"
#include "platform/host.h"
#include "support/interrupted_run.h"
#include "volume/records.h"

namespace citest {
namespace {

// KVR name -> the bytes of the DOS file its entry finds ("" when it finds
// none), for the live entries of a directory file; and the DOS files no live
// entry names.
struct Reading {
  std::string label;
  std::map<std::string, std::string> live;
  std::set<std::string> unnamed;
  bool operator==(const Reading&) const = default;
};
void PrintTo(const Reading& r, std::ostream* os) {
  *os << "label " << r.label << ";";
  for (const auto& [name, data] : r.live) *os << " " << name << "(" << data.size() << " bytes)";
  *os << "; unnamed:";
  for (const std::string& f : r.unnamed) *os << " " << f;
}

class DirEdits : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
  kvrtest::RunResult run(const std::vector<std::string>& args) { return kvrtest::run_kvrutil(args, c_drive_.path()); }
  // LIB of make_lib_with_prog with a purged entry GONE behind it and a user's
  // file PLOT that no entry names.
  void make_lib() {
    std::filesystem::remove_all(host("LIB"));
    Volume v(12, "LIBRY ");
    v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 14, 2});
    v.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 16, 4});
    v.set_entry(2, Entry{"GONE", kvr::TYPE_PURGED, 20, 1});
    v.set_entry(3, Entry{"B", kvr::TYPE_BIN, 21, 3});
    v.set_name_record(1, "PROG____._01");
    make_kvr_directory("LIB", v,
                       {{"A", filled(512, 1)}, {"PROG____._01", filled(1024, 2)}, {"B", filled(768, 3)}, {"PLOT", filled(9, 7)}});
    make_file("SRC/PROG", counting(1500));
  }
  Reading read_lib() const {
    Reading r;
    const Bytes d = file("LIB/KVRVTD.DIR");
    std::set<std::string> named;
    r.label = std::string(d.begin() + kvr::LABEL_VOLUME_NAME, d.begin() + kvr::LABEL_VOLUME_NAME + 6);
    for (int i = 0; i < 12 * 8; ++i) {
      const std::uint8_t* e = d.data() + 2 * 256 + i * 32;
      const std::uint16_t type = static_cast<std::uint16_t>(e[kvr::ENTRY_FILE_TYPE] << 8 | e[kvr::ENTRY_FILE_TYPE + 1]);
      if (type == kvr::TYPE_END) break;
      if (type == kvr::TYPE_PURGED) continue;
      char name[kvr::DOS_NAME_SIZE] = {};
      kvr::make_dos_name(e, name);
      kvr::apply_name_record(name, d.data() + 14 * 256 + i * 16);
      named.insert(name);
      std::string kvr_name(reinterpret_cast<const char*>(e + kvr::ENTRY_FILE_NAME), 10);
      kvr_name.erase(kvr_name.find_last_not_of(' ') + 1);
      const Bytes data = exists("LIB/" + std::string(name)) ? file("LIB/" + std::string(name)) : Bytes{};
      r.live[kvr_name] = std::string(data.begin(), data.end());
    }
    for (const std::string& f : kvrtest::files_in(host("LIB"))) {
      if (f != "KVRVTD.DIR" && named.count(f) == 0) r.unnamed.insert(f);
    }
    return r;
  }
};

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// RENAME: the file follows the derived name; where that is a user's file it
// takes the collision name with a name record; the user's file is never
// touched; VERIFY finds every entry and its file.
TEST_F(DirEdits, RenameMovesTheFileOrRecordsACollisionName) {
  make_lib();
  kvrtest::RunResult r = run({"RENAME", "LIB", "PROG", "Tool"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed \"PROG\" to \"Tool\".\n");
  r = run({"RENAME", "LIB", "B", "PLOT", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvrtest::files_in(host("LIB")),
            (std::vector<std::string>{"A", "KVRVTD.DIR", "PLOT", "PLOT____._03", "TOOL"}));
  EXPECT_EQ(file("LIB/TOOL"), filled(1024, 2));
  EXPECT_EQ(file("LIB/PLOT"), filled(9, 7));
  EXPECT_EQ(file("LIB/PLOT____._03"), filled(768, 3));
  EXPECT_EQ(stored_name("LIB", 1), "");  // the old record is cleared
  EXPECT_EQ(stored_name("LIB", 3), "PLOT____._03");
  EXPECT_EQ(name_marker("LIB", 3), 1);
  const std::string json = run({"LIST", "LIB", "/J"}).out;
  EXPECT_NE(json.find("\"name\": \"Tool\", \"type\": \"PROG\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"dos_name\": \"TOOL\", \"name_record\": false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"dos_name\": \"PLOT____._03\", \"name_record\": true"), std::string::npos) << json;
  const kvrtest::RunResult verify = run({"VERIFY", "LIB"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out.find("MISSING"), std::string::npos) << verify.out;
  // A KVR name differing only in case keeps its file where it is.
  ASSERT_EQ(run({"RENAME", "LIB", "Tool", "TOOL", "/Q"}).exit_code, 0);
  EXPECT_EQ(read_lib().live.at("TOOL"), text(filled(1024, 2)));
}

// PUT copies, in the file's own directory too, never touching the host file;
// /T keeps the empty lines of every line end; /R swaps the new data in.
TEST_F(DirEdits, PutCopiesTheHostFileAndReplacesWithR) {
  make_lib();
  make_file("notes.txt", bytes_of("one\r\n\r\ntwo\n\nthree\rfour"));
  ASSERT_EQ(run({"PUT", "notes.txt", "LIB", "/T", "/Q"}).exit_code, 0);
  std::filesystem::create_directories(host("OUT"));
  ASSERT_EQ(run({"GET", "LIB", "NOTES", "OUT", "/T", "/Q"}).exit_code, 0);
  EXPECT_EQ(text(file("OUT/NOTES.TXT")), "one\r\n\r\ntwo\r\n\r\nthree\r\nfour\r\n");

  make_file("LIB/NEW.BIN", counting(300));
  kvrtest::RunResult r = run({"PUT", "LIB\\NEW.BIN", "LIB", "/B", "/NPROG", "/R", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(file("LIB/NEW.BIN"), counting(300));
  EXPECT_EQ(file("LIB/PROG____._01"), cat(counting(300), filled(212, 0xFF)));
  EXPECT_EQ(entry_count(entry("LIB", 1)), 2u);
  // Into its own directory without a name: the KVR file is a copy beside it.
  r = run({"PUT", "LIB\\NEW.BIN", "LIB", "/DATA", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Reading after = read_lib();
  EXPECT_EQ(after.live.at("NEWBIN"), text(cat(counting(300), filled(212, 0xFF))));
  EXPECT_EQ(after.unnamed, (std::set<std::string>{"NEW.BIN", "PLOT"}));
  EXPECT_EQ(run({"VTDCAT", "LIB"}).exit_code, 0);
}

TEST_F(DirEdits, RefusalsChangeNothing) {
  make_lib();
  make_file("f.bin", counting(10));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"PUT", "f.bin", "LIB", "/B", "/NA"}, "Duplicate KV BASIC file name: \"A         \"!\n"},
      {{"PUT", "LIB\\A", "LIB", "/B", "/NA", "/R"}, "Cannot create LIB\\A.\n"},
      {{"PUT", "f.bin", "LIB", "/B", "/Nbad name"}, "Invalid KVBASIC file name.\n"},
      {{"PURGE", "LIB", "X*", "/Y"}, "No file matches X*.\n"},
      {{"PURGE", "LIB", "GONE"}, "No file matches GONE.\n"},
      {{"RENAME", "LIB", "A", "B"}, "Duplicate KV BASIC file name: \"B         \"!\n"},
      {{"RENAME", "LIB", "GONE", "C"}, "No file matches GONE.\n"},
      {{"RENAME", "LIB", "A", "no way"}, "Invalid KVBASIC file name.\n"},
      {{"LABEL", "LIB", "TOOLONG"}, "Invalid volume label.\n"},
      {{"LABEL", "NOWHERE", "X"}, "Cannot open file NOWHERE\\KVRVTD.DIR.\n"},
  };
  const std::map<std::string, Bytes> before = snapshot("LIB");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const kvrtest::RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(snapshot("LIB"), before);
  }
}

// PUT into a directory without its directory file makes one, and takes it
// away again when no entry was written into it.
TEST_F(DirEdits, PutMakesAMissingDirectoryFileOnlyForAnEntry) {
  make_file("bad.dat", cat(Bytes{0, 0, 0, 9}, counting(20)));  // nine records of 16 bytes in 24 bytes
  make_file("f.bin", counting(10));
  std::filesystem::create_directories(host("EMPTY"));
  kvrtest::RunResult r = run({"PUT", "bad.dat", "EMPTY", "/D", "16", "/NX", "/Q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("The source file is corrupt or not a BDAT file."), std::string::npos) << r.err;
  EXPECT_EQ(kvrtest::files_in(host("EMPTY")), std::vector<std::string>{});
  r = run({"PUT", "f.bin", "EMPTY", "/B", "/NX", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvrtest::files_in(host("EMPTY")), (std::vector<std::string>{"KVRVTD.DIR", "X"}));
  EXPECT_EQ(file("EMPTY/X"), cat(counting(10), filled(246, 0xFF)));
}

// PURGE purges every match, deletes their files, keeps the rest; LABEL reads
// and sets the volume name.
TEST_F(DirEdits, PurgeAndLabel) {
  make_lib();
  kvrtest::RunResult r = run({"PURGE", "LIB", "?", "/Y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Purged \"A\".\nPurged \"B\".\nNumber of files purged is 2.\n");
  EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"KVRVTD.DIR", "PLOT", "PROG____._01"}));
  EXPECT_EQ(entry_type_of(entry("LIB", 0)), kvr::TYPE_PURGED);
  EXPECT_EQ(entry_type_of(entry("LIB", 3)), kvr::TYPE_PURGED);
  EXPECT_EQ(read_lib().live, (std::map<std::string, std::string>{{"PROG", text(filled(1024, 2))}}));
  const std::string json = run({"LIST", "LIB", "/J", "/A"}).out;
  EXPECT_NE(json.find("\"name\": \"B\", \"type\": \"NULL\""), std::string::npos) << json;

  EXPECT_EQ(run({"LABEL", "LIB"}).out, "LIBRY\n");
  r = run({"LABEL", "LIB", "Arch1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "The volume label of LIB is now \"Arch1\".\n");
  EXPECT_EQ(run({"LABEL", "LIB"}).out, "Arch1\n");
  EXPECT_NE(run({"VTDCAT", "LIB"}).out.find("Arch1"), std::string::npos);
}

// A sync that fails in a purge: what is said and the exit code tell what
// happened, and the next run leaves the purge whole or not begun.
TEST_F(DirEdits, PurgeWhoseSyncFailsSaysWhatHappened) {
  const std::string not_whole =
      "The files are purged, but C:\\LIB\\KVRVTD.DIR could not be written out whole; the next run that changes it "
      "completes it.\n";
  const struct {
    const char* label;
    int nth;  // the commit that fails
    std::string err, out;
    bool purged;
  } cases[] = {
      {"the journal", 1, "Cannot update C:\\LIB\\KVRVTD.DIR.\n", "", false},
      {"the entries", 2, "Cannot update C:\\LIB\\KVRVTD.DIR.\n", "", false},
      {"the name records", 3, not_whole, "Purged \"A\".\nPurged \"B\".\nNumber of files purged is 2.\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    make_lib();
    kvr::drop_name_index();
    enter_cmd_mode(false);
    const Reading before = read_lib();
    streams.clear();
    kvr::inject_file_fault({kvr::FileCall::commit, c.nth, kvr::FileFault::fail});
    EXPECT_EQ(kvr::purge_files(*kvr::directory_place("C:\\LIB\\"), "?", false), -1);
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, c.err);
    EXPECT_EQ(streams.out, c.out);
    const std::map<std::string, std::string> left = {{"PROG", text(filled(1024, 2))}};
    EXPECT_EQ(read_lib().live, c.purged ? left : before.live);
    kvrtest::RunResult next = run({"VERIFY", "LIB"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    const Reading after = read_lib();
    EXPECT_EQ(after.live, c.purged ? left : before.live);
    EXPECT_EQ(after.unnamed, std::set<std::string>{"PLOT"});
  }
}

// Each command killed before each of its host calls: after the next command
// (which finishes what the journals record) the directory reads as before
// the command or as after it, every live entry reaching its own data; a purge
// is whole (every file gone with its entry) or not begun.
TEST_F(DirEdits, KilledBeforeEveryCallTheNextCommandFindsOldOrNew) {
  const struct {
    const char* name;
    std::function<int()> op;
  } ops[] = {
      {"put /R",
       [] {
         std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", "C:\\SRC\\PROG");
         kvr::preset_type = kvr::TYPE_PROG;
         kvr::preset_replace = 1;
         kvr::preset_kvr_name[0] = '\0';
         return kvr::put_file(*kvr::directory_place("C:\\LIB\\"));
       }},
      {"put new",
       [] {
         std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", "C:\\SRC\\PROG");
         kvr::preset_type = kvr::TYPE_BIN;
         kvr::preset_replace = 0;
         std::snprintf(kvr::preset_kvr_name, sizeof kvr::preset_kvr_name, "%-10.10s", "NEW");
         return kvr::put_file(*kvr::directory_place("C:\\LIB\\"));
       }},
      {"purge", [] { return kvr::purge_files(*kvr::directory_place("C:\\LIB\\"), "*", false); }},
      {"rename derived", [] { return kvr::rename_file(*kvr::directory_place("C:\\LIB\\"), "PROG", "TOOL"); }},
      {"rename generated", [] { return kvr::rename_file(*kvr::directory_place("C:\\LIB\\"), "PROG", "PLOT"); }},
      {"label", [] { return kvr::label_place(*kvr::directory_place("C:\\LIB\\"), "NEWLAB"); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    make_lib();
    const Reading old_state = read_lib();
    kvr::reset_file_call_counts();
    ASSERT_EQ(op.op(), 0) << streams.err;
    const Reading new_state = read_lib();
    ASSERT_NE(new_state, old_state);
    std::vector<std::pair<kvr::FileCall, long>> calls;
    for (int k = 0; k < static_cast<int>(kvr::FileCall::count); ++k) {
      auto call = static_cast<kvr::FileCall>(k);
      if (long n = kvr::file_call_count(call)) calls.push_back({call, n});
    }
    int killed = 0, old_seen = 0, new_seen = 0;
    for (const auto& [call, count] : calls) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth));
        make_lib();
        kvr::drop_name_index();
        if (!kvrtest::run_killed_at(call, static_cast<int>(nth), op.op)) continue;
        ++killed;
        const kvrtest::RunResult next = run({"VTDCAT", "LIB"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        const kvrtest::RunResult verify = run({"VERIFY", "LIB"});
        EXPECT_EQ(verify.out.find("MISSING"), std::string::npos) << verify.out;
        const Reading now = read_lib();
        if (now == old_state) {
          ++old_seen;
        } else {
          EXPECT_EQ(now, new_state);
          ++new_seen;
        }
      }
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    EXPECT_EQ(killed, old_seen + new_seen);
  }
}

}  // namespace
}  // namespace citest
