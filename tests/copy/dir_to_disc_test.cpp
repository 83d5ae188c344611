// Directory to disc: the volume laid on the disc, the dense directory and the
// files back to back after it, the space of each medium, a disc that held
// another volume, and the disc left alone when the copy cannot start.
#include <gtest/gtest.h>

#include <string>

#include "copy/copy.h"
#include "copy/copy_fixture.h"
#include "platform/host.h"
#include "images/image_faults.h"
#include "volume/records.h"

namespace copytest {
namespace {

const std::array<std::uint8_t, 6> STAMP_1988{0x88, 0x12, 0x24, 0x23, 0x59, 0x58};

Bytes bytes_of(unsigned first, std::size_t size) {
  Bytes b = pattern_run(first, static_cast<unsigned>((size + 255) / 256));
  b.resize(size);
  return b;
}

class DirToDisc : public CopyTest {
 protected:
  Bytes disc() const { return kvrtest::read_file(temp("disc.img")); }
};

TEST_F(DirToDisc, AnEmptySourceLeavesAnEmptyVolumeWithItsNameAndGeometry) {
  Volume src(20, "MYVOL ");
  make_kvr_directory("SRC", src);
  insert_disc(pattern_run(0, 2464));

  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), 0);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(streams.out,
            "Source: DOS KVR subsystem in directory: C:\\SRC\nDestination: VTD disc in drive A:\n"
            "DOS KVR directory to KV-VTD volume copy is complete.\nNumber of files copied is 0.\n");
  Bytes image = disc();
  ASSERT_EQ(image.size(), 2464u * 256);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 24), Bytes(src.bytes().begin(), src.bytes().begin() + 24));
  EXPECT_EQ(kvr::get_be32(image.data() + 32), 2464u) << "capacity of the medium";
  EXPECT_EQ(Bytes(image.begin() + 36, image.begin() + 42), Bytes(STAMP_1989.begin(), STAMP_1989.end()));
  // All twenty directory sectors read as the end of the directory, the four
  // beyond the sixteen an empty volume prepares included.
  for (int i = 0; i < 20 * 8; ++i) ASSERT_EQ(type_at(image, i), kvr::TYPE_END) << i;
  EXPECT_EQ(sectors_of(image, 22, 1), sector_pattern(22)) << "the data area is not touched";
}

// Purged entries and missing files take neither a slot nor a sector; every
// file fills exactly its sectors; entries keep their stamps.
TEST_F(DirToDisc, TheDiscDirectoryIsDenseAndTheFilesBackToBack) {
  Volume src(12, "LIBRY ");
  const Entry entries[] = {
      {"A", kvr::TYPE_PROG, 14, 2, STAMP_1988},
      {"GONE", kvr::TYPE_PURGED, 16, 5, STAMP_1988},
      {"B", kvr::TYPE_DATA, 16, 4, STAMP_1988},
      {"NOFILE", kvr::TYPE_DATA, 20, 3, STAMP_1988},
      {"C", kvr::TYPE_BIN, 23, 1, STAMP_1988},
  };
  for (int i = 0; i < 5; ++i) src.set_entry(i, entries[i]);
  make_kvr_directory("SRC", src, {{"A", bytes_of(100, 512)}, {"B", bytes_of(200, 1000)}, {"C", bytes_of(300, 256)}});
  insert_disc(pattern_run(0, 1280));

  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), 0);
  EXPECT_EQ(streams.err, "File C:\\SRC\\NOFILE does not exist, copying the next file.\n");
  EXPECT_NE(streams.out.find("File count = 2" + std::string(49, ' ') + "\nCopying file: B" + std::string(49, ' ') + "\n"),
            std::string::npos);
  EXPECT_NE(streams.out.find("Number of files copied is 3.\n"), std::string::npos);

  Bytes image = disc();
  Bytes b_data = bytes_of(200, 1000);
  b_data.resize(1024, 0xFF);
  struct Expected {
    int source;
    std::uint32_t start;
    Bytes data;
  };
  const Expected expected[] = {{0, 14, bytes_of(100, 512)}, {2, 16, b_data}, {4, 20, bytes_of(300, 256)}};
  for (int i = 0; i < 3; ++i) {
    Entry want = entries[expected[i].source];
    want.start = expected[i].start;
    EXPECT_EQ(entry_at(image, i), want.bytes()) << i;
    EXPECT_EQ(sectors_of(image, expected[i].start, want.count), expected[i].data) << i;
  }
  EXPECT_EQ(type_at(image, 3), kvr::TYPE_END);
  EXPECT_EQ(sectors_of(image, 21, 1), sector_pattern(21));
}

