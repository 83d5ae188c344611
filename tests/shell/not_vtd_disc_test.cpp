// Images that hold no VTD volume, as a user meets them sorting a mixed
// collection: one never written (all zeros, raw and ImageDisk), a DOS disc as
// a raw image and as an ImageDisk image of 512-byte sectors. Every command
// that reads or changes a disc refuses each of them in the same words (and
// the same line on what to do), writes
// nothing to standard output (no listing, no JSON), makes nothing and leaves
// the image as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "support/disc_images.h"
#include "volume/records.h"

namespace cattest {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string NOT_VTD = "The disc in drive A is not an KV vtd disc.\n";

// The boot sector of a 360K DOS disc: its BIOS parameter block read as a VTD
// label puts the directory at sector 0x3000.
Bytes dos_boot_sector() {
  Bytes boot(512, 0);
  const std::string oem = "MSDOS5.0";
  boot[0] = 0xEB;
  boot[1] = 0x3C;
  boot[2] = 0x90;
  for (std::size_t i = 0; i < oem.size(); ++i) boot[3 + i] = static_cast<std::uint8_t>(oem[i]);
  boot[11] = 0x00;  // 512 bytes a sector
  boot[12] = 0x02;
  boot[13] = 2;     // sectors a cluster
  boot[14] = 1;     // reserved sectors
  boot[16] = 2;     // FATs
  boot[17] = 112;   // root entries
  boot[19] = 0xD0;  // 720 sectors
  boot[20] = 0x02;
  boot[21] = 0xFD;  // media byte
  boot[510] = 0x55;
  boot[511] = 0xAA;
  return boot;
}

Bytes dos_raw_image() {
  Bytes image = dos_boot_sector();
  image.resize(368640, 0);
  return image;
}

// 40 cylinders of two sides, nine 512-byte sectors with IDs 1 to 9.
Bytes dos_imagedisk_image() {
  std::vector<kvrtest::ImdTrackPlan> tracks;
  for (int cylinder = 0; cylinder < 40; ++cylinder) {
    for (int head = 0; head < 2; ++head) {
      kvrtest::ImdTrackPlan track;
      track.cylinder = static_cast<std::uint8_t>(cylinder);
      track.head = static_cast<std::uint8_t>(head);
      for (int id = 1; id <= 9; ++id) {
        kvrtest::ImdSectorPlan sector{static_cast<std::uint8_t>(id), 1, {}, 512};
        sector.data = cylinder == 0 && head == 0 && id == 1 ? dos_boot_sector() : Bytes(512, 0xF6);
        track.sectors.push_back(sector);
      }
      tracks.push_back(track);
    }
  }
  return kvrtest::imd_file(tracks);
}

class NotVtdDisc : public CatalogTest {};

TEST_F(NotVtdDisc, EveryCommandRefusesItInTheSameWords) {
  kvrtest::write_file(host("f.bin"), Bytes(300, 0x41));
  kvrtest::make_directory(host("OUT"));
  kvrtest::make_directory(host("mnt"));
  const struct {
    const char* what;
    const char* name;
    Bytes image;
  } images[] = {
      {"all zeros, raw", "zero.img", Bytes(1056 * 256, 0)},
      {"all zeros, ImageDisk", "zero.imd", kvrtest::imd_disc(1, Bytes(1280 * 256, 0))},
      {"DOS disc, raw", "dos.img", dos_raw_image()},
      {"DOS disc, ImageDisk of 512-byte sectors", "dos.imd", dos_imagedisk_image()},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"LIST", "A:"},
      {"LIST", "A:", "/J"},
      {"LIST", "A:", "/C", "/A"},
      {"GET", "A:", "*", "OUT"},
      {"VTDCAT", "A:"},
      {"VTD2DOS", "A:", "OUT"},
      {"MOUNT", "A:", host("mnt")},
      {"PUT", "f.bin", "A:", "/B"},
      {"PURGE", "A:", "*", "/Y"},
      {"RENAME", "A:", "ONE", "TWO"},
      {"LABEL", "A:", "NEW"},
      {"LABEL", "A:"},
      {"PACK", "A:"},
  };
  for (const auto& image : images) {
    const std::string path = host(image.name);
    kvrtest::write_file(path, image.image);
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(image.what) + ": " + args[0] + " " + args.back());
      kvrtest::RunResult r = kvrtest::run_kvrutil(args, c_drive_.path(), {{"KVRUTIL_A", path}});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, NOT_VTD + "A: holds no VTD disc: kvrutil INIT A formats the image file " + path +
                           " (what it holds is lost).\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(kvrtest::read_file(path), image.image);
      EXPECT_TRUE(kvrtest::files_in(host("OUT")).empty());
    }
  }
}

}  // namespace
}  // namespace cattest
