// A file put into a KVR directory through its place, from a byte stream: the
// entry and the DOS file byte for byte (a new file at the append point, a
// collision name with its record, a replacement that grew moving the entries
// behind it), the refusals that change nothing, and a put killed before any
// of its calls old or new.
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

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

kvr::NewFile new_file(const std::string& name, std::uint16_t type, bool replace = false) {
  kvr::NewFile f;
  std::memcpy(f.name, name_field(name).data(), 10);
  f.type = type;
  f.record_size = 256;
  f.replace = replace;
  return f;
}

Bytes record_of(const std::string& name, std::uint8_t marker) {
  Bytes r(16, 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[15] = marker;
  return r;
}

class DirPut : public DirPlaceTest {
 protected:
  void TearDown() override {
    kvr::clear_host_faults();
    kvr::set_free_space(2, -1);
    DirPlaceTest::TearDown();
  }
  kvr::PlaceStatus put(const kvr::NewFile& f, const Bytes& data, kvr::PutDone* done = nullptr) {
    auto place = lib();
    const kvr::PlaceStatus opened = place->open(PlaceMode::write);
    if (!opened.ok()) return opened;
    MemoryInput input(data);
    return place->put(f, input, done);
  }
};

// A new file: its entry at the slot after the last live one, its data where
// the last live file ends, the next slot the end; the DOS file takes the
// derived name, padded with 0xFF to whole sectors, read-only; its record
// names it.
TEST_F(DirPut, ANewFileGoesToTheAppendPointUnderItsDerivedName) {
  make_lib();
  const Bytes before = file("LIB/KVRVTD.DIR");
  kvr::PutDone done;
  ASSERT_TRUE(put(new_file("New", kvr::TYPE_BIN), counting(300), &done).ok());
  EXPECT_FALSE(done.replaced);
  EXPECT_EQ(done.index, 4);
  EXPECT_EQ(done.first, 24u);
  EXPECT_EQ(done.sectors, 2u);
  EXPECT_EQ(file("LIB/NEW"), cat(counting(300), filled(212, 0xFF)));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/NEW")));
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/KVRVTD.DIR")));
  EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "NEW", "PLOT", "PROG____._01"}));
  const Bytes d = file("LIB/KVRVTD.DIR");
  Entry expected{"New", kvr::TYPE_BIN, 24, 2};
  expected.created = {0x89, 0x03, 0x05, 0x14, 0x07, 0x09};
  EXPECT_EQ(slice(d, DIR_AT + 4 * 32, 32), expected.bytes());
  EXPECT_EQ(kvrtest::be16(d.data() + DIR_AT + 5 * 32 + kvr::ENTRY_FILE_TYPE), kvr::TYPE_END);
  EXPECT_EQ(slice(d, TABLE_AT + 4 * 16, 16), record_of("NEW", 0));
  // Nothing else changed.
  Bytes rest = d;
  std::memcpy(rest.data() + DIR_AT + 4 * 32, before.data() + DIR_AT + 4 * 32, 64);
  std::memcpy(rest.data() + TABLE_AT + 4 * 16, before.data() + TABLE_AT + 4 * 16, 16);
  EXPECT_EQ(rest, before);
}

// A DOS file of the derived name that no entry names (a user's file) stays:
// the new file takes the collision name, which its record gives with marker
// 1; or, asked so, the put refuses.
TEST_F(DirPut, AUsersFileUnderTheDerivedNameGivesTheCollisionName) {
  make_lib();
  kvr::NewFile f = new_file("PLOT", kvr::TYPE_PROG);
  f.derived_dos_name_only = true;
  const auto before = snapshot("LIB");
  const kvr::PlaceStatus refused = put(f, counting(10));
  EXPECT_EQ(refused.code, PlaceCode::cannot_create);
  EXPECT_EQ(refused.subject, "C:\\LIB\\PLOT");
  EXPECT_EQ(snapshot("LIB"), before);
  f.derived_dos_name_only = false;
  ASSERT_TRUE(put(f, counting(10)).ok());
  EXPECT_EQ(file("LIB/PLOT"), filled(9, 7));
  EXPECT_EQ(file("LIB/PLOT____._04"), cat(counting(10), filled(246, 0xFF)));
  EXPECT_EQ(slice(file("LIB/KVRVTD.DIR"), TABLE_AT + 4 * 16, 16), record_of("PLOT____._04", 1));
  EXPECT_EQ(read_dir("LIB").live.at("PLOT"), text(cat(counting(10), filled(246, 0xFF))));
}

