// Discs as other machines lay them out, read and changed through the built
// program: files past this program's own layout on a 5.25-inch or 3.5-inch
// single-sided disc, and seeded discs of every layout (ForeignDisc) through
// every command that writes to a disc, each result checked against a model
// of what the command may change: every other byte of the image stays, every
// file reads back by GET, LIST agrees with the directory, the files never
// overlap and the free space is what the capacity leaves.
#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/disc_images.h"
#include "support/foreign_discs.h"
#include "support/platform_harness.h"
#include "support/volume_builder.h"

namespace {

using kvrtest::be16;
using kvrtest::be32;
using kvrtest::Bytes;
using kvrtest::Entry;
using kvrtest::read_file;
using kvrtest::RunResult;
using kvrtest::Volume;

constexpr std::uint16_t BIN = 0xE971;
constexpr std::uint16_t PROG = 0xE950;
constexpr std::uint16_t PURGED = 0x0000;
constexpr std::uint16_t END = 0xFFFF;
const Bytes END_ENTRY = [] {
  Bytes e(32, 0);
  std::fill(e.begin(), e.begin() + 10, ' ');
  e[10] = e[11] = 0xFF;
  return e;
}();

// Under the address sanitizer every run of the program takes many times as
// long: fewer discs then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

std::uint32_t layout_capacity(int kind) { return kind == 3 ? 2464 : 1056; }

// "1 sector", "2 sectors": a count with its noun as the messages give it.
std::string counted(std::uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- The directory as the image holds it, read by the tests' own offsets --------

struct Directory {
  int start = 0, length = 0;
  int count = 0;             // entries before the end marker
  std::vector<Bytes> slots;  // every slot of the directory sectors
  std::uint32_t data_start() const { return static_cast<std::uint32_t>(start + length); }
};

std::uint16_t type_of(const Bytes& e) { return be16(e.data() + 10); }
std::uint32_t start_of(const Bytes& e) { return be32(e.data() + 12); }
std::uint32_t count_of(const Bytes& e) { return be32(e.data() + 16); }
std::string name_of(const Bytes& e) {
  std::string name(e.begin(), e.begin() + 10);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

Directory read_directory(const Bytes& raw) {
  Directory d;
  d.start = be16(raw.data() + 10);
  d.length = be16(raw.data() + 18);
  for (int i = 0; i < d.length * 8; ++i) {
    const std::size_t at = static_cast<std::size_t>(d.start) * 256 + static_cast<std::size_t>(i) * 32;
    d.slots.emplace_back(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + 32));
  }
  while (d.count < static_cast<int>(d.slots.size()) && type_of(d.slots[static_cast<std::size_t>(d.count)]) != END) {
    ++d.count;
  }
  return d;
}

// Where the directory and every file (purged ones too) end, and where the
// live files end.
std::uint64_t reach(const Directory& d) {
  std::uint64_t end = d.data_start();
  for (int i = 0; i < d.count; ++i) {
    const Bytes& e = d.slots[static_cast<std::size_t>(i)];
    if (count_of(e) != 0) end = std::max<std::uint64_t>(end, std::uint64_t{start_of(e)} + count_of(e));
  }
  return end;
}
std::uint64_t live_end(const Directory& d) {
  std::uint64_t end = d.data_start();
  for (int i = 0; i < d.count; ++i) {
    const Bytes& e = d.slots[static_cast<std::size_t>(i)];
    if (type_of(e) != PURGED && count_of(e) != 0) {
      end = std::max<std::uint64_t>(end, std::uint64_t{start_of(e)} + count_of(e));
    }
  }
  return end;
}
// A disc's capacity: this program's layout, or the whole medium once the
// directory or a file reaches past the layout; never more than the image
// holds.
std::uint32_t capacity(int kind, const Directory& d, std::uint32_t image_sectors) {
  const std::uint32_t layout = std::min(layout_capacity(kind), image_sectors);
  if (reach(d) <= layout || layout < layout_capacity(kind)) return layout;
  return std::min(static_cast<std::uint32_t>(kvrtest::KIND_SECTORS[kind]), image_sectors);
}

// The medium kind the program finds on a disc image: an ImageDisk image's
// own, a raw image's by its size (one side of 70 tracks, two of 40, else
// 77 x 2 with sector IDs from 1).
int detected_kind(const kvrtest::ForeignDisc& disc) {
  if (disc.interleave != 0) return disc.kind;
  const std::size_t bytes = static_cast<std::size_t>(disc.image_sectors) * 256;
  return bytes <= 286720 ? 2 : bytes <= 327680 ? 1 : 3;
}

Bytes sectors(const Bytes& raw, std::uint32_t first, std::uint32_t count) {
  return Bytes(raw.begin() + static_cast<long>(first) * 256, raw.begin() + static_cast<long>(first + count) * 256);
}

// ---- LIST /J read back ------------------------------------------------------------

struct Listed {
  std::string name;
  std::uint32_t type, start, sectors;
  int index;
  bool purged;
};
struct Listing {
  std::uint64_t capacity = 0, free = 0;
  std::vector<Listed> files;
};

std::uint64_t json_number(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\": ([0-9]+)"))) return UINT64_MAX;
  return std::stoull(m[1].str());
}

