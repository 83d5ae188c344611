// Writes the seed inputs of the fuzz targets: fuzz_seeds <folder> makes
// <folder>/<target>/seed-<what> for every target. The directory files and
// discs come from the test volume builder, the ASCII data of check out from
// the check-in conversion itself.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "checkio/checkin_convert.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "support/hfe_images.h"
#include "support/td0_files.h"
#include "support/volume_builder.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace {

using kvrfuzz::Bytes;
using kvrtest::Entry;
using kvrtest::Volume;

// Filled by main from its one argument before the first call of seed, which builds every path from
// it.
std::string out_dir;

// The target name doubles as the folder name, so it must be the one the target's corpus is looked
// up by. Missing parent folders are made and existing ones are kept.
void seed(const std::string& target, const std::string& what, const Bytes& bytes) {
  std::filesystem::create_directories(out_dir + "/" + target);
  kvrfuzz::write_host_file(out_dir + "/" + target + "/seed-" + what, bytes);
}

// Puts the bytes a target reads first, such as choices, figures or typed keys, ahead of the file
// data it takes as the rest.
Bytes with_front(const Bytes& front, const Bytes& rest) {
  Bytes b = front;
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A directory of every kind of entry: live ones, a purged one, one under a
// generated name, and the end marker after them.
Volume mixed_directory() {
  Volume v(2);
  // The last two figures are the first sector and the number of sectors. They run on without a
  // gap: PROG has sector 5, OLD 6 and 7, DATA starts at 8.
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 5, 1});
  v.set_entry(1, Entry{"OLD", kvr::TYPE_PURGED, 6, 2});
  v.set_entry(2, Entry{"DATA", kvr::TYPE_BDAT, 8, 2, kvrtest::STAMP_1989, {' ', ' '}, 64});
  v.set_entry(3, Entry{"NOTES", kvr::TYPE_ASCII, 10, 1});
  v.set_entry(4, Entry{"LONGNAME01", kvr::TYPE_TEXT, 11, 5});
  v.set_entry(5, Entry{"SYS", kvr::TYPE_SYSTM, 16, 1});
  // The order of the live entries matters, because make_entry_files gives them in turn a file of
  // the right size, an empty one, a longer one and none. The purged OLD is not counted, so SYS,
  // SHORT, LONG and GONE, the fifth to eighth, get exactly those four cases.
  v.set_entry(6, Entry{"SHORT", kvr::TYPE_PROG, 17, 3});
  v.set_entry(7, Entry{"LONG", kvr::TYPE_BIN, 20, 2});
  v.set_entry(8, Entry{"GONE", kvr::TYPE_DATA, 22, 1});
  // The ten-character name is too long for the eight of a DOS name, so entry 4 is found under this
  // one instead.
  v.set_name_record(4, "LONGNAME._01", 1);
  v.set_name_record(0, "PROG");
  return v;
}

Volume damaged_label() {
  Volume v(1);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 3, 1});
  v.set_dir_length_field(40);  // more sectors than the file holds
  return v;
}

