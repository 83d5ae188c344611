// The disc in a drive as a place, on real images (raw and ImageDisk): the
// entries walked and the files read as the disc holds them, each change
// checked byte by byte against the disc it must leave, the statuses of what
// cannot be done (nothing changed), and every failure of an image call during
// a put leaving each file old or new.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "images/bios_disc.h"
#include "place/place.h"
#include "platform/host_lock.h"
#include "support/call_faults.h"
#include "support/disc_images.h"
#include "support/harness.h"
#include "support/td0_files.h"

namespace {

using kvrtest::Bytes;
using kvrtest::Entry;
using kvrtest::Volume;

constexpr std::array<std::uint8_t, 6> STAMP_2001{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

struct Format {
  const char* name;
  bool imd;
  int kind;  // raw: kind 2 (single-sided), ImageDisk: kind 1; both hold 1056 sectors as laid out
};
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

// Bytes a put reads, optionally failing after some of them.
class BytesInput : public kvr::ByteInput {
 public:
  explicit BytesInput(Bytes bytes, long fail_at = -1) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  long read(std::uint8_t* buffer, std::size_t count) override {
    if (fail_at_ >= 0 && at_ >= static_cast<std::size_t>(fail_at_)) return -1;
    // Short reads of odd sizes, as a converting stream gives them.
    const std::size_t n = std::min({count, bytes_.size() - at_, std::size_t{777}});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  Bytes bytes_;
  long fail_at_;
  std::size_t at_ = 0;
};

Bytes counting(std::size_t n, int seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  return b;
}

// The data of a file as the disc holds it: the bytes, 0xFF to a whole sector.
Bytes padded(Bytes b) {
  b.resize((b.size() + 255) / 256 * 256, 0xFF);
  return b;
}

kvr::NewFile new_file(const std::string& name, std::uint16_t type, bool replace = false) {
  kvr::NewFile f;
  std::memset(f.name, ' ', sizeof f.name);
  std::memcpy(f.name, name.data(), name.size());
  f.type = type;
  f.record_size = 256;
  f.replace = replace;
  return f;
}

std::string name_of(const kvr::PlaceEntry& e) {
  std::string n(reinterpret_cast<const char*>(e.entry), 10);
  return n.substr(0, n.find_last_not_of(' ') + 1);
}

struct Walk {
  std::vector<kvr::PlaceEntry> entries;
  kvr::SourceRead last = kvr::SourceRead::end;
  const kvr::PlaceEntry* find(const std::string& name) const {
    for (const kvr::PlaceEntry& e : entries) {
      if (name_of(e) == name && kvr::entry_type(e.entry) != kvr::TYPE_PURGED) return &e;
    }
    return nullptr;
  }
};

Walk walk(kvr::KvrPlace& place) {
  Walk w;
  kvr::PlaceEntry e;
  while ((w.last = place.next(e)) == kvr::SourceRead::entry) w.entries.push_back(e);
  return w;
}

Bytes read_all(kvr::KvrPlace& place, const kvr::PlaceEntry& e) {
  Bytes out(static_cast<std::size_t>(place.data_bytes(e)));
  EXPECT_EQ(place.read(e, 0, out.data(), out.size()), static_cast<long>(out.size()));
  return out;
}

class DiscPlaceTest : public kvrtest::KvrTest, public ::testing::WithParamInterface<Format> {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    enter_cmd_mode(true);
    kvr::set_lock_wait_ms(100);
  }
  void TearDown() override {
    kvrtest::clear_call_faults();
    kvr::set_lock_wait_ms(-1);
    kvrtest::KvrTest::TearDown();
  }

  int kind() const { return GetParam().kind; }
  std::string path() const { return images_ / (GetParam().imd ? "DISC.IMD" : "DISC.IMG"); }

  // The disc as its sectors (every data sector its pattern), written as an
  // image of the format and put in drive A.
  Bytes make_disc(const Volume& v) {
    const Bytes raw = kvrtest::raw_disc(kind(), v);
    set_disc(raw);
    return raw;
  }
  void set_disc(const Bytes& raw) {
    kvr::forget_disc_images();
    kvrtest::write_file(path(), GetParam().imd ? kvrtest::imd_disc(kind(), raw) : raw);
    map_image('A', path());
  }
  // The sectors the image holds now.
  Bytes sectors() const {
    const Bytes file = kvrtest::read_file(path());
    return GetParam().imd ? kvrtest::imd_sectors(kind(), file) : file;
  }
  std::unique_ptr<kvr::KvrPlace> opened(kvr::PlaceMode mode) {
    auto place = kvr::disc_place(0);
    const kvr::PlaceStatus s = place->open(mode);
    EXPECT_TRUE(s.ok()) << static_cast<int>(s.code);
    return place;
  }

  // A:, directory of 4 sectors from sector 2, files from sector 6: A (2
  // sectors), a purged GONE (1), B (3).
  static Volume three_files() {
    Volume v(4, "THREE ");
    v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 6, 2});
    v.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 8, 1});
    v.set_entry(2, Entry{"B", kvr::TYPE_PROG, 9, 3});
    return v;
  }
  static std::size_t slot_at(int slot) { return 2 * 256 + static_cast<std::size_t>(slot) * 32; }
  static void put_entry(Bytes& disc, int slot, const Entry& e) {
    const Bytes b = e.bytes();
    std::copy(b.begin(), b.end(), disc.begin() + static_cast<long>(slot_at(slot)));
  }
  static void put_sectors(Bytes& disc, int first, const Bytes& data) {
    std::copy(data.begin(), data.end(), disc.begin() + static_cast<long>(first) * 256);
  }

  kvrtest::TempDir images_;
};

