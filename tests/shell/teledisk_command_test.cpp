// Teledisk images and CONVERT as a user runs them: a disc archived as a
// Teledisk image (by the tests' own writer, with what real archives hold
// besides the disc) answers every reading command exactly as the same disc
// as a raw image does; every command that writes refuses it and leaves the
// file byte for byte; CONVERT makes raw and ImageDisk images of any readable
// disc and says what the new image cannot keep; an image file named where a
// disc goes is the disc.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "support/disc_images.h"
#include "support/td0_files.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::files_in;
using kvrtest::read_file;
using kvrtest::run_kvrutil;
using kvrtest::Td0SectorPlan;
using kvrtest::Td0TrackPlan;
using Bytes = std::vector<std::uint8_t>;

Bytes patterned(int sectors, int seed) {
  Bytes b(static_cast<std::size_t>(sectors) * 256);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 / 3 + static_cast<std::size_t>(seed));
  return b;
}

// A VTD disc of the kind holding an ASCII file, a program, a BDAT file
// (fixed records of zeros) and a purged entry, as a raw image.
Bytes vtd_disc(int kind) {
  Volume v(4, "ARCHIV");
  Bytes ascii = {0x00, 0x05, 'H', 'e', 'l', 'l', 'o', 0xFF, 0xFF};
  ascii.resize(256, 0xFF);
  v.set_entry(0, Entry{"LETTER", kvr::TYPE_ASCII, 6, 1});
  v.set_sector(6, ascii);
  v.set_entry(1, Entry{"PURGED", kvr::TYPE_PURGED, 7, 1});
  v.set_entry(2, Entry{"PLOT", kvr::TYPE_PROG, 8, 20});
  Bytes prog = patterned(20, 3);
  for (int s = 0; s < 20; ++s) v.set_sector(8 + s, Bytes(prog.begin() + s * 256, prog.begin() + (s + 1) * 256));
  v.set_entry(3, Entry{"ZEROS", kvr::TYPE_BIN, 28, 4});
  for (int s = 0; s < 4; ++s) v.set_sector(28 + s, Bytes(256, 0));
  v.resize_sectors(kvrtest::KIND_SECTORS[kind]);
  return v.bytes();
}

// The disc as an archiver that read more than the disc leaves it: a short
// sector and an invented one among the first track's sectors, and a track in
// a PC format beyond the disc's last cylinder (one kind: on the other side).
std::vector<Td0TrackPlan> archived(int kind, const Bytes& raw) {
  std::vector<Td0TrackPlan> tracks = kvrtest::td0_tracks_of_raw(kind, raw);
  Td0SectorPlan short_one;
  short_one.id = 17;
  short_one.size_code = 0;
  short_one.data = Bytes(128, 0x17);
  tracks[0].sectors.insert(tracks[0].sectors.begin() + 5, short_one);
  Td0SectorPlan invented = short_one;
  invented.id = 116;
  invented.size_code = 1;
  invented.flags = 0x40;
  invented.data = Bytes(256, 0x74);
  tracks[1].sectors.push_back(invented);
  Td0TrackPlan pc;
  pc.cylinder = static_cast<std::uint8_t>(kind == 2 ? 0 : tracks.back().cylinder + 1);
  pc.head = kind == 2 ? 1 : 0;
  for (int id = 1; id <= 9; ++id) {
    Td0SectorPlan s;
    s.cylinder = pc.cylinder;
    s.head = pc.head;
    s.id = static_cast<std::uint8_t>(id);
    s.size_code = 2;
    s.data = Bytes(512, static_cast<std::uint8_t>(0xF6));
    pc.sectors.push_back(s);
  }
  tracks.push_back(pc);
  return tracks;
}

class TelediskCommand : public CatalogTest {
 protected:
  kvrtest::RunResult run(const std::vector<std::string>& args, const std::string& image = "",
                         const std::string& input = "") {
    std::map<std::string, std::string> env;
    if (!image.empty()) env["KVRUTIL_A"] = host(image);
    return run_kvrutil(args, c_drive_.path(), env, input);
  }
  std::string place(const std::string& name, const Bytes& bytes) {
    kvrtest::write_file(host(name), bytes);
    return name;
  }
  // What a reading command says and writes, the directory it writes into
  // taken in as well.
  std::string answers(const std::vector<std::string>& args, const std::string& image, const std::string& out_dir) {
    if (!out_dir.empty()) {
      std::filesystem::remove_all(host(out_dir));
      kvrtest::make_directory(host(out_dir));
    }
    kvrtest::RunResult r = run(args, image);
    std::string all = std::to_string(r.exit_code) + "\n" + r.out + "\n--\n" + r.err;
    if (!out_dir.empty()) {
      for (const std::string& name : files_in(host(out_dir))) {
        if (name == "KVRVTD.DIR") {
          // A new directory file holds the moments it was made: its entries
          // as LIST gives them, those moments left out.
          const std::string listed = run({"LIST", out_dir, "/J", "/A"}).out;
          all += "\n" + name + ": " + std::regex_replace(listed, std::regex("\"created\": [^,]*"), "");
          continue;
        }
        Bytes b = read_file(host(out_dir) + "/" + name);
        all += "\n" + name + ": " + std::string(b.begin(), b.end());
      }
    }
    return std::regex_replace(all, std::regex(image.empty() ? "^$" : image), "IMAGE");
  }
};

