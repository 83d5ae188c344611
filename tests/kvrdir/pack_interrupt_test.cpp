// Pack cut short: killed at each of its steps and at random moments, the next
// command on the directory finds a directory file that is read-only, in which
// every live entry reaches its own data and no file is left that no entry
// names; a journal that is damaged or hostile is never followed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dir_fixture.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/pack.h"
#include "kvrdir/pack_journal.h"
#include "platform/dos.h"
#include "core/state.h"
#include "support/harness.h"
#include "support/interrupted_run.h"
#include "volume/records.h"

namespace {

namespace fs = std::filesystem;
using kvrdirtest::Bytes;
using kvrdirtest::DirFile;
using kvrdirtest::name_record;

constexpr std::uint16_t PROG = 0xE950;
constexpr std::uint16_t PURGED = 0;

std::string data_of(std::uint32_t id) { return "data of " + std::to_string(id); }

std::string generated(const std::string& derived, int index) {
  std::uint8_t record[16];
  kvr::make_unique_name(record, derived.c_str(), index);
  return reinterpret_cast<const char*>(record);
}

// A KVR directory of 8 x dir_length entries: every seventh purged, every
// third live one under the generated name of its old index (renamed back),
// and every tenth sharing its derived name with the entry before it, under a
// generated name (renamed to the collision name of its new index). Each live
// entry carries its own id in its implementation field, and its file holds
// "data of <id>". Returns the ids of the live entries.
std::set<std::uint32_t> make_kvr_directory(const std::string& host_dir, int dir_length) {
  fs::remove_all(host_dir);
  fs::create_directories(host_dir);
  DirFile dir;
  dir.dir_length = static_cast<std::uint16_t>(dir_length);
  const int slots = 8 * dir_length;
  std::vector<std::string> files(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    const bool shared = i % 10 == 9;
    char name[16];
    std::snprintf(name, sizeof name, "E%04d", shared ? i - 1 : i);
    const bool purged = i % 7 == 6;
    dir.entries.push_back({name, purged ? PURGED : PROG, static_cast<std::uint32_t>(dir.table_sector() + i), 1});
    if (purged) continue;
    std::string file = name;
    if (shared || i % 3 == 0) {
      file = generated(name, i);
      dir.names[i] = name_record(file);
    }
    files[static_cast<std::size_t>(i)] = file;
  }
  Bytes bytes = dir.bytes();
  std::set<std::uint32_t> ids;
  for (int i = 0; i < slots; ++i) {
    const std::string& file = files[static_cast<std::size_t>(i)];
    if (file.empty()) continue;
    kvr::put_be32(bytes.data() + dir.dir_start * 256 + i * 32 + 28, static_cast<std::uint32_t>(i));
    kvrtest::write_file(host_dir + "/" + file, data_of(static_cast<std::uint32_t>(i)));
    kvrtest::make_read_only(host_dir + "/" + file);
    ids.insert(static_cast<std::uint32_t>(i));
  }
  kvrtest::write_file(host_dir + "/KVRVTD.DIR", bytes);
  kvrtest::make_read_only(host_dir + "/KVRVTD.DIR");
  return ids;
}

struct DirectoryState {
  bool packed = true;  // no purged entry is left
};

// The state a command must find: the directory file read-only; every live
// entry reaching the file that holds its own data, no two entries one file;
// exactly the live entries there were; and no file beside the directory file
// and its backup that no entry names.
DirectoryState expect_consistent(const std::string& host_dir, const std::set<std::uint32_t>& ids, const std::string& what) {
  DirectoryState state;
  const std::string dir_path = host_dir + "/KVRVTD.DIR";
  EXPECT_TRUE(kvrtest::file_exists(dir_path)) << what;
  if (!kvrtest::file_exists(dir_path)) return state;
  EXPECT_TRUE(kvrtest::is_read_only(dir_path)) << what;
  Bytes file = kvrtest::read_file(dir_path);
  const int dir_start = static_cast<int>(kvrdirtest::be32(file.data() + 8) & 0xFFFF);
  const int dir_length = static_cast<int>(kvrdirtest::be32(file.data() + 16) & 0xFFFF);
  const int table = dir_start + dir_length;
  std::set<std::uint32_t> found;
  std::set<std::string> named;
  for (int i = 0; i < 8 * dir_length; ++i) {
    Bytes entry = kvrdirtest::entry_at(file, dir_start, i);
    std::uint16_t type = kvrdirtest::type_at(file, dir_start, i);
    if (type == 0xFFFF) break;
    if (type == PURGED) {
      state.packed = false;
      continue;
    }
    char name[kvr::DOS_NAME_SIZE] = {};
    kvr::make_dos_name(entry.data(), name);
    kvrdirtest::NameRecord record = kvrdirtest::record_at(file, table, i);
    kvr::apply_name_record(name, record.data());
    std::uint32_t id = kvrdirtest::be32(entry.data() + 28);
    EXPECT_TRUE(found.insert(id).second) << what << ": entry " << id << " twice";
    EXPECT_TRUE(named.insert(name).second) << what << ": two entries name " << name;
    std::string path = host_dir + "/" + name;
    if (!kvrtest::file_exists(path)) {
      ADD_FAILURE() << what << ": entry " << id << " names " << name << ", which is missing";
      continue;
    }
    Bytes data = kvrtest::read_file(path);
    EXPECT_EQ(std::string(data.begin(), data.end()), data_of(id)) << what << ": " << name;
  }
  EXPECT_EQ(found, ids) << what;
  for (const auto& item : fs::directory_iterator(host_dir)) {
    std::string name = item.path().filename().string();
    if (name == "KVRVTD.DIR" || name == "KVRVTD.OLD") continue;
    EXPECT_TRUE(named.count(name) != 0) << what << ": " << name << " is named by no entry";
  }
  return state;
}

}  // namespace

