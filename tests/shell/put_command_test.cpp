// PUT, PURGE, RENAME, LABEL and PACK of a VTD disc as a user runs them: every
// result read back by LIST /J, VTDCAT and GET (and VTD2DOS) and compared byte
// for byte; a refused change leaves the image as it was; a run killed at any
// call that changes the image leaves the old disc or the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "support/disc_images.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::files_in;
using kvrtest::read_file;
using kvrtest::run_kvrutil;
using Bytes = std::vector<std::uint8_t>;

Bytes patterned(std::size_t size, int seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(seed));
  return b;
}

Bytes padded(Bytes data) {
  data.resize((data.size() + 255) / 256 * 256, 0xFF);
  return data;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// LIST /J with the moments entries were written masked.
std::string timeless(const std::string& json) {
  return std::regex_replace(json, std::regex("\"created\": \"[^\"]*\""), "\"created\": T");
}

class PutCommand : public CatalogTest {
 protected:
  kvrtest::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_kvrutil(args, c_drive_.path(), env_, input);
  }
  void use_image(const std::string& name) {
    image_ = host(name);
    env_ = {{"KVRUTIL_A", image_}};
  }
  void format(const std::string& medium) {
    kvrtest::RunResult r = run({"INIT", "A", medium}, "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string list() {
    kvrtest::RunResult r = run({"LIST", "A:", "/J", "/A"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // The file named as GET copies it out (its sectors).
  Bytes got(const std::string& name, const std::string& dos_name, const std::string& conversion = "/Q") {
    const std::string dir = "GOT" + std::to_string(serial_++);
    kvrtest::make_directory(host(dir));
    kvrtest::RunResult r = run({"GET", "A:", name, dir, conversion, "/Q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(host(dir + "/" + dos_name));
  }
  // Refused with the message and exit code 1; the image as it was.
  // free_space_written: only the free space may have changed (a text found
  // too large once converted), so the listing is compared.
  void refused(const std::vector<std::string>& args, const std::string& message, bool free_space_written = false) {
    const Bytes before = read_file(image_);
    const std::string listing = list();
    kvrtest::RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args.back();
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, message.size()), message) << args[0] << " " << args.back();
    if (free_space_written) {
      EXPECT_EQ(list(), listing);
    } else {
      EXPECT_EQ(read_file(image_), before) << args[0] << " " << args.back();
    }
  }
  // A raw disc built by hand (1056 sectors, directory 2..15 unless given).
  void hand_built(const std::vector<Entry>& entries, int dir_length = 14, int dir_start = 2) {
    Volume v(dir_length, "KVR_A ", dir_start);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      v.set_entry(static_cast<int>(i), entries[i]);
      for (std::uint32_t s = 0; s < entries[i].count; ++s) {
        v.set_sector(static_cast<int>(entries[i].start + s), Bytes(256, static_cast<std::uint8_t>(i * 16 + s)));
      }
    }
    v.resize_sectors(1056);
    use_image("hand.img");
    kvrtest::write_file(image_, v.bytes());
  }

  // The number that follows "key": in a JSON listing, or "" when none does.
  static std::string json_number(const std::string& json, const std::string& key) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\": ([0-9]+|null)")) ? m[1].str() : std::string();
  }

  std::string image_;
  std::map<std::string, std::string> env_;
  int serial_ = 0;
};