// Every reading command, on whole discs of each kind stored plainly, packed
// with a comment, and as an archive holding more than the disc, answers as on
// the raw image; an image named directly answers as the one in a drive.
TEST_F(TelediskCommand, EveryReadingCommandAnswersAsOnTheRawImage) {
  const std::vector<std::vector<std::string>> commands = {
          {"LIST", "A:", "/J", "/A"}, {"LIST", "A:", "P*", "/C"}, {"VTDCAT", "A:"}, {"VERIFY", "A:"},
      {"GET", "A:", "*", "OUT", "/T"}, {"VTD2DOS", "A:", "OUT", "/Q"}};
  for (int kind : {1, 2, 3}) {
    const Bytes raw = vtd_disc(kind);
    place("disc.img", raw);
    kvrtest::Td0Options packed;
    packed.advanced = true;
    packed.comment = "Archived for the tests\nline two";
    place("plain.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(kind, raw)));
    place("packed.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(kind, raw), packed));
    place("extra.td0", kvrtest::td0_file(archived(kind, raw), packed));
    for (const auto& command : commands) {
      const std::string out_dir = command.size() >= 4 && command[0] != "LIST" ? "OUT" : "";
      const std::string expected = answers(command, "disc.img", out_dir);
      // VERIFY reads KVR directories only: a disc gets its refusal either way.
      if (command[0] != "VERIFY") {
        ASSERT_EQ(expected.rfind("0\n", 0), 0u) << command[0] << expected;
      }
      for (const std::string image : {"plain.td0", "packed.td0", "extra.td0"}) {
        SCOPED_TRACE("kind " + std::to_string(kind) + " " + image + " " + command[0]);
        EXPECT_EQ(answers(command, image, out_dir), expected);
      }
    }
    const Bytes before = read_file(host("extra.td0"));
    EXPECT_EQ(run({"LIST", "extra.td0", "/J"}).out, run({"LIST", "A:", "/J"}, "disc.img").out);
    EXPECT_EQ(run({"LIST", host("extra.td0"), "/J"}).out, run({"LIST", "A:", "/J"}, "disc.img").out);
    EXPECT_EQ(read_file(host("extra.td0")), before);
  }
}

// A sector the archive holds damaged, or without data, fails as the same
// sector of an ImageDisk image does, never giving other bytes.
TEST_F(TelediskCommand, ADamagedSectorFailsAsOnAnImageDiskImage) {
  const Bytes raw = vtd_disc(1);
  for (int variant : {0, 1}) {
    std::vector<Td0TrackPlan> tracks = kvrtest::td0_tracks_of_raw(1, raw);
    Td0SectorPlan& s = tracks[0].sectors[9];  // a sector of PLOT
    if (variant == 0) {
      s.bad_crc = true;
    } else {
      s.flags = 0x20;
      s.data.clear();
    }
    place("bad.td0", kvrtest::td0_file(tracks));
    place("bad.imd", kvrtest::imd_disc(1, raw, {9}));
    const std::vector<std::string> get = {"GET", "A:", "*", "OUT"};
    const std::string expected = answers(get, "bad.imd", "OUT");
    EXPECT_EQ(expected.rfind("1\n", 0), 0u) << expected;
    EXPECT_NE(expected.find("Read of source VTD disc failed."), std::string::npos) << expected;
    EXPECT_EQ(answers(get, "bad.td0", "OUT"), expected) << "variant " << variant;
  }
}

// Every command that would write the disc refuses a Teledisk image with the
// notice, and the file keeps every byte; so does a damaged one, which no
// command takes for a raw image.
TEST_F(TelediskCommand, NoCommandWritesATelediskImage) {
  const Bytes raw = vtd_disc(1);
  place("game.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(1, raw)));
  kvrtest::Td0Options damaged;
  damaged.bad_header_crc = true;
  place("broken.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(1, raw), damaged));
  kvrtest::write_file(host("notes.txt"), std::string("Hello\r\n"));
  Volume lib(2, "LIB   ");
  make_kvr_directory("LIB", lib);
  const std::vector<std::vector<std::string>> commands = {
      {"PUT", "notes.txt", "A:", "/T", "/NNEW"}, {"PURGE", "A:", "PLOT", "/Y"}, {"RENAME", "A:", "PLOT", "OTHER"},
      {"LABEL", "A:", "NEWLAB"},                 {"PACK", "A:"},              {"DOS2VTD", "LIB", "A:", "/Q"},
      {"INIT", "A", "/1"}};
  for (const std::string image : {"game.td0", "broken.td0"}) {
    const Bytes before = read_file(host(image));
    const std::vector<std::string> names = files_in(c_drive_.path());
    for (const auto& command : commands) {
      SCOPED_TRACE(image + " " + command[0]);
      kvrtest::RunResult r = run(command, image, "\n");
      EXPECT_EQ(r.exit_code, 1) << r.out;
      if (image == "game.td0") {
        EXPECT_NE(r.err.find(host(image) + " is a Teledisk image, which kvrutil reads but never writes: make a "
                                           "copy to write with \"kvrutil CONVERT " + host(image) + " COPY.IMD\""),
                  std::string::npos)
            << r.err;
      }
      EXPECT_EQ(read_file(host(image)), before);
      EXPECT_EQ(files_in(c_drive_.path()), names);
    }
    // Named directly, the same.
    kvrtest::RunResult r = run({"LABEL", image, "NEWLAB"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(host(image)), before);
  }
}

// CONVERT writes the disc of any readable image as a new raw or ImageDisk
// image: the raw image of a Teledisk archive is the disc's raw image byte for
// byte, the ImageDisk image keeps every mark, and round trips give the disc
// back; a name that is taken, or a format that cannot be made, changes
// nothing.
TEST_F(TelediskCommand, ConvertWritesTheDiscAsANewImage) {
  const Bytes raw = vtd_disc(3);
  kvrtest::Td0Options packed;
  packed.advanced = true;
  place("game.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(3, raw), packed));

  kvrtest::RunResult r = run({"CONVERT", "game.td0", "game.img"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "game.img: raw image written from A: (154 tracks, 2464 sectors).\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(host("game.img")), raw);
  r = run({"CONVERT", "game.img", "copy.imd", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  kvrtest::ParsedImd parsed = kvrtest::parse_imd(read_file(host("copy.imd")));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.tracks.size(), 154u);
  EXPECT_EQ(parsed.tracks[1].ids.front(), 1);
  EXPECT_EQ(parsed.tracks[1].head, 1);
  r = run({"CONVERT", "copy.imd", "back.dat", "/F:raw"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(host("back.dat")), raw);
  EXPECT_EQ(run({"LIST", "copy.imd", "/J"}).out, run({"LIST", "game.td0", "/J"}).out);
  // A DOS path names the new file in its drive.
  r = run({"CONVERT", "game.td0", "C:\\dos.img", "/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(host("DOS.IMG")), raw);

  // Over a file, to a format that is not made, an unknown format: refused,
  // and nothing is left beside.
  const Bytes kept = read_file(host("game.img"));
  const std::vector<std::string> names = files_in(c_drive_.path());
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {{"CONVERT", "game.td0", "game.img"}, "game.img exists: CONVERT makes a new file only.\n"},
           {{"CONVERT", "game.td0", "new.td0"}, "kvrutil does not write Teledisk images: choose imd, hfe, raw.\n"},
           {{"CONVERT", "game.td0", "new.img", "/F:hfx"}, "Unknown image format hfx: the formats are imd, hfe, raw.\n"},
           {{"CONVERT", "A:", "new.img"}, "Cannot read the disc in A:: there is no disc in the drive.\n"}}) {
    r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_EQ(read_file(host("game.img")), kept);
  EXPECT_EQ(files_in(c_drive_.path()), names);
}

// The marks of damaged, deleted and missing sectors reach an ImageDisk
// image as they are; a raw image cannot hold them, nor the sectors of other
// formats, and CONVERT says each.
TEST_F(TelediskCommand, ConvertCarriesOrReportsEverySectorState) {
  const Bytes raw = vtd_disc(2);
  std::vector<Td0TrackPlan> tracks = archived(2, raw);
  tracks[2].sectors[0].flags = 0x02;   // read with a data error
  tracks[2].sectors[1].flags = 0x04;   // deleted data
  tracks[2].sectors[2].flags = 0x20;   // no data
  tracks[2].sectors[2].data.clear();
  tracks[2].sectors[3].bad_crc = true;  // damaged in the archive
  place("odd.td0", kvrtest::td0_file(tracks));

  kvrtest::RunResult r = run({"CONVERT", "odd.td0", "odd.imd"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Not kept: cylinder 1 head 0 sector 116: data found without a sector ID, which is no sector of "
                   "the disc.\n");
  kvrtest::ParsedImd parsed = kvrtest::parse_imd(read_file(host("odd.imd")));
  ASSERT_TRUE(parsed.ok);
  const kvrtest::ParsedImd::Track* t = parsed.find(2, 0);
  ASSERT_NE(t, nullptr);
  // Data error, deleted, no data, damaged (the sectors are of one byte value).
  EXPECT_EQ(std::vector<int>(t->types.begin(), t->types.begin() + 4), (std::vector<int>{6, 4, 0, 0}));
  EXPECT_EQ(t->data[0], Bytes(raw.begin() + 32 * 256, raw.begin() + 33 * 256));
  const kvrtest::ParsedImd::Track* first = parsed.find(0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->sizes[5], 128);
  ASSERT_NE(parsed.find(0, 1), nullptr);  // the PC side
  EXPECT_EQ(parsed.find(0, 1)->sizes, std::vector<int>(9, 512));

  r = run({"CONVERT", "odd.td0", "odd.img"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Not kept: cylinder 1 head 0 sector 116: data found without a sector ID, which is no sector of the disc.\n"
            "Not kept: cylinder 0 head 0: 1 sector outside the disc's layout (another size or ID, or a second copy), "
            "left out.\n"
            "Not kept: cylinder 0 head 1: 9 sectors outside the disc's layout (another size or ID, or a second copy), "
            "left out.\n"
            "Not kept: cylinder 2 head 0 sector 0: it reads with a data error, which is not kept (its bytes are).\n"
            "Not kept: cylinder 2 head 0 sector 1: its deleted-data mark is not kept.\n"
            "Not kept: cylinder 2 head 0 sector 2: cannot be read, written as zeros.\n"
            "Not kept: cylinder 2 head 0 sector 3: cannot be read, written as zeros.\n");
  Bytes expected = raw;
  std::fill(expected.begin() + 34 * 256, expected.begin() + 36 * 256, 0);
  EXPECT_EQ(read_file(host("odd.img")), expected);
}

// An image file named where a disc goes is the disc of a drive: the drive
// that holds it already, else a free one; it is written and locked as in a
// drive. A directory keeps its meaning, and so does a file named after the
// host file of PUT.
TEST_F(TelediskCommand, AnImageFileNamedDirectlyIsTheDiscOfADrive) {
  place("game.img", vtd_disc(1));
  place("other.img", vtd_disc(2));
  const Bytes other = read_file(host("other.img"));
  kvrtest::write_file(host("notes.txt"), std::string("Hello\r\n"));

  kvrtest::RunResult r = run({"LABEL", "game.img", "NEWLAB"}, "other.img");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(host("other.img")), other);
  r = run({"LIST", "C:\\GAME.IMG", "/J"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"label\": \"NEWLAB\""), std::string::npos) << r.out;
  EXPECT_EQ(run({"LIST", host("game.img"), "/J"}).out, r.out);
  r = run({"LABEL", "other.img"}, "other.img");  // the image of A: itself
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("ARCHIV"), std::string::npos) << r.out;

  r = run({"PUT", "notes.txt", "game.img", "/T", "/NNOTE"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = run({"RENAME", "game.img", "NOTE", "MEMO"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(run({"LIST", "A:", "/J", "/A"}, "game.img").out.find("\"PURGED\""), std::string::npos);
  r = run({"PACK", "game.img"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(run({"LIST", "A:", "/J", "/A"}, "game.img").out.find("\"PURGED\""), std::string::npos);  // packed away
  kvrtest::make_directory(host("OUT"));
  r = run({"GET", "game.img", "MEMO", "OUT", "/T"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(host("OUT/MEMO.TXT")), read_file(host("notes.txt")));

  Volume lib(2, "LIB   ");
  make_kvr_directory("LIB", lib);
  r = run({"LIST", "LIB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Volume LIB"), std::string::npos) << r.out;

  // Held by another program: waited for, then refused, as a drive's image.
  const int fd = ::open(host("game.img").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  r = run({"PURGE", "game.img", "MEMO", "/Y"});
  kvrtest::RunResult in_drive = run({"PURGE", "A:", "MEMO", "/Y"}, "game.img");
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("A: is in use by another program; waiting.\nA: is in use by another program. Try again "
                        "when it has finished.\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err, in_drive.err);
  EXPECT_NE(run({"LIST", "game.img"}).out.find("MEMO"), std::string::npos);
}

}  // namespace
}  // namespace cattest
