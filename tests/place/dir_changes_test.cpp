// The changes of a KVR directory's entries through its place: purge, rename,
// retype, the created time and the label, byte for byte in the directory file
// and the DOS files; each failure a status that leaves the directory as it
// was; and a purge killed before any of its calls whole or not begun.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dir_place_fixture.h"
#include "platform/host.h"
#include "platform/host_calls.h"
#include "volume/records.h"

namespace placetest {
namespace {

using kvr::PlaceCode;
using kvr::PlaceMode;

constexpr std::size_t DIR_AT = 2 * 256;     // LIB's directory
constexpr std::size_t TABLE_AT = 14 * 256;  // LIB's name table

void set_type(Bytes& dir_file, int index, std::uint16_t type) {
  dir_file[DIR_AT + index * 32 + kvr::ENTRY_FILE_TYPE] = static_cast<std::uint8_t>(type >> 8);
  dir_file[DIR_AT + index * 32 + kvr::ENTRY_FILE_TYPE + 1] = static_cast<std::uint8_t>(type);
}

class DirChanges : public DirPlaceTest {
 protected:
  void TearDown() override {
    kvr::clear_host_faults();
    DirPlaceTest::TearDown();
  }
  // LIB with a fifth entry "a", whose DOS file is A as well.
  void make_lib_sharing_a() {
    make_lib();
    Volume v(12, "LIBRY ");
    v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 14, 2});
    v.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 16, 4});
    v.set_entry(2, Entry{"GONE", kvr::TYPE_PURGED, 20, 1});
    v.set_entry(3, Entry{"B", kvr::TYPE_BIN, 21, 3});
    v.set_entry(4, Entry{"a", kvr::TYPE_BIN, 24, 2});
    v.set_name_record(1, "PROG____._01");
    make_dir("LIB", v, {{"A", filled(512, 1)}, {"PROG____._01", filled(1024, 2)}, {"B", filled(768, 3)}, {"PLOT", filled(9, 7)}});
  }
  // The live entries named, from one walk of a place open to write.
  std::vector<kvr::PlaceEntry> named(kvr::KvrPlace& place, const std::vector<std::string>& names) {
    std::vector<kvr::PlaceEntry> out;
    for (const kvr::PlaceEntry& e : walk(place)) {
      if (kvr::entry_type(e.entry) == kvr::TYPE_PURGED) continue;
      for (const std::string& n : names) {
        if (std::memcmp(e.entry, name_field(n).data(), 10) == 0) out.push_back(e);
      }
    }
    EXPECT_EQ(out.size(), names.size());
    return out;
  }
};

// A purge marks each entry purged and clears its record, and only then the
// DOS files go; a file another live entry names stays.
TEST_F(DirChanges, PurgeMarksEntriesAndDeletesTheFilesNoOtherEntryNames) {
  make_lib_sharing_a();
  Bytes expected = file("LIB/KVRVTD.DIR");
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  ASSERT_TRUE(place->purge(named(*place, {"PROG", "B", "a"})).ok());
  place->close();
  for (int i : {1, 3, 4}) set_type(expected, i, kvr::TYPE_PURGED);
  std::memset(expected.data() + TABLE_AT + 16, 0, 16);
  EXPECT_EQ(file("LIB/KVRVTD.DIR"), expected);
  EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "KVRVTD.DIR", "PLOT"}));
  EXPECT_EQ(file("LIB/A"), filled(512, 1));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/KVRVTD.DIR")));
}

// Few purged files or many, the file another live entry names stays and
// every other goes.
TEST_F(DirChanges, PurgeKeepsTheFileAnotherEntryNamesAmongFewOrMany) {
  for (int purged : {4, 40}) {
    SCOPED_TRACE(purged);
    Volume v(12);
    std::map<std::string, Bytes> files;
    std::vector<std::string> names;
    for (int i = 0; i < purged; ++i) {
      const std::string name = "P" + std::to_string(100 + i);
      v.set_entry(i, Entry{name, kvr::TYPE_BIN, static_cast<std::uint32_t>(20 + i), 1});
      files[name] = filled(256, static_cast<std::uint8_t>(i));
      names.push_back(name);
    }
    v.set_entry(purged, Entry{"p102", kvr::TYPE_BIN, 90, 1});  // its file is P102 too
    v.set_entry(purged + 1, Entry{"P10", kvr::TYPE_BIN, 91, 1});
    files["P10"] = filled(256, 0xAA);
    make_dir("LIB", v, files);
    auto place = lib();
    ASSERT_TRUE(place->open(PlaceMode::write).ok());
    ASSERT_TRUE(place->purge(named(*place, names)).ok());
    place->close();
    EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"KVRVTD.DIR", "P10", "P102"}));
    EXPECT_EQ(read_dir("LIB").live.at("p102"), text(filled(256, 2)));
  }
}