// A replacement: the entry keeps its slot, start and DOS file (under its
// record's name); a file that grew moves the start of every entry behind
// it, purged ones too; a shorter one moves nothing. Without replace the name
// is refused.
TEST_F(DirPut, AReplacementKeepsTheSlotAndMovesTheEntriesBehindAFileThatGrew) {
  make_lib();
  const auto before = snapshot("LIB");
  const kvr::PlaceStatus refused = put(new_file("PROG", kvr::TYPE_PROG), counting(1500));
  EXPECT_EQ(refused.code, PlaceCode::duplicate_name);
  EXPECT_EQ(refused.subject, "PROG      ");
  EXPECT_EQ(snapshot("LIB"), before);

  kvr::PutDone done;
  ASSERT_TRUE(put(new_file("PROG", kvr::TYPE_PROG, true), counting(1500), &done).ok());
  EXPECT_TRUE(done.replaced);
  EXPECT_EQ(done.index, 1);
  EXPECT_EQ(file("LIB/PROG____._01"), cat(counting(1500), filled(36, 0xFF)));
  const Bytes d = file("LIB/KVRVTD.DIR");
  EXPECT_EQ(kvrtest::be32(d, DIR_AT + 32 + kvr::ENTRY_START_SECTOR), 16u);
  EXPECT_EQ(kvrtest::be32(d, DIR_AT + 32 + kvr::ENTRY_SECTOR_COUNT), 6u);
  EXPECT_EQ(kvrtest::be32(d, DIR_AT + 2 * 32 + kvr::ENTRY_START_SECTOR), 22u);  // GONE
  EXPECT_EQ(kvrtest::be32(d, DIR_AT + 3 * 32 + kvr::ENTRY_START_SECTOR), 23u);  // B
  EXPECT_EQ(slice(d, TABLE_AT + 16, 16), record_of("PROG____._01", 0));
  EXPECT_EQ(kvrtest::files_in(host("LIB")), (std::vector<std::string>{"A", "B", "KVRVTD.DIR", "PLOT", "PROG____._01"}));

  ASSERT_TRUE(put(new_file("PROG", kvr::TYPE_PROG, true), counting(20)).ok());
  const Bytes shorter = file("LIB/KVRVTD.DIR");
  EXPECT_EQ(kvrtest::be32(shorter, DIR_AT + 32 + kvr::ENTRY_SECTOR_COUNT), 1u);
  EXPECT_EQ(kvrtest::be32(shorter, DIR_AT + 3 * 32 + kvr::ENTRY_START_SECTOR), 23u);
  EXPECT_EQ(read_dir("LIB").live.at("PROG"), text(cat(counting(20), filled(236, 0xFF))));
}

