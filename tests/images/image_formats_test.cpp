// The table of image formats, the formats behind the drives' interface and
// the reports the drives hand up, with nothing above the disc images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "images/bios_disc.h"
#include "images/hfe_image.h"
#include "images/image_format.h"
#include "platform/dos.h"
#include "support/disc_images.h"
#include "support/platform_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 256-byte sectors, fill byte 0xE5, in force for the length of a test.
class ParametersInPlace {
 public:
  ParametersInPlace() { kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, table_); }
  ~ParametersInPlace() { kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, nullptr); }

 private:
  std::uint8_t table_[11] = {0xDF, 0x02, 0x25, 0x01, 0x10, 0x2A, 0xFF, 0x50, 0xE5, 0x0F, 0x02};
};

// Every report the drives hand up, in order.
class RecordedReports : public kvr::DiscReports {
 public:
  RecordedReports() { kvr::set_disc_reports(this); }
  ~RecordedReports() override { kvr::set_disc_reports(nullptr); }
  void image_problem(const std::string& path, const std::string& text) override {
    problems.push_back(path + " " + text);
  }
  std::vector<std::string> problems;
};

class ImageFormatsTest : public kvrtest::PlatformTest {
 protected:
  kvr::BiosDisc& disc() { return kvr::bios_disc(); }
  ParametersInPlace parameters;
};

TEST(ImageFormatTable, AFileIsKnownByItsFirstBytesAndANewDiscByItsName) {
  struct Case {
    std::string first;  // the file's leading bytes as detection sees them
    const char* format;
  };
  for (const Case& c : std::vector<Case>{{"IMD 1.18", "ImageDisk"},
                                         {std::string("TD\0Y", 4), "Teledisk"},
                                         {"td\x01\x02", "Teledisk"},
                                         {"Td\0\0", "raw"},
                                         {"IMD", "raw"},
                                         {"IMD ", "ImageDisk"},  // a file shorter than the longest magic
                                         {"imd ", "raw"},
                                         {std::string(8, '\0'), "raw"},
                                         {"HXCPICFE", "HFE"},
                                         {"HXCHFEV3", "HFE"},
                                         // A version not read is still no raw image to write over.
                                         {"HXCHFEV4", "HFE"},
                                         {"HXCPICF", "raw"},
                                         {"hxcpicfe", "raw"},
                                         {"HXCPICFX", "raw"},
                                         {std::string("\x80\0HXCPICFE", 10), "raw"}}) {
    std::size_t count = std::min(c.first.size(), kvr::image_magic_bytes());
    const auto& row = kvr::image_format_of(reinterpret_cast<const std::uint8_t*>(c.first.data()), count);
    EXPECT_STREQ(row.name, c.format) << c.first;
  }
  for (const auto& [path, format] : std::vector<std::pair<std::string, const char*>>{
           {"discs/game.imd", "ImageDisk"}, {"GAME.IMD", "ImageDisk"}, {"game.img", "raw"},
           {"imd", "raw"}, {"game.imd.bak", "raw"}, {"sd/GAME.HFE", "HFE"}, {"game.hfe", "HFE"},
           {"hfe", "raw"}, {"game.hfe.img", "raw"},
           {"game.td0", "raw"}}) {  // a read-only format makes no new image
    EXPECT_STREQ(kvr::image_format_for_name(path).name, format) << path;
  }

  // Raw takes whatever no other row claims, so it is the last row.
  std::size_t count = 0;
  const kvr::ImageFormatRow* rows = kvr::image_formats(&count);
  ASSERT_GE(count, 2u);
  EXPECT_STREQ(rows[count - 1].name, "raw");
}

// The CRC of the MFM fields, by its check values: the standard one, and an ID
// field whose stored CRC makes the whole field's CRC 0.
TEST(HfeTracks, TheCrcOfTheFields) {
  const std::string digits = "123456789";
  EXPECT_EQ(kvr::crc_ccitt(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x29B1);
  const std::uint8_t id[] = {0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 2, 0xCA, 0x6F};
  EXPECT_EQ(kvr::crc_ccitt(id, 8), 0xCA6F);
  EXPECT_EQ(kvr::crc_ccitt(id, 10), 0);
  EXPECT_EQ(kvr::crc_ccitt(id + 3, 5, 0xCDB4), 0xCA6F);  // from the CRC of the three sync marks
}

// A formatted track is put in the model directly: what reaches the file must
// be the track record the format pass asked for, read back by the tests' own
// parser, with mixed sizes and a cylinder map kept.
TEST_F(ImageFormatsTest, AFormattedImageDiskTrackReachesTheFileAsPlanned) {
  const std::string path = host("new.imd");
  map_image('A', path);
  Bytes first;
  for (int id = 0; id < 16; ++id) first.insert(first.end(), {0, 0, static_cast<std::uint8_t>(id), 1});
  ASSERT_EQ(disc().format_track(0, 0, 0, 16, first.data()), kvr::BIOS_OK);
  // Track 1 head 0: one sector claims cylinder 7 and one is 512 bytes long.
  const Bytes odd = {1, 0, 1, 1, 7, 0, 2, 1, 1, 0, 3, 2};
  ASSERT_EQ(disc().format_track(0, 0, 1, 3, odd.data()), kvr::BIOS_OK);
  Bytes sector(512, 0);
  ASSERT_EQ(disc().read_sector(0, 0, 1, 1, sector.data()), kvr::BIOS_OK);
  EXPECT_EQ(sector[0], 0xE5);
  EXPECT_EQ(sector[255], 0xE5);
  EXPECT_EQ(disc().read_sector(0, 0, 1, 2, sector.data()), kvr::BIOS_SECTOR_NOT_FOUND);  // it says cylinder 7
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);

  kvrtest::ParsedImd parsed = kvrtest::parse_imd(kvrtest::read_file(path));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.tracks.size(), 2u);
  EXPECT_EQ(parsed.tracks[0].ids.size(), 16u);
  const kvrtest::ParsedImd::Track* t = parsed.find(1, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->mode, 5);
  EXPECT_EQ(t->ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t->cylinders, (std::vector<int>{1, 7, 1}));
  EXPECT_EQ(t->sizes, (std::vector<int>{256, 256, 512}));
  EXPECT_EQ(t->types, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(t->data[2], Bytes(512, 0xE5));
}

// The drive says nothing itself: a damaged image is handed up once, with its
// path, however often it is read.
TEST_F(ImageFormatsTest, AProblemOfAnImageIsHandedUpOnce) {
  const std::string path = host("bad.imd");
  kvrtest::write_file(path, std::string("IMD 1.18 without an end to its comment"));
  map_image('A', path);
  RecordedReports reports;
  Bytes sector(256, 0);
  EXPECT_EQ(disc().read_sector(0, 0, 0, 0, sector.data()), kvr::BIOS_DATA_ERROR);
  EXPECT_EQ(disc().read_sector(0, 0, 0, 1, sector.data()), kvr::BIOS_DATA_ERROR);
  EXPECT_EQ(reports.problems,
            std::vector<std::string>{path + " is not a sound ImageDisk image: the comment has no end mark."});
}

}  // namespace