// What a purge refuses or meets: each a status, the directory as it was (a
// purge that is durable goes on, and says what it could not finish).
TEST_F(DirChanges, PurgeFailuresLeaveTheDirectoryAsItWasOrSayWhatStays) {
  struct Case {
    const char* what;
    kvr::HostCall call;  // a fault on its nth call, nth 0 for none
    int nth;
    PlaceCode code;
    bool purged;  // the entries are purged
  };
  const Case cases[] = {
      {"the journal cannot be made", kvr::FileCall::create, 1, PlaceCode::update_failed, false},
      {"a sector cannot be written", kvr::FileCall::write, 2, PlaceCode::update_failed, false},
      {"the sectors are not durable", kvr::FileCall::commit, 2, PlaceCode::update_failed, false},
      {"a record cannot be cleared", kvr::FileCall::write, 4, PlaceCode::purged_not_whole, true},
      {"a file cannot be deleted", kvr::FileCall::remove, 1, PlaceCode::file_not_deleted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_lib();
    const Reading before = read_dir("LIB");
    auto place = lib();
    ASSERT_TRUE(place->open(PlaceMode::write).ok());
    const std::vector<kvr::PlaceEntry> entries = named(*place, {"PROG", "B"});
    kvr::reset_file_call_counts();
    kvr::inject_host_fault(kvr::HostFault{c.call, c.nth, kvr::HostFault::fail});
    const kvr::PlaceStatus s = place->purge(entries);
    kvr::clear_host_faults();
    EXPECT_EQ(s.code, c.code);
    place->close();
    // The next run that changes the directory finishes or drops the purge.
    ASSERT_TRUE(place->open(PlaceMode::write).ok());
    place->close();
    const Reading after = read_dir("LIB");
    if (c.purged) {
      EXPECT_EQ(after.live.count("PROG") + after.live.count("B"), 0u);
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_FALSE(exists("LIB/KVRPG.JNL"));
  }
  // An entry, or its name record, no longer as the caller was given it:
  // nothing changes.
  for (bool record : {false, true}) {
    SCOPED_TRACE(record ? "its record" : "the entry");
    make_lib();
    auto place = lib();
    ASSERT_TRUE(place->open(PlaceMode::write).ok());
    std::vector<kvr::PlaceEntry> entries = named(*place, {"A", "PROG"});
    if (record) {
      entries[1].record[3] = 'X';
    } else {
      entries[1].entry[kvr::ENTRY_SECTOR_COUNT + 3] ^= 1;
    }
    const auto before = snapshot("LIB");
    const kvr::PlaceStatus s = place->purge(entries);
    EXPECT_EQ(s.code, PlaceCode::changed_meanwhile);
    EXPECT_EQ(s.subject, "C:\\LIB");
    place->close();
    EXPECT_EQ(snapshot("LIB"), before);
  }
}

// Killed before any call of a purge, the directory is as it was or purged
// whole once the next run has opened it to change it.
TEST_F(DirChanges, PurgeKilledAnywhereIsWholeOrNotBegun) {
  Reading before;
  int whole = 0, none = 0;
  const int killed = kill_at_every_call(
      [&] {
        make_lib_sharing_a();
        before = read_dir("LIB");
      },
      [this] {
        auto place = lib();
        if (!place->open(PlaceMode::write).ok()) return 1;
        return place->purge(named(*place, {"PROG", "B", "a"})).ok() ? 0 : 1;
      },
      [&] {
        auto place = lib();
        ASSERT_TRUE(place->open(PlaceMode::write).ok());
        place->close();
        const Reading after = read_dir("LIB");
        if (after == before) {
          ++none;
          return;
        }
        Reading purged = before;
        purged.live.erase("PROG");
        purged.live.erase("B");
        purged.live.erase("a");
        EXPECT_EQ(after, purged);
        EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "KVRVTD.DIR", "PLOT"}));
        ++whole;
      });
  EXPECT_GT(none, 0);
  EXPECT_GT(whole, 0);
  EXPECT_EQ(killed, none + whole);
}