namespace {

int steps_seen = 0;
int kill_at_step = 0;

void count_step() {
  if (++steps_seen == kill_at_step) raise(SIGKILL);
}

class PackInterruption : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    enter_cmd_mode(true);
  }
  void TearDown() override {
    kvr::set_pack_step_hook(nullptr);
    kvrtest::KvrTest::TearDown();
  }
  // Packs C:\<name>\ in a child process killed at the given step (0: never);
  // true when the kill ended it.
  bool pack_killed_at(const std::string& name, int step) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      steps_seen = 0;
      kill_at_step = step;
      kvr::set_pack_step_hook(count_step);
      std::snprintf(kvr::src_dir, kvr::SRC_DIR_SIZE, "C:\\%s\\", name.c_str());
      int result = kvr::pack_directory();
      _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // The next command on the directory, as a user runs it.
  void list_directory(const std::string& name, const std::string& what) {
    kvrtest::RunResult run = kvrtest::run_kvrutil({"VTDCAT", name}, c_drive_.path());
    EXPECT_EQ(run.exit_code, 0) << what << ": " << run.err;
  }
};

TEST_F(PackInterruption, KilledAtEveryStepThePackIsFinishedByTheNextCommand) {
  make_kvr_directory(host("COUNT"), 6);
  steps_seen = 0;
  kvr::set_pack_step_hook(count_step);
  std::strcpy(kvr::src_dir, "C:\\COUNT\\");
  ASSERT_EQ(kvr::pack_directory(), 0);
  kvr::set_pack_step_hook(nullptr);
  const int steps = steps_seen;
  ASSERT_GT(steps, 10);  // the renames, the backup, the swap and the end

  for (int step = 1; step <= steps; ++step) {
    std::string name = "K" + std::to_string(step);
    std::string what = "killed at step " + std::to_string(step);
    std::set<std::uint32_t> ids = make_kvr_directory(host(name), 6);
    Bytes before = kvrtest::read_file(host(name + "/KVRVTD.DIR"));
    ASSERT_TRUE(pack_killed_at(name, step)) << what;
    list_directory(name, what);
    // The journal was complete at every step: the pack is finished.
    DirectoryState state = expect_consistent(host(name), ids, what);
    EXPECT_TRUE(state.packed) << what;
    EXPECT_EQ(kvrtest::read_file(host(name + "/KVRVTD.OLD")), before) << what;
  }
}