TEST_P(DiscPlaceTest, WalksTheEntriesReadsTheFilesAndCountsTheRoom) {
  make_disc(three_files());
  auto place = opened(kvr::PlaceMode::read);
  EXPECT_EQ(place->kind(), kvr::PlaceKind::disc);
  EXPECT_EQ(place->shown(), "A:");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(place->label()) + 2, 6), "THREE ");

  Walk w = walk(*place);
  ASSERT_EQ(w.last, kvr::SourceRead::end);
  ASSERT_EQ(w.entries.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.entries[static_cast<std::size_t>(i)].index, i);
  EXPECT_EQ(name_of(w.entries[1]), "GONE");
  EXPECT_TRUE(place->walk_status().ok());

  const kvr::PlaceEntry& b = w.entries[2];
  EXPECT_EQ(place->data_bytes(b), 768);
  EXPECT_EQ(read_all(*place, b), kvrtest::pattern_run(9, 3));
  // A read across sectors from within one, cut at the file's end.
  Bytes part(1000);
  EXPECT_EQ(place->read(b, 300, part.data(), part.size()), 468);
  const Bytes run = kvrtest::pattern_run(9, 3);
  EXPECT_TRUE(std::equal(run.begin() + 300, run.end(), part.begin()));
  EXPECT_EQ(place->read(b, 768, part.data(), 10), 0);
  EXPECT_TRUE(place->still_there(b));

  // The free sectors follow the last live file.
  const kvr::PlaceRoom room = place->room();
  EXPECT_EQ(room.capacity, 1056u);
  EXPECT_EQ(room.free, 1056u - 12u);
  EXPECT_EQ(room.free_slots, 32u - 3u);
  EXPECT_TRUE(room.free_known);

  place->rewind();
  EXPECT_EQ(walk(*place).entries.size(), 3u);
  place->close();
  EXPECT_EQ(kvr::held_lock_count(), 0);
}

TEST_P(DiscPlaceTest, TheRoomIsCountedFromTheLastLiveFileToTheEndOfTheDisc) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::size_t sectors;  // of the raw image (0: whole)
    std::uint64_t capacity, free;
    std::uint64_t put_free;  // a put goes after purged files too
  };
  const Case cases[] = {
      {"a purged file behind the last live one", {{"A", kvr::TYPE_BIN, 6, 2}, {"GONE", kvr::TYPE_PURGED, 8, 5}}, 0,
       1056, 1048, 1043},
      {"no file", {}, 0, 1056, 1050, 1050},
      {"a file of no sectors pointing far", {{"A", kvr::TYPE_BIN, 6, 2}, {"E", kvr::TYPE_BIN, 2000, 0}}, 0, 1056, 1048,
       1048},
      // Laid out over its whole medium by another machine.
      {"a file past this program's layout", {{"A", kvr::TYPE_BIN, 1100, 10}}, 0,
       static_cast<std::uint64_t>(kvrtest::KIND_SECTORS[kind()]),
       static_cast<std::uint64_t>(kvrtest::KIND_SECTORS[kind()]) - 1110,
       static_cast<std::uint64_t>(kvrtest::KIND_SECTORS[kind()]) - 1110},
      {"a raw image that ends early", {{"A", kvr::TYPE_BIN, 6, 2}}, 600, 600, 592, 592},
  };
  for (const Case& c : cases) {
    if (c.sectors != 0 && GetParam().imd) continue;
    SCOPED_TRACE(c.what);
    Volume v(4, "ROOM  ");
    for (std::size_t i = 0; i < c.entries.size(); ++i) v.set_entry(static_cast<int>(i), c.entries[i]);
    Bytes raw = kvrtest::raw_disc(kind(), v);
    if (c.sectors != 0) raw.resize(c.sectors * 256);
    set_disc(raw);
    auto place = opened(kvr::PlaceMode::read);
    const kvr::PlaceRoom room = place->room();
    EXPECT_EQ(room.capacity, c.capacity);
    EXPECT_EQ(room.free, c.free);
    EXPECT_EQ(room.put_free, c.put_free);
    EXPECT_EQ(room.free_slots, 32u - c.entries.size());
  }
}

