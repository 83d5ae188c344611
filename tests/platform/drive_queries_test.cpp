// Drive queries and the critical-error path: media bytes, DOS's 16-bit
// cluster units, empty floppy drives and disc images, drive_of_path and
// free_disc_bytes.
#include <string>

#include "platform/dos.h"
#include "core/state.h"
#include "support/platform_harness.h"

namespace {

// Checks what the drive queries report for hard drives, mapped directories, disc images, empty
// floppy letters and letters with no drive. Drives are numbered from 0 for A:, so the fixture's C:
// is drive 2. The tests arrange the drive map, the current directory or a free-space figure, then
// compare the returned value and, where there is one, the status word or critical_error_code. Some
// queries also change or must preserve the current drive, so that is checked after them.
constexpr std::int32_t DOS_FREE_SPACE_CAP = 65535 * 64 * 512;

class DriveQueries : public kvrtest::PlatformTest {
 protected:
  std::string current_dir(int drive) {
    // The "?" shows up in a comparison if the call reports success without writing; the root
    // directory comes back as an empty string.
    char dir[65] = "?";
    EXPECT_EQ(kvr::get_current_dir(drive, dir), 0);
    return dir;
  }
};

TEST_F(DriveQueries, DriveInfoOfEachKindOfDrive) {
  map_directory('A', c_drive_ / "dosdisc");
  map_image('B', c_drive_ / "disc.imd");
  map_directory('D', c_drive_ / "d");
  // A failing status carries the critical error code in its high byte and 0xFF in its low byte.
  // The media value of a failing row is a filler that is not compared.
  struct Case {
    int drive;
    int status;
    int media;
  } cases[] = {
      {2, 0, 0xF8}, {3, 0, 0xF8}, {0, 0, 0xF9}, {1, 0x0CFF, -1}, {16, 0x01FF, -1}, {-1, 0x01FF, -1}, {26, 0x01FF, -1},
  };
  for (const Case& c : cases) {
    int spc = -1, bps = -1, status = -1;
    unsigned clusters = 0;
    int media = kvr::read_drive_info(c.drive, &spc, &bps, &clusters, &status);
    EXPECT_EQ(status, c.status) << "drive " << c.drive;
    // A variable of its own, so that the free-cluster query must produce the status itself.
    int free_status = -1;
    kvr::read_free_clusters(c.drive, &free_status);
    EXPECT_EQ(free_status, c.status) << "drive " << c.drive;
    if (c.status != 0) {
      // For example 0x0CFF >> 8 is 0x0C, the code an unreadable image gives.
      EXPECT_EQ(kvr::critical_error_code, c.status >> 8);
      continue;
    }
    EXPECT_EQ(media, c.media);
    EXPECT_EQ(bps, 512);
    // spc & (spc - 1) clears the lowest set bit, so only a power of two leaves zero: 8 & 7 is 0,
    // but 6 & 5 is 4.
    EXPECT_TRUE(spc >= 1 && spc <= 64 && (spc & (spc - 1)) == 0) << spc;
    EXPECT_LE(clusters, 65535u);
  }
  // Even mapped as absent, A: answers 0x02FF and not the 0x01FF of a letter without a drive.
  kvr::map_drive(0, kvr::DriveKind::absent, "");
  int status = 0;
  kvr::read_drive_info(0, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(status, 0x02FF) << "an empty floppy drive is not ready";
}

TEST_F(DriveQueries, EveryCallOnAnEmptyFloppyFailsAtOnceAsNotReady) {
  // A value no call here produces, so that the 2 read afterwards must come from the call under
  // test.
  kvr::critical_error_code = 0xEE;
  EXPECT_EQ(kvr::dos_exists("A:\\."), -kvr::DOSERR_CRITICAL);
  EXPECT_EQ(kvr::critical_error_code, 2);
  kvr::critical_error_code = 0xEE;
  EXPECT_EQ(kvr::dos_open("B:\\X", kvr::DOS_READ), -kvr::DOSERR_CRITICAL);
  EXPECT_EQ(kvr::critical_error_code, 2);
  EXPECT_EQ(kvr::change_dir("A:\\"), -kvr::DOSERR_CRITICAL);
  char dir[65];
  EXPECT_EQ(kvr::get_current_dir(0, dir), -1);

  // The image is not there on the host; the failing create must not bring it into being.
  map_image('A', c_drive_ / "vtd.img");
  EXPECT_EQ(kvr::dos_create("A:\\X", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_CRITICAL);
  EXPECT_EQ(kvr::critical_error_code, 0x0C) << "a disc DOS cannot read";
  EXPECT_FALSE(kvrtest::file_exists(c_drive_ / "vtd.img"));
}

TEST_F(DriveQueries, SelectDiskChangesNothingForAnAbsentLetter) {
  kvr::select_disk(7);
  EXPECT_EQ(kvr::current_drive(), 2);
  kvr::select_disk(26);
  EXPECT_EQ(kvr::current_drive(), 2);
  kvr::select_disk(1);
  EXPECT_EQ(kvr::current_drive(), 1) << "an empty floppy drive is still a drive";
  EXPECT_EQ(kvr::dos_exists("X.TXT"), -kvr::DOSERR_CRITICAL) << "paths now go to the empty drive";
}

TEST_F(DriveQueries, DriveOfPath) {
  kvrtest::make_directory(host("SUB"));
  // A written drive letter settles the answer by itself, in either case; a path without one must
  // lead to something that exists.
  EXPECT_EQ(kvr::drive_of_path("Z:\\X"), 25);
  EXPECT_EQ(kvr::drive_of_path("b:\\"), 1);
  EXPECT_EQ(kvr::drive_of_path("SUB\\"), 2);
  EXPECT_EQ(kvr::current_drive(), kvr::start_drive);
  EXPECT_EQ(current_dir(2), "") << "the start directory is current again";
  EXPECT_EQ(kvr::drive_of_path("NOSUCH\\"), -1);
  EXPECT_EQ(kvr::drive_of_path("NOSUCH"), -1);
  EXPECT_EQ(kvr::current_drive(), kvr::start_drive);
  EXPECT_EQ(current_dir(2), "");
}

TEST_F(DriveQueries, FreeDiscBytesIsClustersTimesClusterSize) {
  // 2 * 512 * 100 is 102400 bytes, which the sectors, bytes and clusters reported below must
  // multiply back to exactly.
  kvr::set_free_space(2, 2 * 512 * 100);
  int spc = 0, bps = 0, status = -1;
  unsigned clusters = 0;
  kvr::read_drive_info(2, &spc, &bps, &clusters, &status);
  unsigned free = kvr::read_free_clusters(2, &status);
  EXPECT_EQ(static_cast<long>(spc) * bps * free, 102400);
  EXPECT_LE(free, clusters);
  EXPECT_EQ(kvr::free_disc_bytes(2), 102400);

  // A figure that is no whole number of sectors is never rounded up.
  kvr::set_free_space(2, 5888);
  // 5888 bytes are 11.5 sectors of 512, so 11 whole sectors count: 5632.
  EXPECT_EQ(kvr::free_disc_bytes(2), 5632);

  // Exact figures of a drive's own: 2 sectors of 512 bytes to a cluster, 100 free.
  kvr::set_drive_allocation(2, 2, 512, 100);
  EXPECT_EQ(kvr::free_disc_bytes(2), 102400);
  kvr::set_drive_allocation(2, 100, 500, 100);
  // 100 * 500 * 100: exact figures are used as given, even where they are no power of two.
  EXPECT_EQ(kvr::free_disc_bytes(2), 5000000);
  kvr::set_free_space(2, 4096);
  EXPECT_EQ(kvr::free_disc_bytes(2), 4096) << "a byte figure replaces the exact figures";
  // Set again because the byte figure above replaced them; -1 must then clear both kinds of
  // figure.
  kvr::set_drive_allocation(2, 100, 500, 100);
  kvr::set_free_space(2, -1);
  EXPECT_NE(kvr::free_disc_bytes(2), 5000000) << "cleared with the byte figure";

  map_directory('D', c_drive_ / "d");
  kvr::set_free_space(3, 4096);
  EXPECT_EQ(kvr::free_disc_bytes(3), 4096);
  EXPECT_EQ(kvr::current_drive(), 3) << "the drive stays selected";
  EXPECT_EQ(kvr::free_disc_bytes(0), -1) << "A: is empty";
  EXPECT_EQ(kvr::free_disc_bytes(9), -1) << "J: is absent";
}

TEST_F(DriveQueries, FreeSpaceNeverExceedsWhatDosCanCount) {
  kvr::set_free_space(2, 10LL * 1024 * 1024 * 1024);
  // The cap is 2147450880, just 32767 below the largest 32-bit signed value, so the 10 GiB figure
  // is cut to one that still fits the return type.
  EXPECT_EQ(kvr::free_disc_bytes(2), DOS_FREE_SPACE_CAP);
  // With -1 the host's own figure applies, which differs between machines, so only its range can
  // be checked.
  kvr::set_free_space(2, -1);
  std::int32_t host_figure = kvr::free_disc_bytes(2);
  EXPECT_GE(host_figure, 0);
  EXPECT_LE(host_figure, DOS_FREE_SPACE_CAP);
}

}  // namespace
