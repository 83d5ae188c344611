// Runs of VTD sectors read and written through the BIOS: the mapping of each
// kind, chunks that end at track ends, tries and resets, the result codes, and
// the program's own parameter table around every transfer.
#include <array>

#include "platform/dos.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;
using voltest::sector_pattern;

// Drives vtd_rsector and vtd_wsector against disc images in drive A and checks both the data and
// the BIOS calls behind it. A test first puts a disc in with one of the insert helpers, which also
// set the medium kind, and then calls record_bios if it wants to see the calls. Results follow one
// scheme: a byte count when at least one chunk was done, otherwise the BIOS status minus 256.
// Sector contents come from sector_pattern, so each sector read can be matched to its number.
class SectorIoTest : public voltest::VolumeTest {
 protected:
  // A whole disc of the kind in drive A, raw or ImageDisk.
  void insert_disc(int kind, bool imd) {
    std::string path = temp(imd ? "disc.imd" : "disc.img");
    kvrtest::write_file(path, imd ? voltest::imd_file(voltest::vtd_tracks(kind)) : voltest::raw_disc(kind));
    map_image('A', path);
    kvr::set_medium(0, kind);
  }
  // A kind-1 ImageDisk disc whose sector 17 (head 1, ID 1) has the record type.
  void insert_disc_with_bad_sector_17(std::uint8_t type) {
    auto tracks = voltest::vtd_tracks(1);
    tracks[1].sectors[1].type = type;
    // The data must fit the record type: type 0 carries none, an even type a single fill byte, and
    // an odd type the full 256 bytes.
    if (type == 0) tracks[1].sectors[1].data.clear();
    if (type != 0 && type % 2 == 0) tracks[1].sectors[1].data.resize(1);  // compressed
    path_ = temp("bad.imd");
    kvrtest::write_file(path_, voltest::imd_file(tracks));
    map_image('A', path_);
    kvr::set_medium(0, 1);
  }
  std::string path_;
};

TEST_F(SectorIoTest, ParameterTableBytes) {
  EXPECT_EQ(Bytes(kvr::diskette_parameters, kvr::diskette_parameters + 11),
            (Bytes{0xCF, 0x02, 0x25, 0x01, 0x10, 0x18, 0xFF, 0x32, 0xFF, 0x0F, 0x08}));
  for (int d = 0; d < kvr::MEDIUM_DRIVES; ++d) EXPECT_EQ(kvr::drive_medium[d], 1);
}

TEST_F(SectorIoTest, EachKindReadsItsSectorsFromBothImageFormats) {
  for (int kind = 1; kind <= 3; ++kind) {
    for (bool imd : {false, true}) {
      SCOPED_TRACE(std::to_string(kind) + (imd ? " imd" : " raw"));
      insert_disc(kind, imd);
      // Sectors 10 to 49 cross three track ends, so the run splits into chunks of 6, 16, 16 and 2.
      Bytes run(40 * 256);
      ASSERT_EQ(kvr::vtd_rsector(0, run.data(), 10, 40), 40 * 256);
      for (int i = 0; i < 40; ++i)
        EXPECT_EQ(Bytes(run.begin() + i * 256, run.begin() + (i + 1) * 256), sector_pattern(10 + i)) << i;
      unsigned last = voltest::KIND_SECTORS[kind] - 1;
      Bytes one(256);
      ASSERT_EQ(kvr::vtd_rsector(0, one.data(), last, 1), 256);
      EXPECT_EQ(one, sector_pattern(last));
      // Only the low 16 bits of the sector number count.
      ASSERT_EQ(kvr::vtd_rsector(0, one.data(), 0x10000u + 5, 1), 256);
      EXPECT_EQ(one, sector_pattern(5));
    }
  }
}