// A source directory without an end marker is copied to its last slot.
TEST_F(DirToDisc, AFullSourceDirectoryEndsWithCopyingSucceeded) {
  Volume src(1, "SMALL ");
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 8; ++i) {
    src.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 3u + i, 1});
    files["F" + std::to_string(i)] = bytes_of(50 + i, 256);
  }
  make_kvr_directory("SRC", src, files);
  insert_disc(pattern_run(0, 1120));
  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), 0);
  EXPECT_NE(streams.out.find("Copying succeeded.\nDOS KVR directory to KV-VTD volume copy is complete.\n"
                             "Number of files copied is 8.\n"),
            std::string::npos);
  Bytes image = disc();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sectors_of(image, start_at(image, i), 1), bytes_of(50 + i, 256)) << i;
  EXPECT_EQ(start_at(image, 0), 3u);
}

// A 24-sector source directory puts the first file at sector 26: 2438 sectors
// are left on a 3.5-inch double-sided disc, 1030 on the others. Files that
// do not fit even beside a shorter directory: the first that does not fit
// ends the copy, though a later, smaller one would fit.
TEST_F(DirToDisc, TheSpaceOfEachMedium) {
  struct Case {
    int kind;
    std::uint32_t free;
  };
  const Case cases[] = {{3, 2438}, {1, 1030}, {2, 1030}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string k = std::to_string(c.kind);
    Volume exact(24);
    exact.set_entry(0, Entry{"ALL", kvr::TYPE_DATA, 26, c.free});
    make_kvr_directory("EXACT" + k, exact, {{"ALL", bytes_of(1, 300)}});
    // More than the whole medium holds however short its directory is made.
    const auto medium = static_cast<std::uint32_t>(KIND_SECTORS[c.kind]);
    Volume over(24);
    over.set_entry(0, Entry{"MOST", kvr::TYPE_DATA, 26, c.free - 1});
    over.set_entry(1, Entry{"TWO", kvr::TYPE_DATA, 26 + c.free - 1, medium - c.free});
    over.set_entry(2, Entry{"ONE", kvr::TYPE_DATA, 26 + medium - 1, 1});
    make_kvr_directory("OVER" + k, over, {{"MOST", bytes_of(2, 300)}, {"TWO", {}}, {"ONE", {}}});
    insert_disc(pattern_run(0, static_cast<unsigned>(KIND_SECTORS[c.kind])), "disc.img");

    streams.clear();
    EXPECT_EQ(dir_to_disc("C:\\EXACT" + k + "\\"), 0);
    EXPECT_EQ(streams.err, "");
    Bytes image = disc();
    EXPECT_EQ(start_at(image, 0), 26u);
    Bytes all = bytes_of(1, 300);
    all.resize(static_cast<std::size_t>(c.free) * 256, 0xFF);
    EXPECT_EQ(sectors_of(image, 26, c.free), all);

    streams.clear();
    EXPECT_EQ(dir_to_disc("C:\\OVER" + k + "\\"), -1);
    EXPECT_EQ(streams.err, "There is not enough space on the VTD disc for this file.\n");
    EXPECT_NE(streams.out.find("Number of files copied is 1.\n"), std::string::npos);
    EXPECT_EQ(streams.out.find("Copying succeeded."), std::string::npos);
    image = disc();
    EXPECT_EQ(name_at(image, 0), "MOST");
    EXPECT_EQ(type_at(image, 1), kvr::TYPE_END);
  }
}