Listing parse_listing(const std::string& json) {
  Listing out;
  out.capacity = json_number(json, "capacity");
  out.free = json_number(json, "free_sectors");
  static const std::regex file(
      "\\{\"name\": \"([^\"]*)\", \"type\": \"[^\"]*\", \"type_code\": ([0-9]+), \"start\": ([0-9]+), \"sectors\": "
      "([0-9]+),.*\"index\": ([0-9]+), \"purged\": (true|false)\\}");
  std::istringstream lines(json);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, file)) continue;
    out.files.push_back(Listed{m[1].str(), static_cast<std::uint32_t>(std::stoul(m[2].str())),
                               static_cast<std::uint32_t>(std::stoul(m[3].str())),
                               static_cast<std::uint32_t>(std::stoul(m[4].str())), std::stoi(m[5].str()),
                               m[6].str() == "true"});
  }
  return out;
}

class ForeignDiscs : public kvrtest::PlatformTest {
 protected:
  RunResult run(const std::vector<std::string>& args) { return kvrtest::run_kvrutil(args, c_drive_.path(), env_); }

  void use_image(const std::string& name, int kind, const Bytes& image) {
    image_ = host(name);
    kind_ = kind;
    imd_ = name.size() > 4 && name.substr(name.size() - 4) == ".imd";
    env_ = {{"KVRUTIL_A", image_}};
    kvrtest::write_file(image_, image);
  }
  // Every sector of the disc the image holds.
  Bytes disc() const {
    const Bytes bytes = read_file(image_);
    return imd_ ? kvrtest::imd_sectors(kind_, bytes) : bytes;
  }
  Listing list() {
    RunResult r = run({"LIST", "A:", "/J", "/A"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return parse_listing(r.out);
  }
  // Every live file GET copies out, by name.
  std::map<std::string, Bytes> get_all(int* exit_code = nullptr) {
    const std::string dir = "GOT" + std::to_string(serial_++);
    kvrtest::make_directory(host(dir));
    RunResult r = run({"GET", "A:", "*", dir});
    if (exit_code != nullptr) *exit_code = r.exit_code;
    std::map<std::string, Bytes> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t arrow = line.rfind(" -> ");
      if (arrow == std::string::npos) continue;
      const std::string path = line.substr(arrow + 4);
      out[line.substr(0, arrow)] = read_file(host(dir + "/" + path.substr(dir.size() + 1)));
    }
    return out;
  }

  std::string image_;
  int kind_ = 1;
  bool imd_ = false;
  std::map<std::string, std::string> env_;
  int serial_ = 0;
};

// A disc whose files lie past sector 1056, up to the end of its medium (40 x
// 2 x 16 or 70 x 16 sectors), as another machine lays it out: it lists with
// the medium's capacity, reads back whole, and every edit keeps every byte
// of its files; once PACK has brought every file below 1056, the disc counts
// as this program lays it out again.
TEST_F(ForeignDiscs, FilesPastTheLayoutsEnd) {
  const struct {
    const char* what;
    int kind;
    const char* name;
  } cases[] = {{"5.25-inch, raw", 1, "k1.img"}, {"5.25-inch, ImageDisk", 1, "k1.imd"}, {"3.5-inch single, raw", 2, "k2.img"}};
  kvrtest::write_file(host("ten.bin"), Bytes(2500, 0x5A));
  kvrtest::write_file(host("eleven.bin"), Bytes(11 * 256, 0x6B));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t m = static_cast<std::uint32_t>(kvrtest::KIND_SECTORS[c.kind]);
    Volume v(3, "OTHER ", 1);
    v.set_entry(0, Entry{"LOW", BIN, 4, 50});
    v.set_entry(1, Entry{"GONE", PURGED, 54, 50});
    v.set_entry(2, Entry{"MID", PROG, 1000, 60});
    v.set_entry(3, Entry{"HIGH", BIN, m - 60, 40});
    const Bytes raw = kvrtest::raw_disc(c.kind, v);
    const std::string name = c.name;
    use_image(name, c.kind, name.substr(name.size() - 4) == ".imd" ? kvrtest::imd_disc(c.kind, raw) : raw);

    Listing listed = list();
    EXPECT_EQ(listed.capacity, m);
    EXPECT_EQ(listed.free, 20u);
    RunResult table = run({"LIST", "A:"});
    EXPECT_NE(table.out.find("3 files, 150 sectors used, 20 sectors free\n"), std::string::npos) << table.out;
    std::map<std::string, Bytes> got = get_all();
    EXPECT_EQ(got["LOW"], sectors(raw, 4, 50));
    EXPECT_EQ(got["MID"], sectors(raw, 1000, 60));
    EXPECT_EQ(got["HIGH"], sectors(raw, m - 60, 40));
    const std::string copies = "V" + std::to_string(c.kind) + name.substr(name.size() - 3);
    kvrtest::make_directory(host(copies));
    RunResult copied = run({"VTD2DOS", "A:", copies, "/Q"});
    EXPECT_EQ(copied.exit_code, 0) << copied.err;
    EXPECT_EQ(read_file(host(copies + "/HIGH")), sectors(raw, m - 60, 40));
    RunResult verified = run({"VERIFY", copies});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_EQ(verified.out.find("MISSING"), std::string::npos) << verified.out;

    RunResult r = run({"PUT", "ten.bin", "A:", "/B", "/NADD"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Added \"ADD\" on A: 10 sectors from sector " + std::to_string(m - 20) + ".\n");
    EXPECT_EQ(list().free, 10u);
    const Bytes before = disc();
    // Won back by a pack: the purged file and the gap before MID.
    r = run({"PUT", "eleven.bin", "A:", "/B"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "There is not enough space on the VTD disc for this file.\r\n1 more sector is needed; PACK would win back " +
                         std::to_string(m - 174) + ".\n");
    EXPECT_EQ(disc(), before);

    for (const std::vector<std::string>& edit :
         {std::vector<std::string>{"RENAME", "A:", "HIGH", "TOP"}, {"LABEL", "A:", "MINE"}, {"PURGE", "A:", "LOW"}}) {
      r = run(edit);
      EXPECT_EQ(r.exit_code, 0) << edit[0] << ": " << r.err;
      // Only the label and the directory change.
      const Bytes now = disc();
      EXPECT_TRUE(std::equal(now.begin() + 4 * 256, now.end(), before.begin() + 4 * 256)) << edit[0];
    }
    r = run({"PACK", "A:"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "A: packed: 2 purged entries dropped, " + std::to_string(m - 124) + " sectors won.\n");
    got = get_all();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got["MID"], sectors(raw, 1000, 60));
    EXPECT_EQ(got["TOP"], sectors(raw, m - 60, 40));
    Bytes ten(2500, 0x5A);
    ten.resize(2560, 0xFF);
    EXPECT_EQ(got["ADD"], ten);
    listed = list();
    EXPECT_EQ(listed.capacity, 1056u);
    EXPECT_EQ(listed.free, 1056u - 114u);
    EXPECT_EQ(run({"LABEL", "A:"}).out, "MINE\n");
  }
}

// A disc another machine filled to the end of its medium, copied out with
// VTD2DOS and back with DOS2VTD onto a blank disc of the same medium, holds
// every file again: the files that do not fit this program's layout get the
// medium's sectors, and a directory as short as they leave room for.
TEST_F(ForeignDiscs, AFullMediumCopiedOutAndBack) {
  for (const int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    const std::uint32_t m = static_cast<std::uint32_t>(kvrtest::KIND_SECTORS[kind]);
    Volume v(1, "FULL  ", 1);
    v.set_entry(0, Entry{"FIRST", BIN, 2, 700});
    v.set_entry(1, Entry{"REST", PROG, 702, m - 702});
    const Bytes raw = kvrtest::raw_disc(kind, v);
    use_image("full.img", kind, raw);
    const std::string copies = "FULL" + std::to_string(kind);
    kvrtest::make_directory(host(copies));
    RunResult r = run({"VTD2DOS", "A:", copies, "/Q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    use_image("blank.img", kind, kvrtest::raw_disc(kind, Volume(14, "BLANK ")));
    r = run({"DOS2VTD", copies, "A:", "/Q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, Bytes> got = get_all();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["FIRST"], sectors(raw, 2, 700));
    EXPECT_EQ(got["REST"], sectors(raw, 702, m - 702));
    const Listing listed = list();
    EXPECT_EQ(listed.capacity, m);
    EXPECT_EQ(listed.free, 0u);
  }
}

// A file of no sectors, its start pointing anywhere (other machines write 0,
// or leave what the slot held): it takes no space in the free space LIST
// shows, and gives PACK nothing to move, so that PACK of a disc with nothing
// else to pack writes nothing.
TEST_F(ForeignDiscs, FilesOfNoSectors) {
  const struct {
    const char* what;
    std::uint32_t empty_start;
  } cases[] = {{"start 0", 0}, {"start far behind the files", 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v(2, "OTHER ");
    v.set_entry(0, Entry{"ONE", BIN, 4, 3});
    v.set_entry(1, Entry{"EMPTY", 0xEA0A, c.empty_start, 0});
    v.set_entry(2, Entry{"TWO", PROG, 7, 2});
    use_image("empty.img", 1, kvrtest::raw_disc(1, v));
    EXPECT_EQ(list().free, 1056u - 9u);
    const Bytes before = read_file(image_);
    RunResult r = run({"PACK", "A:"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "A: packed: 0 purged entries dropped, 0 sectors won.\n");
    EXPECT_TRUE(read_file(image_) == before) << "the image was written";
  }
}

// ---- Seeded discs through every command that writes -------------------------------

// What a command is expected to leave: its exit code and the whole disc, but
// for the bytes it may set as it likes (a new entry's stamp and the fields
// its type fills in, the sectors a pack leaves behind the files).
struct Expected {
  int exit_code = 0;
  Bytes raw;
  std::vector<bool> free_bytes;  // true: any value
  std::string out, err;          // what it prints
  void any(std::size_t from, std::size_t count) { std::fill_n(free_bytes.begin() + static_cast<long>(from), count, true); }
};

std::size_t slot_at(const Directory& d, int index) {
  return static_cast<std::size_t>(d.start) * 256 + static_cast<std::size_t>(index) * 32;
}

Bytes name_field(const std::string& name) {
  Bytes field(10, ' ');
  std::copy(name.begin(), name.end(), field.begin());
  return field;
}

bool plain_name(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A name no live entry has.
std::string fresh_name(const Directory& d, const std::string& stem) {
  std::string name = stem;
  for (int i = 0;; ++i) {
    bool taken = false;
    for (int e = 0; e < d.count; ++e) {
      const Bytes& entry = d.slots[static_cast<std::size_t>(e)];
      taken = taken || (type_of(entry) != PURGED && name_of(entry) == name);
    }
    if (!taken) return name;
    name = stem.substr(0, 8) + std::to_string(i);
  }
}

// A new file's entry at a slot of the expected disc: its name, type BIN, start
// and length; its stamp and the fields after are the program's.
void expect_new_entry(Expected& x, const Directory& d, int index, const std::string& name, std::uint32_t start,
                      std::uint32_t count) {
  const std::size_t at = slot_at(d, index);
  const Bytes field = name_field(name);
  std::copy(field.begin(), field.end(), x.raw.begin() + static_cast<long>(at));
  x.raw[at + 10] = static_cast<std::uint8_t>(BIN >> 8);
  x.raw[at + 11] = static_cast<std::uint8_t>(BIN & 0xFF);
  kvrtest::put_be32(x.raw.data() + at + 12, start);
  kvrtest::put_be32(x.raw.data() + at + 16, count);
  x.any(at + 20, 12);
}

void expect_data(Expected& x, std::uint32_t start, const Bytes& data) {
  Bytes padded = data;
  padded.resize((padded.size() + 255) / 256 * 256, 0xFF);
  std::copy(padded.begin(), padded.end(), x.raw.begin() + static_cast<long>(start) * 256);
}

// PACK: the live entries in their order from the first sector after the
// directory, each file right behind the one before, the slots after them end
// markers; nothing at all written when nothing would move or go.
Expected expect_pack(const Bytes& raw) {
  const Directory d = read_directory(raw);
  Expected x{0, raw, std::vector<bool>(raw.size(), false), "", ""};
  std::uint64_t next = d.data_start();
  int dropped = 0;
  bool moves = false;
  std::vector<Bytes> kept;
  for (int i = 0; i < d.count; ++i) {
    Bytes e = d.slots[static_cast<std::size_t>(i)];
    if (type_of(e) == PURGED) {
      ++dropped;
      continue;
    }
    if (count_of(e) != 0 && start_of(e) != next) moves = true;
    const Bytes data = sectors(raw, start_of(e), count_of(e));
    std::copy(data.begin(), data.end(), x.raw.begin() + static_cast<long>(next) * 256);
    kvrtest::put_be32(e.data() + 12, static_cast<std::uint32_t>(next));
    next += count_of(e);
    kept.push_back(e);
  }
  const std::uint64_t won = reach(d) > next ? reach(d) - next : 0;
  x.out = "A: packed: " + counted(static_cast<std::uint64_t>(dropped), "purged entry", "purged entries") +
          " dropped, " + counted(won, "sector", "sectors") + " won.\n";
  if (dropped == 0 && !moves) return Expected{0, raw, std::vector<bool>(raw.size(), false), x.out, ""};
  for (std::size_t i = 0; i < d.slots.size(); ++i) {
    const Bytes& e = i < kept.size() ? kept[i] : END_ENTRY;
    std::copy(e.begin(), e.end(), x.raw.begin() + static_cast<long>(slot_at(d, static_cast<int>(i))));
  }
  // Behind the packed files the sectors hold whatever they held.
  x.any(static_cast<std::size_t>(next) * 256, raw.size() - static_cast<std::size_t>(next) * 256);
  return x;
}

class SeededDiscs : public ForeignDiscs {
 protected:
  // The disc's directory as LIST /J gives it; its files apart, inside the
  // data area and the capacity; the free space what the capacity leaves.
  void check_listing(const Bytes& raw, const std::string& step) {
    const Directory d = read_directory(raw);
    const Listing listed = list();
    const std::uint32_t cap = capacity(detected_kind(*disc_), d, static_cast<std::uint32_t>(disc_->image_sectors));
    EXPECT_EQ(listed.capacity, cap) << step;
    const std::uint64_t end = live_end(d);
    EXPECT_EQ(listed.free, cap > end ? cap - end : 0) << step;
    ASSERT_EQ(listed.files.size(), static_cast<std::size_t>(d.count)) << step;
    for (int i = 0; i < d.count; ++i) {
      const Bytes& e = d.slots[static_cast<std::size_t>(i)];
      const Listed& l = listed.files[static_cast<std::size_t>(i)];
      EXPECT_EQ(l.name, name_of(e)) << step << " entry " << i;
      EXPECT_EQ(l.type, type_of(e)) << step << " entry " << i;
      EXPECT_EQ(l.start, start_of(e)) << step << " entry " << i;
      EXPECT_EQ(l.sectors, count_of(e)) << step << " entry " << i;
      EXPECT_EQ(l.index, i) << step;
      EXPECT_EQ(l.purged, type_of(e) == PURGED) << step << " entry " << i;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
    for (int i = 0; i < d.count; ++i) {
      const Bytes& e = d.slots[static_cast<std::size_t>(i)];
      if (type_of(e) == PURGED || count_of(e) == 0) continue;
      files.emplace_back(start_of(e), std::uint64_t{start_of(e)} + count_of(e));
      EXPECT_GE(start_of(e), d.data_start()) << step << " entry " << i << " in the directory";
      EXPECT_LE(files.back().second, cap) << step << " entry " << i << " past the capacity";
    }
    std::sort(files.begin(), files.end());
    for (std::size_t i = 1; i < files.size(); ++i) {
      EXPECT_LE(files[i - 1].second, files[i].first) << step << ": files overlap at sector " << files[i].first;
    }
  }

  // Every live file GET copies out is its sectors on the disc.
  void check_files(const Bytes& raw, const std::string& step) {
    const Directory d = read_directory(raw);
    int code = 0;
    const std::map<std::string, Bytes> got = get_all(&code);
    std::size_t live = 0;
    for (int i = 0; i < d.count; ++i) {
      const Bytes& e = d.slots[static_cast<std::size_t>(i)];
      if (type_of(e) == PURGED) continue;
      ++live;
      const auto found = got.find(name_of(e));
      if (found == got.end()) {
        ADD_FAILURE() << step << ": GET gave no \"" << name_of(e) << "\"";
        continue;
      }
      EXPECT_TRUE(found->second == sectors(raw, start_of(e), count_of(e)))
          << step << ": GET of \"" << name_of(e) << "\" differs from its sectors";
    }
    EXPECT_EQ(got.size(), live) << step;
    EXPECT_EQ(code, live == 0 ? 1 : 0) << step;
  }

  // One command on a fresh copy of the disc, and what it left.
  void check_command(const kvrtest::ForeignDisc& disc, const Bytes& image, const std::vector<std::string>& args,
                     const Expected& x) {
    std::string step;
    for (const std::string& a : args) step += (step.empty() ? "" : " ") + a;
    use_image("disc" + disc.extension(), disc.kind, image);
    const Bytes& file_before = image;
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, x.exit_code) << step << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, x.out) << step;
    EXPECT_EQ(r.err, x.err) << step;
    const Bytes raw = disc_bytes();
    if (x.exit_code != 0 || x.raw == disc.raw) {
      EXPECT_TRUE(read_file(image_) == file_before) << step << ": the image was written";
    }
    ASSERT_EQ(raw.size(), x.raw.size()) << step;
    const bool same = raw == x.raw;
    for (std::size_t i = 0; !same && i < raw.size(); ++i) {
      if (raw[i] != x.raw[i] && !x.free_bytes[i]) {
        ADD_FAILURE() << step << ": sector " << i / 256 << " byte " << i % 256 << " is " << int{raw[i]} << ", not "
                      << int{x.raw[i]};
        break;
      }
    }
    check_listing(raw, step);
    check_files(raw, step);
  }
  Bytes disc_bytes() const { return disc(); }

  const kvrtest::ForeignDisc* disc_ = nullptr;  // the disc under test
};

// Discs made elsewhere, of every layout: each lists and reads back as it
// stands, and each command that writes changes what it was asked to and not
// a byte more. A failure names the seed: foreign_disc(seed) builds that
// disc again.
TEST_F(SeededDiscs, EveryCommandOnDiscsMadeElsewhere) {
  constexpr std::uint32_t FIRST_SEED = 1;
  constexpr std::uint32_t DISCS = SANITIZED_BUILD ? 12 : 80;
  for (std::uint32_t seed = FIRST_SEED; seed < FIRST_SEED + DISCS; ++seed) {
    const kvrtest::ForeignDisc disc = kvrtest::foreign_disc(seed);
    SCOPED_TRACE(disc.summary());
    disc_ = &disc;
    const Directory d = read_directory(disc.raw);
    kvrtest::SeededRandom r(seed * 7919ull + 17);
    const Expected unchanged{0, disc.raw, std::vector<bool>(disc.raw.size(), false), "", ""};
    const auto refused = [&](const std::string& err) {
      Expected x = unchanged;
      x.exit_code = 1;
      x.err = err;
      return x;
    };

    const Bytes image = disc.image();
    use_image("disc" + disc.extension(), disc.kind, image);
    check_listing(disc.raw, "LIST");
    check_files(disc.raw, "GET");

    std::vector<int> live, plain;
    for (int i = 0; i < d.count; ++i) {
      const Bytes& e = d.slots[static_cast<std::size_t>(i)];
      if (type_of(e) == PURGED) continue;
      live.push_back(i);
      if (plain_name(name_of(e))) plain.push_back(i);
    }
    const std::uint64_t free_start = reach(d);
    const std::uint32_t cap = capacity(detected_kind(disc), d, static_cast<std::uint32_t>(disc.image_sectors));
    const int slots = d.length * 8;

    // PUT of a new file: behind every file, its entry after the last one.
    Bytes data(1 + r.below(20 * 256));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + seed);
    kvrtest::write_file(host("data.bin"), data);
    const std::uint32_t needed = static_cast<std::uint32_t>((data.size() + 255) / 256);
    const bool fits = free_start + needed <= cap;
    std::uint64_t live_sectors = 0;
    for (int i : live) live_sectors += count_of(d.slots[static_cast<std::size_t>(i)]);
    const std::uint64_t room = cap > free_start ? cap - free_start : 0;
    const std::uint64_t packed_end = d.data_start() + live_sectors;
    const std::string full_disc = "There is not enough space on the VTD disc for this file.\r\n" +
                                  counted(needed - room, "more sector is", "more sectors are") +
                                  " needed; PACK would win back " +
                                  std::to_string(free_start > packed_end ? free_start - packed_end : 0) + ".\n";
    const auto put_out = [&](const char* verb, const std::string& name) {
      return std::string(verb) + " \"" + name + "\" on A: " + counted(needed, "sector", "sectors") +
             " from sector " + std::to_string(free_start) + ".\n";
    };
    {
      const std::string name = fresh_name(d, "PUTNEW");
      Expected x = d.count >= slots ? refused("The destination VTD directory is full!\n")
                   : fits           ? unchanged
                                    : refused(full_disc);
      if (x.exit_code == 0) {
        x.out = put_out("Added", name);
        expect_new_entry(x, d, d.count, name, static_cast<std::uint32_t>(free_start), needed);
        if (d.count + 1 < slots) {
          std::copy(END_ENTRY.begin(), END_ENTRY.end(), x.raw.begin() + static_cast<long>(slot_at(d, d.count + 1)));
        }
        expect_data(x, static_cast<std::uint32_t>(free_start), data);
      }
      check_command(disc, image, {"PUT", "data.bin", "A:", "/B", "/N" + name}, x);
    }
    // PUT /R of a live file: the new data behind every file, the entry in its slot.
    if (!plain.empty()) {
      const int target = plain[r.below(static_cast<std::uint32_t>(plain.size()))];
      const std::string name = name_of(d.slots[static_cast<std::size_t>(target)]);
      Expected x = fits ? unchanged : refused(full_disc);
      if (fits) {
        x.out = put_out("Replaced", name);
        expect_new_entry(x, d, target, name, static_cast<std::uint32_t>(free_start), needed);
        expect_data(x, static_cast<std::uint32_t>(free_start), data);
      }
      check_command(disc, image, {"PUT", "data.bin", "A:", "/B", "/N" + name, "/R"}, x);
    }
    // PURGE and RENAME of a live file, or of a name no file has.
    if (live.empty()) {
      check_command(disc, image, {"PURGE", "A:", "NOSUCH", "/Y"}, refused("No file matches NOSUCH.\n"));
      check_command(disc, image, {"RENAME", "A:", "NOSUCH", "OTHER"}, refused("No file matches NOSUCH.\n"));
    } else {
      const int purged = live[r.below(static_cast<std::uint32_t>(live.size()))];
      Expected x = unchanged;
      x.raw[slot_at(d, purged) + 10] = 0;
      x.raw[slot_at(d, purged) + 11] = 0;
      const std::string purged_name = name_of(d.slots[static_cast<std::size_t>(purged)]);
      x.out = "Purged \"" + purged_name + "\".\nNumber of files purged is 1.\n";
      check_command(disc, image, {"PURGE", "A:", name_of(d.slots[static_cast<std::size_t>(purged)]), "/Y"}, x);

      const int renamed = live[r.below(static_cast<std::uint32_t>(live.size()))];
      const std::string new_name = fresh_name(d, "RN" + std::to_string(seed));
      x = unchanged;
      const Bytes field = name_field(new_name);
      std::copy(field.begin(), field.end(), x.raw.begin() + static_cast<long>(slot_at(d, renamed)));
      x.out = "Renamed \"" + name_of(d.slots[static_cast<std::size_t>(renamed)]) + "\" to \"" + new_name + "\".\n";
      check_command(disc, image, {"RENAME", "A:", name_of(d.slots[static_cast<std::size_t>(renamed)]), new_name}, x);
    }
    // LABEL: the volume name and nothing else.
    {
      std::string label = "L" + std::to_string(seed % 10000);
      if (r.chance(2)) label[0] = 'l';
      Expected x = unchanged;
      const Bytes field = name_field(label);
      std::copy(field.begin(), field.begin() + 6, x.raw.begin() + 2);
      x.out = "The volume label of A: is now \"" + label + "\".\n";
      check_command(disc, image, {"LABEL", "A:", label}, x);
    }
    // PACK.
    {
      check_command(disc, image, {"PACK", "A:"}, expect_pack(disc.raw));
    }
    if (HasFailure()) break;  // one disc's faults at a time
  }
}

}  // namespace