// An ImageDisk image of the first tracks of a VTD disc of the kind, each
// sector one of the volume's or blank.
Bytes imd_disc(int kind, const Volume& volume) {
  Bytes b = text("IMD 1.18: 05/03/1989 14:07:09\r\nseed\x1A");
  const int first_id = kind == 3 ? 1 : 0;
  // Collects each track once, in the order the first 32 volume sectors reach it, so the image
  // holds only the tracks that those sectors touch.
  std::vector<std::pair<int, int>> tracks;  // cylinder, head
  for (std::uint32_t s = 0; s < 32; ++s) {
    kvr::DiscAddress a = kvr::map_vtd_sector(kind, s);
    std::pair<int, int> t{a.cylinder, a.head};
    if (std::find(tracks.begin(), tracks.end(), t) == tracks.end()) tracks.push_back(t);
  }
  for (auto [cylinder, head] : tracks) {
    // Track header: mode, cylinder, head, 16 sectors, and size code 1 for 256 bytes. The list of
    // sector ids must follow it, and then the data records in the same order as the ids.
    b.insert(b.end(), {5, static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(head), 16, 1});
    for (int id = 0; id < 16; ++id) b.push_back(static_cast<std::uint8_t>(first_id + id));
    for (int id = 0; id < 16; ++id) {
      // map_vtd_sector only goes from volume sector to disc address, so the way back is a search
      // through the same 32 sectors; -1 stays when none of them lies here.
      int sector = -1;
      for (std::uint32_t s = 0; s < 32; ++s) {
        kvr::DiscAddress a = kvr::map_vtd_sector(kind, s);
        if (a.cylinder == cylinder && a.head == head && a.sector_id == first_id + id) sector = static_cast<int>(s);
      }
      // An unmapped sector gets the end of the volume as its offset, so the check below fails and
      // it is written blank, as is one past the volume's end. Sector 5 would start at byte 1280.
      std::size_t at = sector < 0 ? volume.bytes().size() : static_cast<std::size_t>(sector) * 256;
      if (at + 256 <= volume.bytes().size()) {
        b.push_back(1);  // full data
        b.insert(b.end(), volume.bytes().begin() + static_cast<long>(at), volume.bytes().begin() + static_cast<long>(at) + 256);
      } else {
        // A compressed record is the one fill byte that stands for all 256.
        b.insert(b.end(), {2, 0xE5});  // compressed
      }
    }
  }
  return b;
}