TEST_P(DiscPlaceTest, AWalkEndsAtTheEndMarkerAndStopsAtASectorItCannotRead) {
  // Stale entries behind the end marker, as other machines leave them.
  Volume v(4, "STALE ");
  v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 6, 1});
  v.set_entry(2, Entry{"OLD", kvr::TYPE_BIN, 7, 1});
  Bytes raw = kvrtest::raw_disc(kind(), v);
  put_entry(raw, 12, Entry{"LATER", kvr::TYPE_BIN, 8, 1});
  set_disc(raw);
  {
    auto place = opened(kvr::PlaceMode::read);
    Walk w = walk(*place);
    EXPECT_EQ(w.last, kvr::SourceRead::end);
    ASSERT_EQ(w.entries.size(), 1u);
    kvr::PlaceEntry old;
    old.index = 2;
    std::memcpy(old.entry, raw.data() + slot_at(2), 32);
    EXPECT_FALSE(place->still_there(old)) << "a slot behind the end marker holds no entry";
  }
  if (!GetParam().imd) return;
  // Directory sector 3 unreadable: the entries of the sectors before it come first.
  Volume full(4, "FULL  ");
  for (int i = 0; i < 20; ++i) full.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 6, 0});
  kvr::forget_disc_images();
  kvrtest::write_file(path(), kvrtest::imd_disc(kind(), kvrtest::raw_disc(kind(), full), {3}));
  auto place = opened(kvr::PlaceMode::read);
  Walk w = walk(*place);
  EXPECT_EQ(w.last, kvr::SourceRead::failed);
  EXPECT_EQ(w.entries.size(), 8u);
  EXPECT_EQ(place->walk_status().code, kvr::PlaceCode::disc_unreadable);
  EXPECT_FALSE(place->room().free_known);
  place->close();
  // A label that cannot be read.
  kvr::forget_disc_images();
  kvrtest::write_file(path(), kvrtest::imd_disc(kind(), kvrtest::raw_disc(kind(), full), {0}));
  for (kvr::PlaceMode mode : {kvr::PlaceMode::read, kvr::PlaceMode::write}) {
    EXPECT_EQ(place->open(mode).code, kvr::PlaceCode::disc_unreadable);
  }
}

TEST_P(DiscPlaceTest, OpeningSaysWhyTheDiscCannotBeUsed) {
  struct Case {
    const char* what;
    std::function<Bytes()> disc;
    kvr::PlaceMode mode;
    kvr::PlaceCode code;
  };
  const Case cases[] = {
      {"a disc never written", [&] { return Bytes(static_cast<std::size_t>(kvrtest::KIND_SECTORS[kind()]) * 256, 0); },
       kvr::PlaceMode::read, kvr::PlaceCode::not_vtd},
      {"a directory past the disc's end",
       [&] {
         Volume v(4);
         v.set_dir_length_field(2000);
         return kvrtest::raw_disc(kind(), v);
       },
       kvr::PlaceMode::read, kvr::PlaceCode::not_vtd},
      {"a directory too long to be changed",
       [&] {
         Volume v(4);
         v.set_dir_length_field(200);
         return kvrtest::raw_disc(kind(), v);
       },
       kvr::PlaceMode::write, kvr::PlaceCode::disc_damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = c.disc();
    set_disc(before);
    auto place = kvr::disc_place(0);
    EXPECT_EQ(place->open(c.mode).code, c.code);
    EXPECT_EQ(kvr::held_lock_count(), 0);
    EXPECT_EQ(sectors(), before);
  }
  // A directory too long to change is still read.
  Volume v(4);
  v.set_dir_length_field(200);
  set_disc(kvrtest::raw_disc(kind(), v));
  auto place = kvr::disc_place(0);
  EXPECT_TRUE(place->open(kvr::PlaceMode::read).ok());
  EXPECT_EQ(place->room().free_slots, 0u);
}

TEST_P(DiscPlaceTest, AnotherRunsLockKeepsTheDiscInUse) {
  const Bytes before = make_disc(three_files());
  struct Case {
    int foreign;
    kvr::PlaceMode mode;
    bool opens;
  };
  for (const Case& c : {Case{LOCK_SH, kvr::PlaceMode::read, true}, Case{LOCK_EX, kvr::PlaceMode::read, false},
                        Case{LOCK_SH, kvr::PlaceMode::write, false}}) {
    SCOPED_TRACE(std::to_string(c.foreign) + (c.mode == kvr::PlaceMode::write ? " write" : " read"));
    const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, c.foreign | LOCK_NB), 0);
    auto place = kvr::disc_place(0);
    const kvr::PlaceStatus s = place->open(c.mode);
    if (c.opens) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(walk(*place).entries.size(), 3u);
    } else {
      EXPECT_EQ(s.code, kvr::PlaceCode::in_use);
    }
    place->close();
    ::close(fd);
    EXPECT_EQ(kvr::held_lock_count(), 0);
  }
  EXPECT_EQ(sectors(), before);
}