TEST_F(SectorIoTest, AddressesAndChunksFollowTheKind) {
  struct Case {
    int kind;
    unsigned sector;
    int count;
    std::vector<std::array<int, 3>> addresses;  // cylinder, head, ID of each BIOS call
  };
  // Every track has 16 sectors. Kind 1 uses both heads with IDs from 0, kind 2 one head with IDs
  // from 0, and kind 3 both heads with IDs from 1. Sector 2463 of kind 3 is 153 * 16 + 15: track
  // 153 is cylinder 76, head 1, and the ID is 15 + 1 = 16.
  const Case cases[] = {
      {1, 14, 4, {{0, 0, 14}, {0, 0, 15}, {0, 1, 0}, {0, 1, 1}}},
      {2, 16, 1, {{1, 0, 0}}},
      {3, 16, 1, {{0, 1, 1}}},
      {3, 2463, 1, {{76, 1, 16}}},
      {2, 31, 2, {{1, 0, 15}, {2, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.sector));
    insert_disc(c.kind, false);
    record_bios();
    // The recorder lives as long as the test, so calls from the case before have to go.
    bios.calls.clear();
    Bytes buffer(static_cast<std::size_t>(c.count) * 256);
    ASSERT_EQ(kvr::vtd_rsector(0, buffer.data(), c.sector, c.count), c.count * 256);
    auto reads = bios.of('r');
    // The loop below indexes both lists, so a difference in length must end the test first.
    ASSERT_EQ(reads.size(), c.addresses.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ((std::array<int, 3>{reads[i].cylinder, reads[i].head, reads[i].sector_id}), c.addresses[i]);
      EXPECT_TRUE(reads[i].own_table);
    }
    // A reset belongs to a failed try; a clean run has none, even between chunks.
    EXPECT_EQ(bios.count('x'), 0);
  }
}

TEST_F(SectorIoTest, KindZeroMapsAsKindOne) {
  insert_disc(1, true);
  kvr::set_medium(0, 0);
  Bytes one(256);
  // On this disc the mapping of kind 2 would fetch sector 33 and that of kind 3 sector 18, so the
  // pattern tells the kinds apart.
  ASSERT_EQ(kvr::vtd_rsector(0, one.data(), 17, 1), 256);
  EXPECT_EQ(one, sector_pattern(17));
}

TEST_F(SectorIoTest, AFailureKeepsTheWholeTracksDoneBeforeIt) {
  struct Case {
    std::uint8_t type;  // record type of sector 17
    unsigned sector;
    int count;
    int result;
  };
  // Only whole chunks count. In the first case sectors 0 to 15 give 4096, and sector 16, though
  // readable, is lost with its chunk. In the last case sector 16 is readable too, but no chunk was
  // completed, so the status is returned: 16 - 256 = -240.
  const Case cases[] = {
      {0x05, 0, 20, 4096},         // the 18th sector of the run is bad: the first track counts
      {0x05, 14, 4, 512},          // the chunk of sectors 14 and 15 was done
      {0x05, 17, 3, 0x10 - 256},   // a data error before anything was read
      {0x00, 17, 3, 0x04 - 256},   // data unavailable
      {0x06, 16, 2, 0x10 - 256},   // compressed with a data error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sector));
    insert_disc_with_bad_sector_17(c.type);
    Bytes buffer(static_cast<std::size_t>(c.count) * 256);
    EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), c.sector, c.count), c.result);
  }
}

TEST_F(SectorIoTest, AFailingSectorGetsThreeTriesWithAResetAfterEach) {
  insert_disc_with_bad_sector_17(0x05);
  record_bios();
  Bytes buffer(256);
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 17, 1), 0x10 - 256);
  // Three pairs of read and reset: the last try is followed by a reset as well.
  ASSERT_EQ(bios.calls.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bios.calls[i].op, i % 2 == 0 ? 'r' : 'x') << i;
}

TEST_F(SectorIoTest, AnEmptyDriveAnswersAfterOneTry) {
  record_bios();  // A: holds nothing
  Bytes buffer(3 * 256);
  // -128 is 0x80 - 256, the not-ready status, which ends the run without a second try.
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 0, 3), -128);
  EXPECT_EQ(bios.count('r'), 1);
  EXPECT_EQ(kvr::vtd_wsector(0, buffer.data(), 0, 3), -128);
  EXPECT_EQ(bios.count('w'), 1);
}

TEST_F(SectorIoTest, CountZeroTouchesNothing) {
  record_bios();
  Bytes buffer(256, 0x11);
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 0, 0), 0);
  EXPECT_EQ(kvr::vtd_wsector(0, buffer.data(), 0, 0), 0);
  EXPECT_TRUE(bios.calls.empty());
}