// More than sixteen directory sectors of live entries onto a disc that held
// another volume: every entry is there in order, nothing of the old
// directory shows, and the disc is written in whole transfers.
TEST_F(DirToDisc, ALargeDirectoryOverAnotherVolume) {
  Volume old(16, "OLDVOL");
  Bytes before = raw_disc(3, old);
  // The old disc's directory sectors and what follows them all look like live entries.
  for (unsigned s = 2; s < 26; ++s) {
    for (int slot = 0; slot < 8; ++slot) {
      Bytes e = Entry{"OLD" + std::to_string(s * 8 + slot), kvr::TYPE_PROG, 30, 1}.bytes();
      std::copy(e.begin(), e.end(), before.begin() + static_cast<long>(s * 256 + slot * 32));
    }
  }
  insert_disc(before);
  Volume src(24, "NEWVOL");
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 150; ++i) {
    std::string name = "N" + std::to_string(i);
    src.set_entry(i, Entry{name, kvr::TYPE_DATA, 26u + i, 1});
    files[name] = bytes_of(1000 + i, 256);
  }
  make_kvr_directory("SRC", src, files);

  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), 0);
  EXPECT_EQ(streams.err, "");
  Bytes image = disc();
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(name_at(image, i), "N" + std::to_string(i));
    ASSERT_EQ(start_at(image, i), 26u + i);
    ASSERT_EQ(sectors_of(image, 26 + i, 1), bytes_of(1000 + i, 256));
  }
  for (int i = 150; i < 24 * 8; ++i) ASSERT_EQ(type_at(image, i), kvr::TYPE_END) << i;
  // The label, the eight sectors beyond the prepared directory in one transfer,
  // one per file, and the directory one sector per eight files.
  EXPECT_EQ(kvr::copy_disc_transfers.writes, 1 + 1 + 150 + 19);
}

// Nothing is written when the copy cannot start: the disc keeps what it had.
TEST_F(DirToDisc, TheDiscIsLeftAloneWhenTheSourceCannotBeUsed) {
  struct Case {
    const char* what;
    Bytes dir_file;
    const char* err;
  };
  Volume no_directory(12);
  no_directory.set_dir_length_field(0);
  Volume too_long(12);
  too_long.set_dir_length_field(2463);  // 2 + 2463 sectors do not fit on 2464
  const Case cases[] = {
      {"label cut short", Bytes(20, 0x80), "Cannot access C:\\SRC\\KVRVTD.DIR.\n"},
      {"no directory", no_directory.bytes(), "Cannot access C:\\SRC\\KVRVTD.DIR.\n"},
      {"directory beyond the disc", too_long.bytes(), "Cannot access C:\\SRC\\KVRVTD.DIR.\n"},
  };
  const Bytes before = pattern_run(0, 2464);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    kvrtest::make_directory(host("SRC"));
    kvrtest::write_file(host("SRC/KVRVTD.DIR"), c.dir_file);
    insert_disc(before);
    EXPECT_EQ(dir_to_disc("C:\\SRC\\"), -1);
    EXPECT_EQ(streams.err, c.err);
    EXPECT_EQ(disc(), before);
  }
  // No source directory file at all.
  streams.clear();
  EXPECT_EQ(dir_to_disc("C:\\NONE\\"), -1);
  EXPECT_EQ(streams.err, "Cannot access C:\\NONE\\KVRVTD.DIR. The source directory must have this file.\n");
  EXPECT_EQ(disc(), before);
}

// The image file cannot take the copy at the end: the disc keeps what it had
// and the copy fails.
TEST_F(DirToDisc, AnImageThatCannotBeWrittenOutFailsTheCopy) {
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("SRC", v, {{"PROG", bytes_of(1, 256)}});
  const Bytes before = imd_disc(1, pattern_run(0, 1280));
  std::string image = insert_disc(before, "disc.imd");
  kvr::inject_image_fault({kvr::ImageCall::rename, 1, kvr::ImageFault::fail, 5, 0});
  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), -1);
  kvr::clear_image_faults();
  const std::string message = "Write to the destination VTD disc failed.\n";
  ASSERT_GE(streams.err.size(), message.size());
  EXPECT_EQ(streams.err.substr(streams.err.size() - message.size()), message);
  EXPECT_EQ(streams.out.find("copy is complete"), std::string::npos);
  EXPECT_EQ(kvrtest::read_file(image), before);
}

TEST_F(DirToDisc, AWriteProtectedDisc) {
  make_kvr_directory("SRC", Volume(12));
  const Bytes before = pattern_run(0, 1280);
  std::string image = insert_disc(before);
  kvrtest::make_read_only(image);
  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), -1);
  EXPECT_EQ(streams.err, "An error has occurred while writing to the VTD disc in drive A.\n");
  EXPECT_EQ(disc(), before);
}

}  // namespace
}  // namespace copytest