TEST_P(DiscPlaceTest, APutWritesTheDataAfterTheLastFileAndThenItsEntry) {
  Bytes expected = make_disc(three_files());
  const Bytes data = counting(700);
  {
    auto place = opened(kvr::PlaceMode::write);
    BytesInput in(data);
    kvr::NewFile f = new_file("NEW", kvr::TYPE_BIN);
    kvr::PutDone done;
    ASSERT_TRUE(place->put(f, in, &done).ok());
    EXPECT_FALSE(done.replaced);
    EXPECT_EQ(done.first, 12u);
    EXPECT_EQ(done.sectors, 3u);
    EXPECT_EQ(done.index, 3);
    // A second change of the same open, with the created time given.
    BytesInput text(counting(10, 3));
    kvr::NewFile t = new_file("NOTE", kvr::TYPE_TEXT);
    t.created_given = true;
    std::memcpy(t.created, STAMP_2001.data(), 6);
    ASSERT_TRUE(place->put(t, text, &done).ok());
    EXPECT_EQ(done.first, 15u);
    EXPECT_EQ(done.index, 4);
  }
  put_entry(expected, 3, Entry{"NEW", kvr::TYPE_BIN, 12, 3});
  put_sectors(expected, 12, padded(data));
  Entry note{"NOTE", kvr::TYPE_TEXT, 15, 1, STAMP_2001};
  note.protect = {0, 0};
  put_entry(expected, 4, note);
  put_sectors(expected, 15, padded(counting(10, 3)));
  EXPECT_EQ(sectors(), expected);
  EXPECT_EQ(kvr::held_lock_count(), 0);
}

TEST_P(DiscPlaceTest, APutReplacesALiveFileInItsOwnSlotOrSaysItsNameIsTaken) {
  Bytes expected = make_disc(three_files());
  auto place = opened(kvr::PlaceMode::write);
  BytesInput in(counting(300));
  EXPECT_EQ(place->put(new_file("B", kvr::TYPE_BIN), in, nullptr).code, kvr::PlaceCode::duplicate_name);
  EXPECT_EQ(sectors(), expected);
  // A purged file of the name is no file of it.
  BytesInput again(counting(300));
  kvr::PutDone done;
  ASSERT_TRUE(place->put(new_file("B", kvr::TYPE_BIN, true), again, &done).ok());
  EXPECT_TRUE(done.replaced);
  EXPECT_EQ(done.index, 2);
  // The old data stays where it was until a pack: the new goes after it.
  put_entry(expected, 2, Entry{"B", kvr::TYPE_BIN, 12, 2});
  put_sectors(expected, 12, padded(counting(300)));
  EXPECT_EQ(sectors(), expected);
  kvr::PlaceStatus s = place->put(new_file("GONE", kvr::TYPE_BIN), again, &done);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(done.replaced);
  EXPECT_EQ(done.index, 3);
}

TEST_P(DiscPlaceTest, ANewEntryThatOpensADirectorySectorGoesBehindAnEndMarkerWrittenFirst) {
  // Seven entries and stale ones in the next sector, as another machine left them.
  Volume v(2, "SEVEN ");
  for (int i = 0; i < 7; ++i) v.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 4, 0});
  for (int i = 8; i < 16; ++i) v.set_entry(i, Entry{"STALE" + std::to_string(i), kvr::TYPE_BIN, 4, 0});
  Bytes expected = make_disc(v);
  {
    auto place = opened(kvr::PlaceMode::write);
    BytesInput in(counting(10));
    kvr::PutDone done;
    ASSERT_TRUE(place->put(new_file("LAST", kvr::TYPE_BIN), in, &done).ok());
    EXPECT_EQ(done.index, 7);
    EXPECT_EQ(done.first, 4u);
  }
  put_entry(expected, 7, Entry{"LAST", kvr::TYPE_BIN, 4, 1});
  std::memcpy(expected.data() + slot_at(8), kvr::END_ENTRY, 32);
  put_sectors(expected, 4, padded(counting(10)));
  EXPECT_EQ(sectors(), expected);
}