TEST_F(SectorIoTest, RequestsOutsideWhatIsServedAreRefused) {
  insert_disc(1, false);
  record_bios();
  // 127 sectors are 32512 bytes and still fit a signed 16-bit result; 128 would be 32768, one more
  // than the largest value.
  Bytes buffer(128 * 256);
  EXPECT_EQ(kvr::vtd_rsector(15, buffer.data(), 0, 1), -255);   // drives above 14
  EXPECT_EQ(kvr::vtd_rsector(-1, buffer.data(), 0, 1), -255);
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 0, 128), -255);  // the result would not fit 16 bits
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 0, -2), -255);
  EXPECT_TRUE(bios.calls.empty());
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 0, 127), 127 * 256);
}

TEST_F(SectorIoTest, WritesLandOnTheirSectors) {
  for (bool imd : {false, true}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    insert_disc(3, imd);
    Bytes data;
    for (int i = 0; i < 3; ++i) {
      // Numbers from 5000 up lie beyond the last sector of the disc, so new data cannot be
      // mistaken for old.
      Bytes p = sector_pattern(5000 + i);
      data.insert(data.end(), p.begin(), p.end());
    }
    ASSERT_EQ(kvr::vtd_wsector(0, data.data(), 30, 3), 3 * 256);  // crosses from head 1 to cylinder 1
    Bytes back(5 * 256);
    // Reading one sector more on each side shows that the neighbours 29 and 33 were left alone.
    ASSERT_EQ(kvr::vtd_rsector(0, back.data(), 29, 5), 5 * 256);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 256), sector_pattern(29));
    EXPECT_EQ(Bytes(back.begin() + 256, back.begin() + 4 * 256), data);
    EXPECT_EQ(Bytes(back.begin() + 4 * 256, back.end()), sector_pattern(33));
    // Only a raw image keeps sector n at byte n * 256; an ImageDisk file has headers between the
    // data.
    if (!imd) {
      Bytes file = kvrtest::read_file(temp("disc.img"));
      EXPECT_EQ(Bytes(file.begin() + 30 * 256, file.begin() + 33 * 256), data);
    }
  }
}

TEST_F(SectorIoTest, AWriteProtectedDiscIsNotChanged) {
  for (bool imd : {false, true}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    insert_disc(2, imd);
    std::string path = temp(imd ? "disc.imd" : "disc.img");
    // This has to follow insert_disc, which writes the file. The two passes use different names,
    // so the second does not meet the locked file of the first.
    kvrtest::make_read_only(path);
    Bytes before = kvrtest::read_file(path);
    Bytes data(256, 0x42);
    EXPECT_EQ(kvr::vtd_wsector(0, data.data(), 3, 1), -253);
    EXPECT_EQ(kvrtest::read_file(path), before);
  }
}

TEST_F(SectorIoTest, TheParameterTableIsInPlaceOnlyDuringATransfer) {
  insert_disc_with_bad_sector_17(0x05);
  static const std::uint8_t other_table[11] = {};
  kvr::set_vector(0x1E, other_table);
  // A wrong value is planted in the table; it must be 16 again by the time the first sector call
  // arrives.
  kvr::diskette_parameters[4] = 9;
  record_bios();
  bool last_sector_16 = true;
  // The hook runs for reads and writes but not for resets; own_table, checked below, is recorded
  // for resets too.
  bios.before = [&](const voltest::BiosCall&) { last_sector_16 = last_sector_16 && kvr::diskette_parameters[4] == 16; };
  Bytes buffer(20 * 256);
  // The vector must come back after a run that breaks off as well as after the complete write
  // below.
  EXPECT_EQ(kvr::vtd_rsector(0, buffer.data(), 0, 20), 4096);  // a failing path
  EXPECT_EQ(kvr::get_vector(0x1E), other_table);
  EXPECT_EQ(kvr::vtd_wsector(0, buffer.data(), 0, 2), 512);
  EXPECT_EQ(kvr::get_vector(0x1E), other_table);
  EXPECT_TRUE(last_sector_16);
  for (const auto& call : bios.calls) EXPECT_TRUE(call.own_table);
  // With a null vector the host disc falls back to the BIOS default table.
  kvr::set_vector(0x1E, nullptr);
}

}  // namespace