// Every medium kind, raw and ImageDisk: a text with every line end, a
// program, a replacement, a rename, a new label, a purge and a pack, each
// read back.
TEST_F(PutCommand, EveryStepOnEveryDisc) {
  const Bytes program = patterned(100000, 1);
  const Bytes second = patterned(3000, 2);
  kvrtest::write_file(host("prog.bin"), program);
  kvrtest::write_file(host("second.bin"), second);
  kvrtest::write_file(host("notes.txt"), std::string("one\r\n\r\ntwo\n\nthree\rfour"));
  for (const std::string medium : {"/1", "/2", "/3"}) {
    for (const std::string suffix : {".img", ".imd"}) {
      SCOPED_TRACE(medium + suffix);
      use_image("disc" + medium.substr(1) + suffix);
      format(medium);
      const std::uint32_t dir_end = medium == "/3" ? 18 : 16;

      kvrtest::RunResult r = run({"PUT", "notes.txt", "A:", "/T"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Added \"NOTES\" on A: 1 sector from sector " + std::to_string(dir_end) + ".\n");
      ASSERT_EQ(run({"PUT", "prog.bin", "a:", "/B", "/NProg", "/Q"}).exit_code, 0);
      // Empty lines stay, whatever ends them.
      EXPECT_EQ(got("NOTES", "NOTES.TXT", "/T"), text_bytes("one\r\n\r\ntwo\r\n\r\nthree\r\nfour\r\n"));
      EXPECT_EQ(got("Prog", "PROGB"), padded(program));
      refused({"PUT", "second.bin", "A:", "/B", "/NProg"}, "Duplicate KV BASIC file name: \"Prog      \"!\n");

      // The replacement goes to free space; the entry keeps its slot.
      ASSERT_EQ(run({"PUT", "second.bin", "A:", "/B", "/NProg", "/R", "/Q"}).exit_code, 0);
      EXPECT_EQ(got("Prog", "PROGB"), padded(second));
      std::string json = list();
      EXPECT_NE(json.find("\"name\": \"Prog\", \"type\": \"BIN\", \"type_code\": 59761, \"start\": " +
                          std::to_string(dir_end + 1 + 391) + ", \"sectors\": 12"),
                std::string::npos)
          << json;

      ASSERT_EQ(run({"RENAME", "A:", "Prog", "LATER", "/Q"}).exit_code, 0);
      ASSERT_EQ(run({"LABEL", "A:", "Mine", "/Q"}).exit_code, 0);
      r = run({"LABEL", "A:"});
      EXPECT_EQ(r.out, "Mine\n");
      ASSERT_EQ(run({"PUT", "prog.bin", "A:", "/C", "/Q"}).exit_code, 0);
      r = run({"PURGE", "A:", "NOTES", "/Y"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Purged \"NOTES\".\nNumber of files purged is 1.\n");

      const std::string before_pack = timeless(list());
      EXPECT_NE(before_pack.find("\"label\": \"Mine\""), std::string::npos);
      r = run({"PACK", "A:"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The gaps of the purged text and of the replaced program go.
      EXPECT_EQ(r.out, "A: packed: 1 purged entry dropped, 392 sectors won.\n");
      const std::string packed = list();
      EXPECT_EQ(packed.find("NOTES"), std::string::npos);
      EXPECT_NE(packed.find("\"name\": \"LATER\", \"type\": \"BIN\", \"type_code\": 59761, \"start\": " +
                            std::to_string(dir_end) + ", \"sectors\": 12"),
                std::string::npos)
          << packed;
      EXPECT_NE(packed.find("\"name\": \"PROGBIN\", \"type\": \"Code\", \"type_code\": 59954, \"start\": " +
                            std::to_string(dir_end + 12) + ", \"sectors\": 391"),
                std::string::npos)
          << packed;
      EXPECT_EQ(got("LATER", "LATERB"), padded(second));
      EXPECT_EQ(got("PROGBIN", "PROGBINC"), padded(program));
      r = run({"VTDCAT", "A:"});
      EXPECT_NE(r.out.find("LATER"), std::string::npos);
      EXPECT_EQ(r.out.find("NOTES"), std::string::npos);
      kvrtest::make_directory(host("V" + medium.substr(1) + suffix));
      r = run({"VTD2DOS", "A:", "V" + medium.substr(1) + suffix, "/Q"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(files_in(host("V" + medium.substr(1) + suffix)).size(), 3u);
    }
  }
}

// A hand-built disc with purged gaps and files out of order: PACK keeps each
// live file byte for byte, with every entry field but its start.
TEST_F(PutCommand, PackKeepsEveryLiveFile) {
  hand_built({Entry{"FIRST", kvr::TYPE_PROG, 100, 3}, Entry{"GONE", kvr::TYPE_PURGED, 16, 50},
              Entry{"SECOND", kvr::TYPE_BIN, 20, 5}, Entry{"EMPTY", kvr::TYPE_DATA, 0, 0},
              Entry{"GONE2", kvr::TYPE_PURGED, 400, 100}, Entry{"THIRD", kvr::TYPE_ASCII, 300, 2}});
  const Bytes first = got("FIRST", "FIRSTP"), second = got("SECOND", "SECONDB"), third = got("THIRD", "THIRDA");
  kvrtest::RunResult r = run({"PACK", "A:"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "A: packed: 2 purged entries dropped, 474 sectors won.\n");
  EXPECT_EQ(got("FIRST", "FIRSTP"), first);
  EXPECT_EQ(got("SECOND", "SECONDB"), second);
  EXPECT_EQ(got("THIRD", "THIRDA"), third);
  const Bytes image = read_file(image_);
  const Entry expected[] = {Entry{"FIRST", kvr::TYPE_PROG, 16, 3}, Entry{"SECOND", kvr::TYPE_BIN, 19, 5},
                            Entry{"EMPTY", kvr::TYPE_DATA, 24, 0}, Entry{"THIRD", kvr::TYPE_ASCII, 24, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Bytes(image.begin() + 512 + i * 32, image.begin() + 544 + i * 32), expected[i].bytes()) << i;
  }
  EXPECT_EQ(Bytes(image.begin() + 512 + 4 * 32, image.begin() + 544 + 4 * 32),
            Bytes(kvr::END_ENTRY, kvr::END_ENTRY + 32));
}

// A directory at sector 1, as other machines lay it out: every edit works
// on it, and every change lands where the label puts the directory.
TEST_F(PutCommand, EditsOfADirectoryFromSectorOne) {
  hand_built({Entry{"ONE", kvr::TYPE_BIN, 3, 2}, Entry{"GONE", kvr::TYPE_PURGED, 5, 4},
              Entry{"TWO", kvr::TYPE_BIN, 9, 1}},
             2, 1);
  const Bytes one = got("ONE", "ONEB");
  kvrtest::write_file(host("new.bin"), patterned(600, 7));
  const struct {
    std::vector<std::string> args;
    std::string out;
  } steps[] = {
      {{"PUT", "new.bin", "A:", "/B", "/NADD"}, "Added \"ADD\" on A: 3 sectors from sector 10.\n"},
      {{"RENAME", "A:", "ONE", "UNO"}, "Renamed \"ONE\" to \"UNO\".\n"},
      {{"LABEL", "A:", "OTHER"}, "The volume label of A: is now \"OTHER\".\n"},
      {{"PURGE", "A:", "TWO"}, "Purged \"TWO\".\nNumber of files purged is 1.\n"},
      {{"PACK", "A:"}, "A: packed: 2 purged entries dropped, 5 sectors won.\n"},
  };
  for (const auto& step : steps) {
    kvrtest::RunResult r = run(step.args);
    EXPECT_EQ(r.exit_code, 0) << step.args[0];
    EXPECT_EQ(r.err, "") << step.args[0];
    EXPECT_EQ(r.out, step.out) << step.args[0];
  }
  const Bytes image = read_file(image_);
  EXPECT_EQ(kvrtest::be32(image, 8), 1u) << "the directory stays at sector 1";
  EXPECT_EQ(kvrtest::name_in(kvrtest::entry_at(image, 1, 0)), "UNO");
  EXPECT_EQ(kvrtest::start_at(image, 1, 0), 3u);
  EXPECT_EQ(kvrtest::name_in(kvrtest::entry_at(image, 1, 1)), "ADD");
  EXPECT_EQ(kvrtest::start_at(image, 1, 1), 5u);
  EXPECT_EQ(kvrtest::type_at(image, 1, 2), kvr::TYPE_END);
  EXPECT_EQ(got("UNO", "UNOB"), one);
  EXPECT_EQ(got("ADD", "ADDB"), padded(patterned(600, 7)));
  EXPECT_EQ(run({"LABEL", "A:"}).out, "OTHER\n");
}

// LIST, LIST /J and PUT count with one capacity: the medium's, whatever the
// label's geometry fields say (zeros on most discs made elsewhere), or the
// sectors a raw image shorter than its medium holds.
TEST_F(PutCommand, OneCapacityForTheListingAndThePut) {
  kvrtest::write_file(host("twenty.bin"), patterned(20 * 256, 8));
  Volume zeros(14, "KVR_A ");
  zeros.set_entry(0, Entry{"ONE", kvr::TYPE_BIN, 16, 10});
  zeros.resize_sectors(1056);
  Volume geometry(16, "KVR_A ");
  geometry.set_geometry(77, 2, 16);
  geometry.set_entry(0, Entry{"ONE", kvr::TYPE_BIN, 18, 10});
  Volume short_full(14, "KVR_A ");
  short_full.set_entry(0, Entry{"BIG", kvr::TYPE_BIN, 16, 458});
  short_full.resize_sectors(474);
  const struct {
    const char* what;
    std::string name;
    Bytes image;
    std::uint32_t capacity;
    std::uint32_t free;
  } cases[] = {
      {"a label of zero geometry", "zeros.img", zeros.bytes(), 1056, 1030},
      {"a label of 77 x 2 x 16", "geometry.imd", kvrtest::imd_disc(3, kvrtest::raw_disc(3, geometry)), 2464, 2436},
      {"a full raw image of 474 sectors", "short.img", short_full.bytes(), 474, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_image(c.name);
    kvrtest::write_file(image_, c.image);
    const std::string json = list();
    EXPECT_EQ(json_number(json, "capacity"), std::to_string(c.capacity));
    EXPECT_EQ(json_number(json, "free_sectors"), std::to_string(c.free));
    kvrtest::RunResult table = run({"LIST", "A:"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_NE(table.out.find(", " + std::to_string(c.free) + " sectors free\n"), std::string::npos) << table.out;
    if (c.free == 0) {
      refused({"PUT", "twenty.bin", "A:", "/B"},
              "There is not enough space on the VTD disc for this file.\r\n"
              "20 more sectors are needed; PACK would win back 0.\n");
      continue;
    }
    kvrtest::RunResult put = run({"PUT", "twenty.bin", "A:", "/B", "/Q"});
    ASSERT_EQ(put.exit_code, 0) << put.err;
    EXPECT_EQ(json_number(list(), "free_sectors"), std::to_string(c.free - 20));
  }
}

// PACK of a disc with nothing to pack (no purged entry, no gap) writes not a
// byte: the slots after the end marker keep what the other machine left
// there, and the image file stays the same file.
TEST_F(PutCommand, PackWithNothingToPackWritesNothing) {
  Volume v(2, "KVR_A ");
  v.set_entry(0, Entry{"ONE", kvr::TYPE_BIN, 4, 3});
  v.set_entry(1, Entry{"EMPTY", kvr::TYPE_DATA, 7, 0});
  v.set_entry(2, Entry{"TWO", kvr::TYPE_PROG, 7, 2});
  v.set_entry_bytes(3, Bytes(kvr::END_ENTRY, kvr::END_ENTRY + 32));
  v.set_entry(4, Entry{"OLDNAME", kvr::TYPE_BIN, 300, 9});
  Bytes leftover(32, 0);
  leftover[0] = 'Q';
  v.set_entry_bytes(9, leftover);
  for (const std::string name : {"tidy.img", "tidy.imd"}) {
    SCOPED_TRACE(name);
    use_image(name);
    kvrtest::write_file(image_, name == "tidy.img" ? kvrtest::raw_disc(1, v) : kvrtest::imd_disc(1, kvrtest::raw_disc(1, v)));
    const Bytes before = read_file(image_);
    struct stat was {};
    ASSERT_EQ(::stat(image_.c_str(), &was), 0);
    kvrtest::RunResult r = run({"PACK", "A:"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "A: packed: 0 purged entries dropped, 0 sectors won.\n");
    EXPECT_EQ(read_file(image_), before);
    struct stat now {};
    ASSERT_EQ(::stat(image_.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << "the image was written anew";
  }
}

// A full disc says what is missing and what PACK would win; a full
// directory says so; neither changes a byte.
TEST_F(PutCommand, FullDiscAndFullDirectory) {
  hand_built({Entry{"BIG", kvr::TYPE_BIN, 16, 1000}, Entry{"OLD", kvr::TYPE_PURGED, 1016, 30}});
  kvrtest::write_file(host("ten.bin"), patterned(5120, 3));
  kvrtest::write_file(host("long.txt"), std::string(5000, 'x') + "\n" + std::string(3000, '\n'));
  refused({"PUT", "ten.bin", "A:", "/B"},
          "There is not enough space on the VTD disc for this file.\r\n"
          "10 more sectors are needed; PACK would win back 30.\n");
  kvrtest::write_file(host("eleven.bin"), patterned(2816, 5));
  refused({"PUT", "eleven.bin", "A:", "/B"},
          "There is not enough space on the VTD disc for this file.\r\n"
          "1 more sector is needed; PACK would win back 30.\n");
  // A text is measured once converted: 1022 + 3000 * 2 + 2 bytes.
  refused({"PUT", "long.txt", "A:", "/T"},
          "Line too long truncating it.\n"
          "There is not enough space on the VTD disc for this file.\r\n"
          "18 more sectors are needed; PACK would win back 30.\n",
          true);
  ASSERT_EQ(run({"PACK", "A:", "/Q"}).exit_code, 0);
  ASSERT_EQ(run({"PUT", "ten.bin", "A:", "/B", "/Q"}).exit_code, 0);
  EXPECT_EQ(got("TENBIN", "TENBINB"), patterned(5120, 3));

  std::vector<Entry> many;
  for (int i = 0; i < 112; ++i) many.push_back(Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 16, 0});
  hand_built(many);
  refused({"PUT", "ten.bin", "A:", "/B"}, "The destination VTD directory is full!\n");
}

TEST_F(PutCommand, RefusalsChangeNothing) {
  hand_built({Entry{"ONE", kvr::TYPE_BIN, 16, 1}, Entry{"TWO", kvr::TYPE_BIN, 17, 1},
              Entry{"DEAD", kvr::TYPE_PURGED, 18, 1}});
  kvrtest::write_file(host("f.bin"), patterned(10, 4));
  kvrtest::write_file(host("empty.bin"), std::string());
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"PUT", "f.bin", "A:", "/B", "/NONE"}, "Duplicate KV BASIC file name: \"ONE       \"!\n"},
      {{"PUT", "f.bin", "A:"}, "File type was not specified!\n"},
      {{"PUT", "f.bin", "A:", "/B", "/Nbad name"}, "Invalid KVBASIC file name.\n"},
      {{"PUT", "empty.bin", "A:", "/B"}, "The source file is empty.\n"},
      {{"PUT", "none.bin", "A:", "/B"}, "Cannot access none.bin.\n"},
      {{"PUT", "f.bin", "/B"}, "Missing parameter!\n"},
      {{"PURGE", "A:", "X*", "/Y"}, "No file matches X*.\n"},
      {{"PURGE", "A:", "DEAD"}, "No file matches DEAD.\n"},
      {{"PURGE", "A:"}, "Missing parameter!\n"},
      {{"RENAME", "A:", "ONE", "TWO"}, "Duplicate KV BASIC file name: \"TWO       \"!\n"},
      {{"RENAME", "A:", "one", "NEW"}, "No file matches one.\n"},
      {{"RENAME", "A:", "ONE", "NE-W"}, "Invalid KVBASIC file name.\n"},
      {{"RENAME", "A:", "ONE"}, "Missing parameter!\n"},
      {{"LABEL", "A:", "SEVENCH"}, "Invalid volume label.\n"},
      {{"LABEL", "A:", "a b"}, "Invalid volume label.\n"},
      {{"LABEL"}, "Missing parameter!\n"},
  };
  for (const auto& c : cases) refused(c.args, c.message);

  // A directory longer than any disc's is never written; one that does not
  // fit the disc makes it no VTD disc.
  const struct {
    std::uint32_t dir_length;
    const char* put_message;
    const char* pack_message;
  } labels[] = {
      {200, "The directory of A is damaged; nothing was changed.\n",
       "The directory of A: is damaged; nothing was changed.\n"},
      {2000, "The disc in drive A is not an KV vtd disc.\n", "The disc in drive A is not an KV vtd disc.\n"},
  };
  for (const auto& l : labels) {
    SCOPED_TRACE(l.dir_length);
    Volume v(14, "KVR_A ");
    v.set_dir_length_field(l.dir_length);
    v.resize_sectors(1056);
    kvrtest::write_file(image_, v.bytes());
    for (const auto& [args, message] : {std::pair{std::vector<std::string>{"PUT", "f.bin", "A:", "/B"}, l.put_message},
                                        std::pair{std::vector<std::string>{"PACK", "A:"}, l.pack_message}}) {
      kvrtest::RunResult r = run(args);
      EXPECT_EQ(r.exit_code, 1);
      // The message first; a line with the cause may follow.
      EXPECT_EQ(r.err.substr(0, std::string(message).size()), message);
      EXPECT_EQ(read_file(image_), v.bytes());
    }
  }
}

// The letters of a name are no switches: no wait for Enter for a W (input is
// closed), no quiet run for a Q.
TEST_F(PutCommand, ANameHoldingWOrQIsNoSwitch) {
  use_image("names.img");
  format("/1");
  kvrtest::write_file(host("f.bin"), patterned(600, 3));
  kvrtest::RunResult r = run({"PUT", "f.bin", "A:", "/B", "/NNEWONE"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Added \"NEWONE\" on A: 3 sectors from sector 16.\n");
  r = run({"PUT", "f.bin", "A:", "/B", "/NQUIET"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Added \"QUIET\" on A: 3 sectors from sector 19.\n");
  EXPECT_EQ(got("QUIET", "QUIETB"), padded(patterned(600, 3)));
}

// PURGE of several files marks each purged, keeps their slots (LIST /A shows
// them) and asks nothing when standard input is no terminal.
TEST_F(PutCommand, PurgeSeveral) {
  std::vector<Entry> entries;
  for (int i = 0; i < 12; ++i) entries.push_back(Entry{"P" + std::to_string(i), kvr::TYPE_PROG, 16u + i, 1});
  entries.push_back(Entry{"KEEP", kvr::TYPE_BIN, 28, 1});
  hand_built(entries);
  kvrtest::RunResult r = run({"PURGE", "A:", "P*", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string json = list();
  for (int i = 0; i < 12; ++i) {
    EXPECT_NE(json.find("\"name\": \"P" + std::to_string(i) + "\", \"type\": \"NULL\""), std::string::npos) << i;
  }
  EXPECT_NE(json.find("\"name\": \"KEEP\", \"type\": \"BIN\""), std::string::npos);
}

// Each call that changes the image made in turn the moment the run is
// killed: the next listing shows the old disc or the new one.
TEST_F(PutCommand, KilledAtEachCallLeavesTheOldDiscOrTheNew) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "needs strace to kill a run at a chosen call";
  kvrtest::write_file(host("new.bin"), patterned(4000, 5));
  const std::vector<std::vector<std::string>> commands = {
      {"PUT", "new.bin", "A:", "/B", "/NTOO", "/R", "/Q"}, {"PUT", "new.bin", "A:", "/B", "/Q"},
      {"PURGE", "A:", "*O*", "/Y", "/Q"},                   {"RENAME", "A:", "ONE", "UNO", "/Q"},
      {"LABEL", "A:", "NEW", "/Q"},                         {"PACK", "A:", "/Q"}};
  for (const std::string suffix : {".img", ".imd"}) {
    for (const auto& args : commands) {
      SCOPED_TRACE(suffix + " " + args[0] + " " + args[1] + " " + args[2]);
      use_image("k" + suffix);
      auto make = [&]() {
        std::remove(image_.c_str());
        format("/1");
        kvrtest::write_file(host("one.bin"), patterned(600, 6));
        ASSERT_EQ(run({"PUT", "one.bin", "A:", "/B", "/NONE", "/Q"}).exit_code, 0);
        ASSERT_EQ(run({"PUT", "one.bin", "A:", "/B", "/NTOO", "/Q"}).exit_code, 0);
        ASSERT_EQ(run({"PURGE", "A:", "ONE", "/Q"}).exit_code, 0);
        ASSERT_EQ(run({"PUT", "one.bin", "A:", "/B", "/NONE", "/Q"}).exit_code, 0);
        for (int i = 0; i < 8; ++i) {
          ASSERT_EQ(run({"PUT", "one.bin", "A:", "/P", "/NF" + std::to_string(i), "/Q"}).exit_code, 0);
        }
      };
      make();
      const Bytes old = read_file(image_);
      const std::string old_listing = timeless(list());
      ASSERT_EQ(run(args).exit_code, 0);
      const std::string new_listing = timeless(list());
      ASSERT_NE(new_listing, old_listing);
      const std::string calls = "pwrite64,write,fsync,fdatasync,rename,renameat,renameat2";
      int stayed_old = 0, became_new = 0;
      for (int n = 1; n <= 40; ++n) {
        kvrtest::write_file(image_, old);
        std::string line = "cd '" + c_drive_.path() + "' && KVRUTIL_A='" + image_ + "' " + strace +
                           " -qq -o /dev/null -e trace=" + calls + " -e inject=" + calls +
                           ":signal=KILL:when=" + std::to_string(n) + " " + kvrtest::kvrutil_binary();
        for (const std::string& a : args) line += " '" + a + "'";
        line += " >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        const std::string now = timeless(list());
        if (now == old_listing) {
          ++stayed_old;
        } else {
          EXPECT_EQ(now, new_listing) << "call " << n;
          ++became_new;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;  // the run got through
      }
      EXPECT_GT(stayed_old, 0);
      EXPECT_GT(became_new, 0);
    }
  }
}

}  // namespace
}  // namespace cattest