TEST_P(DiscPlaceTest, APutThatDoesNotFitSaysByHowMuchAndChangesNothing) {
  // A live file to sector 1006, a purged one of 40 sectors behind it: ten
  // sectors are left, PACK would win 40.
  Volume v(4, "FULL  ");
  v.set_entry(0, Entry{"BIG", kvr::TYPE_BIN, 6, 1000});
  v.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 1006, 40});
  const Bytes before = make_disc(v);
  struct Case {
    std::size_t bytes;
    bool fits;
    std::uint64_t needed;
  };
  for (const Case& c : {Case{2561, false, 1}, Case{5000, false, 10}, Case{2560, true, 0}}) {
    SCOPED_TRACE(c.bytes);
    set_disc(before);
    auto place = opened(kvr::PlaceMode::write);
    BytesInput in(counting(c.bytes));
    const kvr::PlaceStatus s = place->put(new_file("MORE", kvr::TYPE_BIN), in, nullptr);
    place->close();
    if (c.fits) {
      EXPECT_TRUE(s.ok());
      EXPECT_NE(sectors(), before);
      continue;
    }
    EXPECT_EQ(s.code, kvr::PlaceCode::no_room);
    EXPECT_EQ(s.needed, c.needed);
    EXPECT_EQ(s.won, 40u);
    kvr::flush_disc_images();
    EXPECT_EQ(sectors(), before);
  }
}

TEST_P(DiscPlaceTest, APutIntoAFullDirectoryOrFromAStreamThatFailsChangesNothing) {
  Volume v(1, "EIGHT ");
  for (int i = 0; i < 8; ++i) v.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 3, 0});
  const Bytes before = make_disc(v);
  auto place = opened(kvr::PlaceMode::write);
  BytesInput in(counting(10));
  EXPECT_EQ(place->put(new_file("NINE", kvr::TYPE_BIN), in, nullptr).code, kvr::PlaceCode::directory_full);
  BytesInput failing(counting(5000), 1500);
  EXPECT_EQ(place->put(new_file("F1", kvr::TYPE_BIN, true), failing, nullptr).code,
            kvr::PlaceCode::source_unreadable);
  EXPECT_EQ(place->room().free_slots, 0u);
  place->close();
  kvr::flush_disc_images();
  EXPECT_EQ(sectors(), before);
  // A file of the name still replaces its own entry.
  place = opened(kvr::PlaceMode::write);
  BytesInput last(counting(10));
  EXPECT_TRUE(place->put(new_file("F7", kvr::TYPE_BIN, true), last, nullptr).ok());
}

// The live files of the disc in drive A, each with its data and its entry;
// listing false when the directory cannot be walked to its end.
struct Files {
  bool listing = true;
  std::map<std::string, std::pair<Bytes, Bytes>> files;  // name -> entry, data
  bool operator==(const Files&) const = default;
};
void PrintTo(const Files& f, std::ostream* os) {
  *os << (f.listing ? "" : "(unlisted) ");
  for (const auto& [name, file] : f.files) *os << name << "(" << file.second.size() << ") ";
}

Files live_files() {
  Files f;
  auto place = kvr::disc_place(0);
  if (!place->open(kvr::PlaceMode::read).ok()) {
    f.listing = false;
    return f;
  }
  const Walk w = walk(*place);
  f.listing = w.last == kvr::SourceRead::end;
  for (const kvr::PlaceEntry& e : w.entries) {
    if (kvr::entry_type(e.entry) == kvr::TYPE_PURGED) continue;
    f.files[name_of(e)] = {Bytes(e.entry, e.entry + 32), read_all(*place, e)};
  }
  return f;
}