// RENAME: the file follows the derived name; where that is a user's file it
// takes the collision name with a name record; the user's file is never
// touched.
TEST_F(DirChanges, RenameMovesTheFileOrRecordsACollisionName) {
  make_lib();
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  ASSERT_TRUE(place->rename(live(*place, "PROG"), name_field("Tool").data()).ok());
  // Without a walk since: the place walks for the names taken.
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  const kvr::PlaceEntry b = live(*place, "B");
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  ASSERT_TRUE(place->rename(b, name_field("PLOT").data()).ok());
  place->close();
  EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "KVRVTD.DIR", "PLOT", "PLOT____._03", "TOOL"}));
  EXPECT_EQ(file("LIB/TOOL"), filled(1024, 2));
  EXPECT_EQ(file("LIB/PLOT"), filled(9, 7));
  EXPECT_EQ(file("LIB/PLOT____._03"), filled(768, 3));
  const Bytes d = file("LIB/KVRVTD.DIR");
  EXPECT_EQ(Bytes(d.begin() + TABLE_AT + 16, d.begin() + TABLE_AT + 32), filled(16, 0));  // the old record cleared
  Bytes record(16, 0);
  std::memcpy(record.data(), "PLOT____._03", 12);
  record[15] = 1;
  EXPECT_EQ(Bytes(d.begin() + TABLE_AT + 48, d.begin() + TABLE_AT + 64), record);
  EXPECT_EQ(Bytes(d.begin() + DIR_AT + 32, d.begin() + DIR_AT + 42), name_field("Tool"));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/KVRVTD.DIR")));
  // A KVR name differing only in case keeps its file where it is.
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  ASSERT_TRUE(place->rename(live(*place, "Tool"), name_field("TOOL").data()).ok());
  place->close();
  EXPECT_EQ(read_dir("LIB").live.at("TOOL"), text(filled(1024, 2)));
}

TEST_F(DirChanges, RenameRefusalsAndFailuresLeaveTheDirectoryAsItWas) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    kvr::HostCall call;
    int nth;  // 0: no fault
    PlaceCode code;
  };
  const Case cases[] = {
      {"a live file has the name", "A", "B", kvr::FileCall::open, 0, PlaceCode::duplicate_name},
      {"the same name", "A", "A", kvr::FileCall::open, 0, PlaceCode::duplicate_name},
      {"the journal cannot be made", "PROG", "TOOL", kvr::FileCall::create, 1, PlaceCode::update_failed},
      {"the entry cannot be written", "PROG", "TOOL", kvr::FileCall::write, 2, PlaceCode::update_failed},
      {"the file cannot take its name", "PROG", "TOOL", kvr::FileCall::rename, 1, PlaceCode::rename_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_lib();
    const auto before = snapshot("LIB");
    auto place = lib();
    ASSERT_TRUE(place->open(PlaceMode::write).ok());
    const kvr::PlaceEntry e = live(*place, c.from);
    kvr::reset_file_call_counts();
    if (c.nth > 0) kvr::inject_host_fault(kvr::HostFault{c.call, c.nth, kvr::HostFault::fail});
    const kvr::PlaceStatus s = place->rename(e, name_field(c.to).data());
    kvr::clear_host_faults();
    EXPECT_EQ(s.code, c.code);
    if (c.code == PlaceCode::duplicate_name) {
      EXPECT_EQ(s.subject, text(name_field(c.to)));
    }
    place->close();
    EXPECT_EQ(snapshot("LIB"), before);
  }
}