TEST_F(PackInterruption, StoppedAtRandomMomentsTheNextCommandFindsEveryEntry) {
  const int dir_length = 60;  // 480 entries, some 170 renames
  std::set<std::uint32_t> ids = make_kvr_directory(host("TIMED"), dir_length);
  auto begin = std::chrono::steady_clock::now();
  kvrtest::RunResult full = kvrtest::run_kvrutil({"PACK", "TIMED", "/Q"}, c_drive_.path());
  const long full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_EQ(full.exit_code, 0) << full.err;
  expect_consistent(host("TIMED"), ids, "uninterrupted");

  std::mt19937 random(20261222);
  const int signals[] = {SIGKILL, SIGTERM, SIGHUP};
  int interrupted = 0;
  // The signal comes at a random moment within the length of a run. A run
  // that ended before it says the measured length was too long (a first run
  // is slower, a loaded machine varies): the range shrinks, so that most runs
  // are stopped part way however fast the pack has become.
  long range = full_us;
  // At least 30 runs, and more while too few of them were stopped part way.
  for (int run = 0; run < 30 || (interrupted <= 10 && run < 120); ++run) {
    const int sig = signals[run % 3];
    const long delay = std::uniform_int_distribution<long>(0, range)(random);
    std::string name = "R" + std::to_string(run);
    std::string what = "signal " + std::to_string(sig) + " after " + std::to_string(delay) + " us";
    ids = make_kvr_directory(host(name), dir_length);
    if (kvrtest::run_kvrutil_interrupted({"PACK", name, "/Q"}, c_drive_.path(), "", sig, delay)) {
      ++interrupted;
    } else {
      range = std::max(range * 3 / 4, 200L);
    }
    list_directory(name, what);
    expect_consistent(host(name), ids, what);
    fs::remove_all(host(name));
  }
  EXPECT_GT(interrupted, 10);  // most runs were stopped part way
}

// A journal is outside input: one that is cut short, damaged, written for
// another directory file or naming unsafe renames is never followed, and no
// rename ever replaces a file.
TEST_F(PackInterruption, ADamagedOrHostileJournalIsNeverFollowed) {
  struct Case {
    const char* what;
    const char* to;           // the new name of A's file in the one record
    bool for_this_directory;  // the journal carries the sum of this directory file
    bool complete;
    bool flip_a_byte;
    bool followed;            // the sound journal: the pack is finished
  };
  const Case cases[] = {
      {"sound", "A", true, true, false, true},
      {"cut short", "A", true, false, false, false},
      {"a byte changed", "A", true, true, true, false},
      {"written for another directory file", "A", false, true, false, false},
      {"a name outside the directory", "..\\OUT", true, true, false, false},
      {"a name with a drive", "C:OUT", true, true, false, false},
      {"the directory file itself", "KVRVTD.DIR", true, true, false, false},
  };
  kvrtest::write_file(host("OUT"), "outside");
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "J" + std::to_string(n++);
    kvrtest::make_directory(host(name));
    DirFile dir;
    dir.entries = {{"A", PROG, 14, 1}};
    dir.names[0] = name_record("A____._00");
    Bytes dir_bytes = dir.bytes();
    dir.names[0] = name_record("A", 0);
    Bytes packed_bytes = dir.bytes();
    kvrtest::write_file(host(name + "/KVRVTD.DIR"), dir_bytes);
    kvrtest::make_read_only(host(name + "/KVRVTD.DIR"));
    kvrtest::write_file(host(name + "/A____._00"), "data of A");
    kvrtest::write_file(host(name + "/KVRVTD.NEW"), packed_bytes);

    // The journal, byte by byte as Pack writes it.
    Bytes journal(32, 0);
    std::memcpy(journal.data(), "KVRJNL\0\1", 8);
    Bytes record(32, 0);
    std::memcpy(record.data(), "A____._00", 9);
    std::memcpy(record.data() + 14, c.to, std::strlen(c.to));
    journal.insert(journal.end(), record.begin(), record.end());
    if (c.complete) {
      Bytes trailer(64, 0);
      std::memcpy(trailer.data(), "KVRJEND\0", 8);
      std::uint32_t before = kvr::crc32_update(0, dir_bytes.data(), dir_bytes.size());
      kvr::put_be32(trailer.data() + 8, 1);
      kvr::put_be32(trailer.data() + 16, static_cast<std::uint32_t>(dir_bytes.size()));
      kvr::put_be32(trailer.data() + 20, c.for_this_directory ? before : before ^ 1);
      kvr::put_be32(trailer.data() + 28, static_cast<std::uint32_t>(packed_bytes.size()));
      kvr::put_be32(trailer.data() + 32, kvr::crc32_update(0, packed_bytes.data(), packed_bytes.size()));
      journal.insert(journal.end(), trailer.begin(), trailer.end());
      std::uint32_t crc = kvr::crc32_update(0, journal.data(), journal.size() - 4);
      kvr::put_be32(journal.data() + journal.size() - 4, crc);
      if (c.flip_a_byte) journal[40] ^= 0x20;
    }
    kvrtest::write_file(host(name + "/KVRVTD.JNL"), journal);

    list_directory(name, c.what);
    EXPECT_EQ(kvrtest::read_file(host(name + "/KVRVTD.DIR")), c.followed ? packed_bytes : dir_bytes) << c.what;
    EXPECT_EQ(kvrtest::file_exists(host(name + "/A____._00")), !c.followed) << c.what;
    EXPECT_EQ(kvrtest::file_exists(host(name + "/A")), c.followed) << c.what;
    EXPECT_FALSE(kvrtest::file_exists(host(name + "/KVRVTD.JNL"))) << c.what;
    Bytes out = kvrtest::read_file(host("OUT"));
    EXPECT_EQ(std::string(out.begin(), out.end()), "outside") << c.what;
  }
}