// Every image call of a change failed, and the program killed before each:
// once the program ends the disc holds every file as it was or as the change
// left it, all of them old or all new, each entry naming its own data.
TEST_P(DiscPlaceTest, EveryImageCallThatFailsDuringAChangeLeavesTheDiscOldOrNew) {
  // Seven files: a new one takes the last slot of the first directory
  // sector; the next sector holds stale entries, as another machine left them.
  Volume seven(2, "SWEEP ");
  for (int i = 0; i < 7; ++i) seven.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 4 + 2 * static_cast<unsigned>(i), 2});
  for (int i = 8; i < 16; ++i) seven.set_entry(i, Entry{"STALE", kvr::TYPE_BIN, 4, 2});
  // Ten files over two directory sectors, the third one purged.
  Volume ten(2, "SWEEP ");
  for (int i = 0; i < 10; ++i) {
    ten.set_entry(i, Entry{"F" + std::to_string(i), i == 2 ? kvr::TYPE_PURGED : kvr::TYPE_BIN, 4 + 2 * static_cast<unsigned>(i), 2});
  }
  const Bytes data = counting(5000, 9);
  auto put = [&](const char* name) {
    return [&data, name](kvr::KvrPlace& place) {
      BytesInput in(data);
      return place.put(new_file(name, kvr::TYPE_BIN, true), in, nullptr);
    };
  };
  auto purge = [](kvr::KvrPlace& place) {
    const Walk w = walk(place);
    const kvr::PlaceEntry* first = w.find("F1");
    const kvr::PlaceEntry* last = w.find("F9");
    // A walk cut short by a failed read.
    if (first == nullptr || last == nullptr) return kvr::place_status(kvr::PlaceCode::disc_unreadable);
    return place.purge({*first, *last});
  };
  auto pack = [](kvr::KvrPlace& place) { return place.pack(nullptr); };
  const struct {
    const char* what;
    const Volume& volume;
    std::function<kvr::PlaceStatus(kvr::KvrPlace&)> change;
  } cases[] = {
      {"a new file", seven, put("NEW")},
      {"a file replaced", seven, put("F3")},
      {"files purged in two sectors", ten, purge},
      {"a pack", ten, pack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&] {
      auto place = kvr::disc_place(0);
      const kvr::PlaceStatus s = place->open(kvr::PlaceMode::write);
      return s.ok() ? c.change(*place) : s;
    };
    const Bytes before = kvrtest::raw_disc(kind(), c.volume);
    set_disc(before);
    const Files old_files = live_files();
    kvrtest::reset_call_counts();
    ASSERT_TRUE(run().ok());
    const kvrtest::CallCounts counts = kvrtest::count_calls();
    const Files new_files = live_files();
    ASSERT_NE(new_files, old_files);
    for (const kvrtest::CallFault& fault : kvrtest::every_fault(counts)) {
      if (fault.call.family != kvr::CallFamily::image) continue;
      SCOPED_TRACE(fault.describe());
      set_disc(before);
      kvrtest::inject_call_fault(fault);
      const kvr::PlaceStatus s = run();
      // The end of the program: its own flush point, then a fresh start.
      kvr::flush_disc_images_at_wait();
      kvrtest::clear_call_faults();
      kvr::forget_disc_images();
      const Files now = live_files();
      if (s.ok()) {
        EXPECT_EQ(now, new_files);
      } else if (now != new_files) {
        EXPECT_EQ(now, old_files);
      }
    }
  }
}

TEST_P(DiscPlaceTest, AFailedWriteOrSyncSaysSo) {
  struct Case {
    const char* what;
    kvr::HostCall call;
    bool every;  // else only the last of its kind in a run without faults
    kvr::PlaceCode raw, imd;
  };
  // A raw image is written in place (a sector that cannot be written is the
  // write's failure) and synced at the flush; an ImageDisk image is made
  // anew beside, synced, renamed over the old one, and its directory synced.
  const Case cases[] = {
      {"every write fails", kvr::ImageCall::write, true, kvr::PlaceCode::write_failed, kvr::PlaceCode::flush_failed},
      {"the last sync fails", kvr::ImageCall::sync, false, kvr::PlaceCode::not_durable, kvr::PlaceCode::not_durable},
  };
  const Bytes before = kvrtest::raw_disc(kind(), three_files());
  std::uint8_t name[10];
  std::memcpy(name, "C         ", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long last = 0;
    for (bool faulty : {false, true}) {
      set_disc(before);
      auto place = opened(kvr::PlaceMode::write);
      const kvr::PlaceEntry b = *walk(*place).find("B");
      kvrtest::reset_call_counts();
      if (faulty && c.every) {
        for (int nth = 1; nth <= 6; ++nth) kvrtest::inject_call_fault({c.call, nth, kvrtest::CallFault::fail});
      } else if (faulty) {
        kvrtest::inject_call_fault({c.call, last, kvrtest::CallFault::fail});
      }
      const kvr::PlaceStatus s = place->rename(b, name);
      if (!faulty) {
        ASSERT_TRUE(s.ok());
        for (const auto& [call, n] : kvrtest::count_calls().counts) {
          if (call == c.call) last = n;
        }
        ASSERT_GT(last, 0);
        continue;
      }
      EXPECT_EQ(s.code, GetParam().imd ? c.imd : c.raw);
      EXPECT_EQ(s.subject, "A:");
      kvrtest::clear_call_faults();
    }
  }
}