// Killed before any call of a rename (its file moving to the derived name,
// or to the collision name beside a user's file), the entry and its file
// have the old name or the new one once the next run has opened the
// directory to change it.
TEST_F(DirChanges, RenameKilledAnywhereIsOldOrNew) {
  struct Case {
    const char* from;
    const char* to;
    const char* new_file;
  };
  const Case cases[] = {{"PROG", "Tool", "TOOL"}, {"B", "PLOT", "PLOT____._03"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Reading before;
    int old_seen = 0, new_seen = 0;
    const int killed = kill_at_every_call(
        [&] {
          make_lib();
          before = read_dir("LIB");
        },
        [&] {
          auto place = lib();
          if (!place->open(PlaceMode::write).ok()) return 1;
          return place->rename(live(*place, c.from), name_field(c.to).data()).ok() ? 0 : 1;
        },
        [&] {
          auto place = lib();
          ASSERT_TRUE(place->open(PlaceMode::write).ok());
          place->close();
          const Reading after = read_dir("LIB");
          if (after == before) {
            ++old_seen;
            return;
          }
          Reading renamed = before;
          renamed.live[c.to] = renamed.live.at(c.from);
          renamed.live.erase(c.from);
          EXPECT_EQ(after, renamed);
          EXPECT_TRUE(exists(std::string("LIB/") + c.new_file));
          ++new_seen;
        });
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    EXPECT_EQ(killed, old_seen + new_seen);
  }
}

// Retype and the created time: the entry's own field, nothing else; an entry
// changed since the walk or a write that fails changes nothing.
TEST_F(DirChanges, RetypeAndCreatedTimeWriteTheEntrysFieldInPlace) {
  make_lib();
  Bytes expected = file("LIB/KVRVTD.DIR");
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  ASSERT_TRUE(place->retype(live(*place, "B"), kvr::TYPE_PROG).ok());
  const std::uint8_t stamp[6] = {0x99, 0x12, 0x31, 0x23, 0x59, 0x58};
  ASSERT_TRUE(place->set_created(live(*place, "A"), stamp).ok());
  place->close();
  set_type(expected, 3, kvr::TYPE_PROG);
  std::memcpy(expected.data() + DIR_AT + kvr::ENTRY_CREATED, stamp, 6);
  EXPECT_EQ(file("LIB/KVRVTD.DIR"), expected);

  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  kvr::PlaceEntry old = live(*place, "A");
  old.entry[kvr::ENTRY_CREATED] = 0x88;
  EXPECT_EQ(place->set_created(old, stamp).code, PlaceCode::changed_meanwhile);
  EXPECT_EQ(place->retype(live(*place, "A"), kvr::TYPE_PURGED).code, PlaceCode::update_failed);
  kvr::inject_host_fault(kvr::HostFault{kvr::FileCall::commit, 1, kvr::HostFault::fail});
  EXPECT_EQ(place->retype(live(*place, "A"), kvr::TYPE_PROG).code, PlaceCode::update_failed);
  kvr::clear_host_faults();
  place->close();
  EXPECT_EQ(file("LIB/KVRVTD.DIR"), expected);
  // Opened only to read, nothing changes.
  ASSERT_TRUE(place->open(PlaceMode::read).ok());
  EXPECT_EQ(place->retype(live(*place, "A"), kvr::TYPE_PROG).code, PlaceCode::update_failed);
}

// The label: its volume name, blank padded, durable; a write that fails puts
// it back.
TEST_F(DirChanges, SetLabelWritesTheVolumeNameOnly) {
  make_lib();
  Bytes expected = file("LIB/KVRVTD.DIR");
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  kvr::inject_host_fault(kvr::HostFault{kvr::FileCall::commit, 1, kvr::HostFault::fail});
  EXPECT_EQ(place->set_label("XY").code, PlaceCode::update_failed);
  kvr::clear_host_faults();
  EXPECT_EQ(file("LIB/KVRVTD.DIR"), expected);
  ASSERT_TRUE(place->set_label("XY").ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(place->label()) + 2, 6), "XY    ");
  place->close();
  std::memcpy(expected.data() + 2, "XY    ", 6);
  EXPECT_EQ(file("LIB/KVRVTD.DIR"), expected);
}

}  // namespace
}  // namespace placetest