// What keeps a put from being made: each a status, the directory as it was.
TEST_F(DirPut, APutThatCannotBeMadeChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    long fail_at;  // the stream fails there (-1: never)
    PlaceCode code;
  };
  const Case cases[] = {
      {"no room", [] { kvr::set_free_space(2, 1024); }, -1, PlaceCode::no_room},
      {"the stream fails", [] {}, 70000, PlaceCode::source_unreadable},
      {"the data cannot be written", [] { kvr::inject_host_fault(kvr::HostFault{kvr::FileCall::write, 2, kvr::HostFault::fail}); },
       -1, PlaceCode::write_failed},
      {"the entry cannot be written",
       [] { kvr::inject_host_fault(kvr::HostFault{kvr::FileCall::commit, 3, kvr::HostFault::fail}); }, -1,
       PlaceCode::update_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_lib();
    const auto before = snapshot("LIB");
    auto place = lib();
    ASSERT_TRUE(place->open(PlaceMode::write).ok());
    walk(*place);
    kvr::reset_file_call_counts();
    c.arrange();
    MemoryInput input(counting(100000), c.fail_at);
    kvr::PutDone done;
    const kvr::PlaceStatus s = place->put(new_file("NEW", kvr::TYPE_BIN), input, &done);
    kvr::clear_host_faults();
    kvr::set_free_space(2, -1);
    EXPECT_EQ(s.code, c.code);
    if (c.code == PlaceCode::no_room) {
      // 391 sectors of data in whole units of 2 sectors, a unit for the
      // journal, less the 4 sectors free.
      EXPECT_EQ(s.needed, 392u + 2 - 4);
    }
    place->close();
    EXPECT_EQ(snapshot("LIB"), before);
  }
  // A directory with no slot left.
  Volume v(1);
  v.resize_sectors(4);  // the name table whole
  for (int i = 0; i < 8; ++i) v.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, static_cast<std::uint32_t>(4 + i), 1});
  make_dir("LIB", v);
  EXPECT_EQ(put(new_file("NEW", kvr::TYPE_BIN), counting(10)).code, PlaceCode::directory_full);
}

// A directory without a directory file gets an empty one, read-only at rest,
// that a put then fills; one that has its file keeps it; without the room
// for it nothing is left.
TEST_F(DirPut, ADirectoryWithoutItsFileGetsAnEmptyOne) {
  kvrtest::make_directory(host("NEWDIR"));
  kvr::set_free_space(2, 1000);
  bool made = true;
  EXPECT_EQ(kvr::make_directory_file("C:\\NEWDIR\\", &made).code, PlaceCode::no_room);
  EXPECT_FALSE(made);
  EXPECT_TRUE(kvrtest::files_in(host("NEWDIR")).empty());
  kvr::set_free_space(2, -1);
  const kvr::PlaceStatus s = kvr::make_directory_file("C:\\NEWDIR\\", &made);
  ASSERT_TRUE(s.ok()) << static_cast<int>(s.code) << " " << s.subject;
  EXPECT_TRUE(made);
  EXPECT_TRUE(kvrtest::is_read_only(host("NEWDIR/KVRVTD.DIR")));
  auto place = kvr::directory_place("C:\\NEWDIR\\");
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  EXPECT_TRUE(walk(*place).empty());
  MemoryInput input(counting(10));
  ASSERT_TRUE(place->put(new_file("ONE", kvr::TYPE_BIN), input, nullptr).ok());
  place->close();
  EXPECT_EQ(read_dir("NEWDIR").live.at("ONE"), text(cat(counting(10), filled(246, 0xFF))));
  const Bytes dir_file = file("NEWDIR/KVRVTD.DIR");
  ASSERT_TRUE(kvr::make_directory_file("C:\\NEWDIR\\", &made).ok());
  EXPECT_FALSE(made);
  EXPECT_EQ(file("NEWDIR/KVRVTD.DIR"), dir_file);
  EXPECT_EQ(kvrtest::files_in(host("NEWDIR")), (std::vector<std::string>{"KVRVTD.DIR", "ONE"}));
}

// Killed before any call of a replacement, the directory holds the old file
// with its entry or the new one with its entry once the next run has opened
// it to change it; a new file is whole with its entry or absent.
TEST_F(DirPut, APutKilledAnywhereIsOldOrNew) {
  struct Case {
    const char* what;
    kvr::NewFile file;
  };
  const Case cases[] = {{"a replacement", new_file("PROG", kvr::TYPE_PROG, true)},
                        {"a new file", new_file("NEW", kvr::TYPE_BIN)}};
  const Bytes data = counting(1500);
  const Bytes padded = cat(data, filled(36, 0xFF));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
          MemoryInput input(data);
          return place->put(c.file, input, nullptr).ok() ? 0 : 1;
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
          Reading changed = before;
          const std::string name = c.file.replace ? "PROG" : "NEW";
          changed.live[name] = text(padded);
          EXPECT_EQ(after, changed);
          ++new_seen;
        });
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    EXPECT_EQ(killed, old_seen + new_seen);
  }
}

}  // namespace
}  // namespace placetest