TEST_P(DiscPlaceTest, PurgeMarksTheEntriesGivenUnlessOneChangedMeanwhile) {
  Volume v(4, "PURGE ");
  for (int i = 0; i < 10; ++i) v.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 6 + static_cast<unsigned>(i), 1});
  const Bytes before = make_disc(v);
  struct Case {
    const char* what;
    std::vector<int> slots;
  };
  for (const Case& c : {Case{"one sector", {1, 5}}, Case{"two sectors", {3, 9}}}) {
    SCOPED_TRACE(c.what);
    set_disc(before);
    Bytes expected = before;
    struct stat st_before {};
    ASSERT_EQ(::stat(path().c_str(), &st_before), 0);
    {
      auto place = opened(kvr::PlaceMode::read);
      const Walk w = walk(*place);
      place->close();
      place = opened(kvr::PlaceMode::write);
      std::vector<kvr::PlaceEntry> chosen;
      for (int s : c.slots) {
        chosen.push_back(w.entries[static_cast<std::size_t>(s)]);
        expected[slot_at(s) + 10] = 0;
        expected[slot_at(s) + 11] = 0;
      }
      ASSERT_TRUE(place->purge(chosen).ok());
      EXPECT_FALSE(place->still_there(chosen[0]));
    }
    EXPECT_EQ(sectors(), expected);
    // Entries of one sector change in place; of several, the disc is written
    // anew beside and takes the image's name whole.
    struct stat st_after {};
    ASSERT_EQ(::stat(path().c_str(), &st_after), 0);
    if (!GetParam().imd) {
      EXPECT_EQ(st_after.st_ino == st_before.st_ino, c.slots[1] < 8);
    }
  }

  // Renamed by another run after the walk: nothing is purged.
  set_disc(before);
  auto place = opened(kvr::PlaceMode::read);
  const Walk w = walk(*place);
  place->close();
  {
    auto other = opened(kvr::PlaceMode::write);
    std::uint8_t name[10];
    std::memcpy(name, "OTHER     ", 10);
    ASSERT_TRUE(other->rename(w.entries[9], name).ok());
  }
  const Bytes renamed = sectors();
  place = opened(kvr::PlaceMode::write);
  EXPECT_FALSE(place->still_there(w.entries[9]));
  EXPECT_TRUE(place->still_there(w.entries[0]));
  EXPECT_EQ(place->purge({w.entries[0], w.entries[9]}).code, kvr::PlaceCode::changed_meanwhile);
  EXPECT_EQ(place->purge({w.entries[0], w.entries[0]}).code, kvr::PlaceCode::ok);
  EXPECT_EQ(place->purge({w.entries[0]}).code, kvr::PlaceCode::changed_meanwhile) << "purged already";
  Bytes expected = renamed;
  expected[slot_at(0) + 10] = 0;
  expected[slot_at(0) + 11] = 0;
  place->close();
  EXPECT_EQ(sectors(), expected);
}

TEST_P(DiscPlaceTest, AnEntryIsRenamedRetypedAndDatedInItsOwnSector) {
  Bytes expected = make_disc(three_files());
  auto place = opened(kvr::PlaceMode::write);
  Walk w = walk(*place);
  std::uint8_t taken[10], gone[10];
  std::memcpy(taken, "A         ", 10);
  std::memcpy(gone, "GONE      ", 10);
  const kvr::PlaceStatus dup = place->rename(*w.find("B"), taken);
  EXPECT_EQ(dup.code, kvr::PlaceCode::duplicate_name);
  EXPECT_EQ(dup.subject, "A         ");
  // The name of a purged entry is free.
  ASSERT_TRUE(place->rename(*w.find("B"), gone).ok());
  EXPECT_EQ(place->retype(*w.find("B"), kvr::TYPE_DATA).code, kvr::PlaceCode::changed_meanwhile);
  place->rewind();
  w = walk(*place);
  const kvr::PlaceEntry renamed = w.entries[2];
  ASSERT_TRUE(place->retype(renamed, kvr::TYPE_DATA).ok());
  place->rewind();
  w = walk(*place);
  ASSERT_TRUE(place->set_created(w.entries[2], STAMP_2001.data()).ok());
  place->close();

  Entry b{"GONE", kvr::TYPE_DATA, 9, 3, STAMP_2001};
  put_entry(expected, 2, b);
  EXPECT_EQ(sectors(), expected);
}