// DOS text converted by check in into KVR ASCII data.
Bytes ascii_data(const std::string& dos_text) {
  // Empties the sandbox, so the exclusive create of A below cannot meet a file left by an earlier
  // call.
  kvrfuzz::begin_input({});
  kvrfuzz::write_host_file(kvrfuzz::host("T"), text(dos_text));
  int src = kvr::dos_open("C:\\T", kvr::DOS_READ);
  int dest = kvr::dos_create("C:\\A", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  kvr::text_to_ascii(src, dest);
  kvr::best_effort(kvr::dos_close(src));
  kvr::best_effort(kvr::dos_close(dest));
  return kvrfuzz::read_host_file(kvrfuzz::host("A"));
}

// Builds the form the command_line target splits: zero bytes between arguments, then a newline and
// the typed keys. {"INIT", "A:"} with the key "\r" becomes INIT, 0, A:, newline, return. An
// argument holding a newline would be cut there and its tail typed as keys.
Bytes args(const std::vector<std::string>& list, const std::string& keys = "") {
  Bytes b;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) b.push_back(0);
    b.insert(b.end(), list[i].begin(), list[i].end());
  }
  if (!keys.empty()) {
    b.push_back('\n');
    b.insert(b.end(), keys.begin(), keys.end());
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  out_dir = argv[1];
  const Bytes mixed = mixed_directory().bytes();
  const Bytes empty = Volume(2).bytes();
  const Bytes damaged = damaged_label().bytes();
  for (const char* target : {"catalog_listing", "pack_directory"}) {
    seed(target, "mixed", mixed);
    seed(target, "empty", empty);
    seed(target, "damaged-label", damaged);
  }
  // Faults: none, the third write failing, a short second read, the disc
  // full from the first write, the second rename failing.
  const struct {
    const char* what;
    kvr::FileCall call;
    int nth;
    int how;
  } faults[] = {{"none", kvr::FileCall::count, 1, 0},
                {"write", kvr::FileCall::write, 3, 0},
                {"short-read", kvr::FileCall::read, 2, 1 + 3 * 20},
                {"disc-full", kvr::FileCall::write, 1, 2},
                {"rename", kvr::FileCall::rename, 2, 0},
                {"replace", kvr::FileCall::replace, 1, 0}};
  for (const auto& f : faults) {
    // Three bytes go ahead of the directory: the call, its turn counted from 0, and how it fails.
    // The third write is therefore stored as 2.
    seed("pack_faults", f.what,
         with_front({static_cast<std::uint8_t>(f.call), static_cast<std::uint8_t>(f.nth - 1),
                     static_cast<std::uint8_t>(f.how)},
                    mixed));
  }
  // The first byte equals the number of answer keys after it, 4 here and 5 in the next seed; the
  // directory file follows the keys.
  seed("verify_answers", "mixed-yes", with_front(text("\x04PPPP"), mixed));
  seed("verify_answers", "mixed-no", with_front(text("\x05NNNNN"), mixed));
  seed("verify_answers", "mixed-create", with_front(text("\x04CPCP"), mixed));
  seed("verify_answers", "damaged-label", with_front({0}, damaged));

  Volume disc = mixed_directory();
  // Sectors 5 and 8 are where PROG and DATA start in the mixed directory. DATA is a BDAT file, so
  // its first sector has to be a record header.
  disc.set_sector(5, Bytes(256, 0x50));
  disc.set_sector(8, kvrtest::bdat_header(3));
  seed("raw_image", "directory", disc.bytes());
  // 200 bytes end before sector 1 would begin at byte 256.
  seed("raw_image", "no-sector-1", Bytes(200, 0xE5));
  for (int kind = 1; kind <= 3; ++kind) {
    seed("imd_image", "kind" + std::to_string(kind), with_front({0}, imd_disc(kind, disc)));
  }
  seed("imd_image", "kind1-written", with_front({0x21}, imd_disc(1, disc)));
  {
    Bytes raw = disc.bytes();
    // 8192 bytes are 32 sectors, two tracks of 16, and the damaged seed below needs both tracks.
    raw.resize(2 * 4096, 0xE5);
    seed("td0_image", "kind1", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(1, raw)));
    kvrtest::Td0Options packed;
    packed.advanced = true;
    packed.comment = "seed\nsecond line";
    seed("td0_image", "kind3-packed", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(3, raw), packed));
    // A fresh set of tracks, so the damage stays out of the seeds above. Track 0 gets a sector
    // marked with a bad CRC and one flagged and left without data; track 1 gets a flagged sector
    // and a bad CRC of its own.
    std::vector<kvrtest::Td0TrackPlan> tracks = kvrtest::td0_tracks_of_raw(1, raw);
    tracks[0].sectors[3].bad_crc = true;
    tracks[0].sectors[4].flags = 0x20;
    tracks[0].sectors[4].data.clear();
    tracks[1].sectors[5].flags = 0x06;
    tracks[1].bad_crc = true;
    seed("td0_image", "damaged", kvrtest::td0_file(tracks));
  }
  seed("imd_image", "header-only", with_front({0}, text("IMD 1.18: 05/03/1989 14:07:09\r\n\x1A")));
  // HFE images of the first cylinder of each medium (the rest of the disc
  // missing), one with a track cut short, a version-3 file and an FM one.
  for (int kind = 1; kind <= 3; ++kind) {
    Bytes raw = disc.bytes();
    // 16 sectors on 2 sides of 256 bytes: exactly the one cylinder that is kept below.
    raw.resize(16 * 2 * 256, 0xE5);
    kvrtest::HfePlan plan = kvrtest::hfe_plan(kind, raw, 2);
    plan.cylinders.resize(1);
    seed("hfe_image", "kind" + std::to_string(kind), with_front({kind == 1 ? std::uint8_t{0x21} : std::uint8_t{0}},
                                                                kvrtest::hfe_file(plan)));
    if (kind == 3) {
      // The changes to the plan add up from here on: the version-3 and FM seeds keep this short,
      // rotated track.
      plan.cylinders[0].side_bytes = 6000;
      plan.cylinders[0].side[1].rotate_cells = 999;
      seed("hfe_image", "short-rotated", with_front({0x41}, kvrtest::hfe_file(plan)));
      plan.signature = "HXCHFEV3";
      seed("hfe_image", "v3", with_front({0x01}, kvrtest::hfe_file(plan)));
      // Puts the signature back from the version-3 one, so that this seed differs by its encoding.
      plan.signature = "HXCPICFE";
      plan.encoding = 0x02;
      seed("hfe_image", "fm", with_front({0x01}, kvrtest::hfe_file(plan)));
    }
  }

  // Holds an empty line and a last line without CR LF, two edge cases of the record conversion; it
  // is used again for the check-out data below.
  const std::string dos_text = "10 PRINT \"HELLO\"\r\n20 GOTO 10\r\n\r\nlast line without an end";
  // Seven front bytes: the choice, a four-byte figure and a two-byte record size. The choice
  // modulo 5 picks the transfer, and the figure also sets the piece sizes.
  seed("checkin_convert", "text", with_front({0, 0, 0, 0, 0, 0, 0}, text(dos_text)));
  // The figure is the load address FFFBCEE2. The 300 source bytes end inside a second sector, so
  // the copy also needs its fill.
  seed("checkin_convert", "systm", with_front({1, 0xFF, 0xFB, 0xCE, 0xE2, 0, 0}, Bytes(300, 0x11)));
  seed("checkin_convert", "systm-in-place", with_front({9, 0, 0, 0x10, 0, 0, 0}, Bytes(256, 0x22)));
  Bytes bdat = kvrtest::bdat_header(2);
  // One header sector and two data sectors, which fits two records of the 256 bytes given by the
  // front bytes 1, 0.
  bdat.resize(256 * 3, 0x33);
  seed("checkin_convert", "bdat", with_front({2, 0, 0, 0, 0, 1, 0}, bdat));
  // The figure 0x80 is added to the source's 100 bytes, so the padded copy must be 228 bytes long.
  seed("checkin_convert", "pad", with_front({3, 0, 0, 0, 0x80, 0, 0}, Bytes(100, 0x44)));
  seed("checkin_convert", "pad-in-place", with_front({4, 0, 0, 0, 0x90, 0, 0}, Bytes(100, 0x55)));

  seed("text_roundtrip", "lines", text("10 PRINT \"HELLO\"\n\n20 GOTO 10\nlast"));
  seed("text_roundtrip", "long-line", text(std::string(1030, 'x') + "\nshort\n"));
  seed("text_roundtrip", "odd-and-high", text("a\nbcd\n\xff\xfe\x00\x10\n"));

  Bytes ascii = ascii_data(dos_text);
  // Choice 0 is ASCII with CR LF. The sector count is exact because converted data fills whole
  // sectors, and it must stay below 256 to fit its byte. 6 and 12 give pieces of 7 bytes and room
  // for 13.
  seed("checkout_convert", "ascii",
       with_front({0, 0, static_cast<std::uint8_t>(ascii.size() / 256), 6, 12}, ascii));
  Bytes kvr_text(1024, 0);
  Bytes body = text("10 PRINT\x10\x25X\r20 END\r\0\r");
  kvr_text.insert(kvr_text.end(), body.begin(), body.end());
  // Choice 3 sets both low bits: the TEXT decoder with LF line ends. That decoder ignores the
  // sector count 5; pieces are 3 bytes and the room is 31.
  seed("checkout_convert", "text", with_front({3, 0, 5, 2, 30}, kvr_text));

  // D, T.TXT and the image in A: are set up by the target itself, so these seeds hold only
  // arguments and keys.
  seed("command_line", "vtdcat", args({"VTDCAT", "D"}));
  seed("command_line", "verify", args({"VERIFY", "D", "/Q"}));
  seed("command_line", "pack", args({"PACK", "D"}));
  seed("command_line", "checkin", args({"CHECKIN", "T.TXT", "D", "/A"}));
  seed("command_line", "checkout", args({"CO", "D", "PROG", "C:\\"}));
  seed("command_line", "checkin-systm", args({"CI", "T.TXT", "D", "/S", "FFFBCEE2", "100", "/NSYS"}));
  // The return is typed as a key for the command to read; seeds without keys leave nothing to
  // type.
  seed("command_line", "checkin-bdat-wait", args({"CI", "T.TXT", "D", "/D64", "/W"}, "\r"));
  seed("command_line", "init", args({"INIT", "A:", "/1"}, "\r"));
  seed("command_line", "dos2dos", args({"D2D", "D", "E"}));
  seed("command_line", "unknown", args({"NOSUCH"}));
  return 0;
}
