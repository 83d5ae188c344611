// A KVR directory as a place: opened to read or to change it, its entries
// walked with the DOS files they name, their bytes read, its room; each
// failure a status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "dir_place_fixture.h"
#include "platform/host.h"
#include "platform/host_lock.h"
#include "volume/records.h"

namespace placetest {
namespace {

using kvr::PlaceCode;
using kvr::PlaceMode;

// A lock another run holds: a descriptor of its own, which the kernel sets
// against this process's locks as against another program's.
class ForeignLock {
 public:
  ForeignLock(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0) << path;
  }
  ~ForeignLock() { ::close(fd_); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

 private:
  int fd_;
};

class DirPlaceRead : public DirPlaceTest {
 protected:
  void SetUp() override {
    DirPlaceTest::SetUp();
    kvr::set_lock_wait_ms(100);
  }
  void TearDown() override {
    kvr::set_lock_wait_ms(-1);
    DirPlaceTest::TearDown();
  }
};

Bytes read_all(kvr::KvrPlace& place, const kvr::PlaceEntry& e, std::size_t piece) {
  Bytes out;
  std::uint8_t buffer[700];
  for (;;) {
    const long got = place.read(e, out.size(), buffer, piece);
    EXPECT_GE(got, 0);
    if (got <= 0) return out;
    out.insert(out.end(), buffer, buffer + got);
  }
}

// Both openings walk every entry in order, purged ones too, each with the DOS
// file it names (a name record's name where it has one), and read each
// file's bytes from any offset, one file after another; a walk without the
// names reads the same bytes.
TEST_F(DirPlaceRead, WalkGivesEachEntryWithItsFileAndReadsItsBytes) {
  make_lib();
  struct Case {
    const char* what;
    PlaceMode mode;
    bool named;
  };
  const Case cases[] = {{"read", PlaceMode::read, true}, {"write", PlaceMode::write, true}, {"unnamed", PlaceMode::write, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlaceMode mode = c.mode;
    auto place = lib();
    place->walk_names(c.named);
    EXPECT_EQ(place->kind(), kvr::PlaceKind::directory);
    EXPECT_EQ(place->shown(), "C:\\LIB");
    ASSERT_TRUE(place->open(mode).ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(place->label()) + kvr::LABEL_VOLUME_NAME, 6), "LIBRY ");
    const std::vector<kvr::PlaceEntry> entries = walk(*place);
    ASSERT_EQ(entries.size(), 4u);
    const char* names[] = {"A", "PROG____._01", "GONE", "B"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(entries[i].index, i);
      EXPECT_STREQ(entries[i].dos_name, c.named ? names[i] : "");
    }
    EXPECT_EQ(entries[1].name_record, c.named);
    EXPECT_TRUE(place->still_there(entries[1]));
    EXPECT_EQ(kvr::entry_type(entries[2].entry), kvr::TYPE_PURGED);
    EXPECT_EQ(place->data_bytes(entries[1]), 1024);
    EXPECT_EQ(place->data_bytes(entries[2]), -1);  // no file GONE
    EXPECT_EQ(read_all(*place, entries[1], 700), filled(1024, 2));
    EXPECT_EQ(read_all(*place, entries[0], 100), filled(512, 1));
    std::uint8_t buffer[64];
    EXPECT_EQ(place->read(entries[3], 760, buffer, sizeof buffer), 8);  // short at the end
    EXPECT_EQ(buffer[7], 3);
    EXPECT_EQ(place->read(entries[1], 1020, buffer, sizeof buffer), 4);  // back to another file
    EXPECT_EQ(place->read(entries[2], 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(place->walk_status().code, PlaceCode::ok);
    place->close();
  }
  // Reading leaves every byte as it was, the directory file read-only.
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/KVRVTD.DIR")));
}

// An entry is still there while its slot holds it with the same file; one
// changed by another program since is not.
TEST_F(DirPlaceRead, StillThereTellsAnEntryChangedSinceTheWalk) {
  make_lib();
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::read).ok());
  std::vector<kvr::PlaceEntry> entries = walk(*place);
  EXPECT_TRUE(place->still_there(entries[3]));
  place->close();
  Bytes d = file("LIB/KVRVTD.DIR");
  d[2 * 256 + 3 * 32 + kvr::ENTRY_START_SECTOR + 3] ^= 1;  // B's start
  d[14 * 256 + 1 * 16] = 'X';                               // PROG's record
  std::filesystem::permissions(host("LIB/KVRVTD.DIR"), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  kvrtest::write_file(host("LIB/KVRVTD.DIR"), d);
  ASSERT_TRUE(place->open(PlaceMode::read).ok());
  EXPECT_TRUE(place->still_there(entries[0]));
  EXPECT_FALSE(place->still_there(entries[1]));
  EXPECT_FALSE(place->still_there(entries[3]));
  kvr::PlaceEntry past = entries[3];
  past.index = 500;
  EXPECT_FALSE(place->still_there(past));
}

// What keeps a directory from being opened, for either opening.
TEST_F(DirPlaceRead, AnOpeningThatFailsSaysWhy) {
  struct Case {
    const char* what;
    Bytes dir_file;  // empty: none
    PlaceCode code;
  };
  const Case cases[] = {
      {"no directory file", {}, PlaceCode::dir_file_unopenable},
      {"a label cut short", filled(20, 0), PlaceCode::dir_file_unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host("LIB"));
    kvrtest::make_directory(host("LIB"));
    if (!c.dir_file.empty()) kvrtest::write_file(host("LIB/KVRVTD.DIR"), c.dir_file);
    for (PlaceMode mode : {PlaceMode::read, PlaceMode::write}) {
      auto place = lib();
      const kvr::PlaceStatus s = place->open(mode);
      EXPECT_EQ(s.code, c.code);
      EXPECT_EQ(s.subject, "C:\\LIB\\KVRVTD.DIR");
    }
  }
  // Another run's lock: a reader keeps a writer out, a writer everyone.
  make_lib();
  {
    ForeignLock reader(host("LIB"), LOCK_SH);
    EXPECT_TRUE(lib()->open(PlaceMode::read).ok());
    EXPECT_EQ(lib()->open(PlaceMode::write).code, PlaceCode::in_use);
  }
  {
    ForeignLock writer(host("LIB"), LOCK_EX);
    EXPECT_EQ(lib()->open(PlaceMode::read).code, PlaceCode::in_use);
  }
  // The lock goes with the close.
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  place->close();
  int fd = ::open(host("LIB").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

// A label whose directory runs past the end of the file: a reading lists
// what there is; an opening to change it changes the label only.
TEST_F(DirPlaceRead, ADamagedLabelIsListedAsFarAsItGoesAndOnlyRelabelled) {
  Volume v(4, "SHORT ");
  v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 8, 1});
  v.set_entry(1, Entry{"B", kvr::TYPE_BIN, 9, 1});
  v.set_dir_length_field(40);
  make_dir("LIB", v, {{"A", filled(256, 1)}, {"B", filled(256, 2)}});
  auto place = lib();
  ASSERT_TRUE(place->open(PlaceMode::read).ok());
  EXPECT_EQ(walk(*place).size(), 2u);
  ASSERT_TRUE(place->open(PlaceMode::write).ok());
  kvr::PlaceEntry e;
  EXPECT_EQ(place->next(e), kvr::SourceRead::failed);
  EXPECT_EQ(place->walk_status().code, PlaceCode::dir_label_damaged);
  EXPECT_EQ(place->walk_status().subject, "C:\\LIB\\KVRVTD.DIR");
  const Bytes before = file("LIB/KVRVTD.DIR");
  ASSERT_TRUE(place->set_label("NEW").ok());
  place->close();
  Bytes expected = before;
  std::memcpy(expected.data() + 2, "NEW   ", 6);
  EXPECT_EQ(file("LIB/KVRVTD.DIR"), expected);
  EXPECT_TRUE(kvrtest::is_read_only(host("LIB/KVRVTD.DIR")));
}

// Room: the host drive's free space in sectors, and the slots behind the
// last live entry.
TEST_F(DirPlaceRead, RoomCountsTheDrivesFreeSectorsAndTheSlotsLeft) {
  make_lib();
  kvr::set_free_space(2, 256000);
  for (PlaceMode mode : {PlaceMode::read, PlaceMode::write}) {
    auto place = lib();
    ASSERT_TRUE(place->open(mode).ok());
    const kvr::PlaceRoom room = place->room();
    EXPECT_EQ(room.free, 1000u);
    EXPECT_GE(room.capacity, room.free);
    EXPECT_EQ(room.free_slots, 12u * 8 - 4);
  }
}

}  // namespace
}  // namespace placetest