// A journal that is sound and belongs to the directory file but whose packed
// copy is not whole is undone; a rename back never replaces a file that has
// taken the old name meanwhile.
TEST_F(PackInterruption, AnUndoneRenameNeverReplacesAFile) {
  kvrtest::make_directory(host("U"));
  DirFile dir;
  dir.entries = {{"A", PROG, 14, 1}, {"B", PROG, 15, 1}};
  dir.names[0] = name_record("A____._00");
  dir.names[1] = name_record("B____._01");
  Bytes dir_bytes = dir.bytes();
  kvrtest::write_file(host("U/KVRVTD.DIR"), dir_bytes);
  kvrtest::make_read_only(host("U/KVRVTD.DIR"));
  // Both renames were made; then another file took B's old name.
  kvrtest::write_file(host("U/A"), "data of A");
  kvrtest::write_file(host("U/B"), "data of B");
  kvrtest::write_file(host("U/B____._01"), "someone else's");
  ASSERT_EQ(kvr::journal_begin("C:\\U\\KVRVTD.JNL"), 0);
  ASSERT_EQ(kvr::journal_add("A____._00", "A", 0), 0);
  ASSERT_EQ(kvr::journal_add("B____._01", "B", 1), 0);
  kvr::FileSum before{static_cast<std::uint32_t>(dir_bytes.size()), kvr::crc32_update(0, dir_bytes.data(), dir_bytes.size())};
  ASSERT_EQ(kvr::journal_finish(before, kvr::FileSum{1, 2}), 0);  // no packed copy: undone

  list_directory("U", "undo");
  EXPECT_EQ(kvrtest::read_file(host("U/KVRVTD.DIR")), dir_bytes);
  EXPECT_TRUE(kvrtest::file_exists(host("U/A____._00")));
  EXPECT_FALSE(kvrtest::file_exists(host("U/A")));
  Bytes b = kvrtest::read_file(host("U/B____._01"));
  EXPECT_EQ(std::string(b.begin(), b.end()), "someone else's");
  EXPECT_TRUE(kvrtest::file_exists(host("U/B")));
  EXPECT_FALSE(kvrtest::file_exists(host("U/KVRVTD.JNL")));
}

}  // namespace