TEST_P(DiscPlaceTest, TheLabelTakesTheNewNamePaddedWithBlanks) {
  Bytes expected = make_disc(three_files());
  {
    auto place = opened(kvr::PlaceMode::write);
    ASSERT_TRUE(place->set_label("NEW").ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(place->label()) + 2, 6), "NEW   ");
    EXPECT_EQ(place->set_label("TOOLONG").code, kvr::PlaceCode::invalid_label);
  }
  std::memcpy(expected.data() + 2, "NEW   ", 6);
  EXPECT_EQ(sectors(), expected);
}

TEST_P(DiscPlaceTest, PackMovesTheFilesDownOverTheGaps) {
  Bytes raw = kvrtest::raw_disc(kind(), three_files());
  // Stale entries behind the end marker.
  put_entry(raw, 4, Entry{"STALE", kvr::TYPE_BIN, 20, 1});
  set_disc(raw);
  Bytes expected = raw;
  {
    auto place = opened(kvr::PlaceMode::write);
    kvr::PackDone done;
    ASSERT_TRUE(place->pack(&done).ok());
    EXPECT_EQ(done.dropped, 1u);
    EXPECT_EQ(done.won, 1u);
  }
  put_entry(expected, 1, Entry{"B", kvr::TYPE_PROG, 8, 3});
  for (int slot = 2; slot < 32; ++slot) std::memcpy(expected.data() + slot_at(slot), kvr::END_ENTRY, 32);
  put_sectors(expected, 8, kvrtest::pattern_run(9, 3));
  EXPECT_EQ(sectors(), expected);

  // Packed already: nothing is written, not even the stale slot.
  put_entry(expected, 5, Entry{"STALE", kvr::TYPE_BIN, 20, 1});
  set_disc(expected);
  struct stat st_before {};
  ASSERT_EQ(::stat(path().c_str(), &st_before), 0);
  {
    auto place = opened(kvr::PlaceMode::write);
    kvr::PackDone done;
    done.dropped = 9;
    ASSERT_TRUE(place->pack(&done).ok());
    EXPECT_EQ(done.dropped, 0u);
    EXPECT_EQ(done.won, 0u);
  }
  struct stat st_after {};
  ASSERT_EQ(::stat(path().c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(sectors(), expected);

  // A live file inside the directory: damaged, nothing changed.
  Volume damaged = three_files();
  damaged.set_entry(2, Entry{"B", kvr::TYPE_PROG, 3, 3});
  const Bytes before = make_disc(damaged);
  auto place = opened(kvr::PlaceMode::write);
  EXPECT_EQ(place->pack(nullptr).code, kvr::PlaceCode::disc_damaged);
  place->close();
  EXPECT_EQ(sectors(), before);
}

// A Teledisk image is read as any other, and never written: a change is
// refused at the open (the disc layer says why) and the file stays as it was.
class TelediskPlaceTest : public kvrtest::KvrTest {};

TEST_F(TelediskPlaceTest, IsReadButNeverChanged) {
  enter_cmd_mode(true);
  kvrtest::TempDir dir;
  const std::string image = dir / "DISC.TD0";
  Volume v(4, "TELE  ");
  v.set_entry(0, Entry{"B", kvr::TYPE_PROG, 9, 3});
  const Bytes file = kvrtest::td0_file(kvrtest::td0_tracks_of_raw(2, kvrtest::raw_disc(2, v)));
  kvrtest::write_file(image, file);
  map_image('A', image);
  {
    auto place = kvr::disc_place(0);
    ASSERT_TRUE(place->open(kvr::PlaceMode::read).ok());
    const Walk w = walk(*place);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(read_all(*place, w.entries[0]), kvrtest::pattern_run(9, 3));
    EXPECT_EQ(place->room().free, 1056u - 12u);
  }
  auto place = kvr::disc_place(0);
  EXPECT_EQ(place->open(kvr::PlaceMode::write).code, kvr::PlaceCode::in_use);
  EXPECT_NE(streams.err, "");
  place->close();
  EXPECT_EQ(kvr::held_lock_count(), 0);
  EXPECT_EQ(kvrtest::read_file(image), file);
}

INSTANTIATE_TEST_SUITE_P(Formats, DiscPlaceTest,
                         ::testing::Values(Format{"raw", false, 2}, Format{"ImageDisk", true, 1}),
                         [](const ::testing::TestParamInfo<Format>& p) {
                           return std::string(p.param.imd ? "ImageDisk" : "raw");
                         });

}  // namespace
