// Disc to directory: what a disc's directory turns into in the destination,
// collisions with files already there, transfers, damaged discs and the
// command line's quiet mode.
#include <gtest/gtest.h>

#include <string>

#include "copy/copy.h"
#include "copy/copy_fixture.h"
#include "core/state.h"
#include "platform/host.h"
#include "volume/bios_disc.h"
#include "volume/records.h"

namespace copytest {
namespace {

const std::string BLANK_LINE = std::string(79, ' ') + "\n";
const std::string OPENING = "Opening/creating file KVRVTD.DIR \n";
const std::array<std::uint8_t, 6> STAMP_1988{0x88, 0x12, 0x24, 0x23, 0x59, 0x58};

std::string completion(int files) {
  return "VTD volume to DOS KVR directory copy is complete.\nNumber of files copied is " + std::to_string(files) +
         ".\n";
}

std::string progress(int count, const std::string& name) {
  return "File count = " + std::to_string(count) + " \nCopying file: \"" + name + std::string(10 - name.size(), ' ') +
         "\"\n";
}

class DiscToDir : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    kvr::set_free_space(2, 200000);  // a new directory file gets 12 directory sectors
    kvrtest::make_directory(host("DEST"));
  }
  Bytes dest_dir_file() const { return file("DEST/KVRVTD.DIR"); }
};

TEST_F(DiscToDir, ADiscWithoutFilesGivesAnEmptyDirectoryFile) {
  insert_disc(raw_disc(3, Volume(16, "KVR_A ")));
  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(streams.out, OPENING + BLANK_LINE + completion(0));
  EXPECT_EQ(streams.err, "");
  Bytes dir = dest_dir_file();
  ASSERT_EQ(dir.size(), 20u * 256);
  EXPECT_EQ(type_at(dir, 0), kvr::TYPE_END);
  EXPECT_TRUE(kvrtest::is_read_only(host("DEST/KVRVTD.DIR")));
}

// Every live entry of any type becomes a file holding exactly its sectors and
// an entry with a new start and the time of the copy; purged ones leave no trace.
TEST_F(DiscToDir, LiveEntriesOfEveryTypeAreCopiedSectorForSector) {
  Volume v(14, "KVR_A ");
  const Entry source[] = {
      {"PROG", kvr::TYPE_PROG, 16, 2, STAMP_1988},
      {"GONE", kvr::TYPE_PURGED, 18, 1, STAMP_1988},
      {"ODD", 0x1234, 18, 1, STAMP_1988},
      {"EMPTY", kvr::TYPE_DATA, 19, 0, STAMP_1988},
      {"my file", kvr::TYPE_BIN, 19, 3, STAMP_1988},
  };
  for (int i = 0; i < 5; ++i) v.set_entry(i, source[i]);
  insert_disc(raw_disc(1, v));

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(streams.out, OPENING + BLANK_LINE + progress(1, "PROG") + progress(2, "ODD") + progress(3, "EMPTY") +
                             progress(4, "my file") + completion(4));

  struct Expected {
    int source;
    const char* dos_name;
    std::uint32_t start;
    Bytes data;
  };
  const Expected expected[] = {
      {0, "PROG", 14, pattern_run(16, 2)},
      {2, "ODD", 16, pattern_run(18, 1)},
      {3, "EMPTY", 17, {}},
      {4, "MY_FILE", 17, pattern_run(19, 3)},
  };
  Bytes dir = dest_dir_file();
  for (int i = 0; i < 4; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.dos_name);
    Entry want = source[e.source];
    want.start = e.start;
    want.created = STAMP_1989;  // the test clock
    EXPECT_EQ(entry_at(dir, i), want.bytes());
    EXPECT_EQ(record_name_at(dir, i, 14), e.dos_name);
    EXPECT_EQ(file(std::string("DEST/") + e.dos_name), e.data);
    EXPECT_TRUE(kvrtest::is_read_only(host(std::string("DEST/") + e.dos_name)));
  }
  EXPECT_EQ(type_at(dir, 4), kvr::TYPE_END);
}

// A directory without an end marker is read to its last slot; the destination
// sector that the last entries only partly fill is written too.
TEST_F(DiscToDir, AFullDiscDirectoryEndsAtItsLastSlot) {
  Volume disc(1, "KVR_A ");
  for (int i = 0; i < 8; ++i) disc.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 3u + i, 1});
  insert_disc(raw_disc(2, disc));
  Volume dest(12);
  dest.set_entry(0, Entry{"OLD1", kvr::TYPE_DATA, 14, 1});
  dest.set_entry(1, Entry{"OLD2", kvr::TYPE_DATA, 15, 1});
  make_kvr_directory("DEST", dest, {{"OLD1", pattern_run(500, 1)}, {"OLD2", pattern_run(501, 1)}});

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(streams.err, "");
  Bytes dir = dest_dir_file();
  EXPECT_EQ(name_at(dir, 1), "OLD2");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(name_at(dir, 2 + i), "F" + std::to_string(i));
    EXPECT_EQ(start_at(dir, 2 + i), 16u + i);
    EXPECT_EQ(file("DEST/F" + std::to_string(i)), pattern_run(3 + i, 1));
  }
  EXPECT_EQ(type_at(dir, 10), kvr::TYPE_END);
  EXPECT_EQ(file("DEST/OLD1"), pattern_run(500, 1));
}

TEST_F(DiscToDir, NameCollisions) {
  Volume disc(14, "KVR_A ");
  disc.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 16, 1});
  disc.set_entry(1, Entry{"NEXT", kvr::TYPE_PROG, 17, 1});
  insert_disc(raw_disc(1, disc));
  const Bytes theirs = pattern_run(900, 1);

  // A writable file of the derived name: the file gets the generated name.
  kvrtest::write_file(host("DEST/PROG"), theirs);
  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_NE(streams.out.find("File PROG already exists. Name changed to PROG____._00.\n"), std::string::npos);
  EXPECT_EQ(file("DEST/PROG"), theirs);
  EXPECT_EQ(file("DEST/PROG____._00"), pattern_run(16, 1));
  Bytes dir = dest_dir_file();
  EXPECT_EQ(record_name_at(dir, 0, 14), "PROG____._00");
  EXPECT_EQ(dir[14 * 256 + 15], 1) << "marker of a generated name";
  EXPECT_EQ(name_at(dir, 1), "NEXT");
}

// A read-only file of the derived name is a KVR file at rest: the copy stops.
TEST_F(DiscToDir, AReadOnlyNamesakeStopsTheCopy) {
  Volume disc(14, "KVR_A ");
  disc.set_entry(0, Entry{"FIRST", kvr::TYPE_PROG, 16, 1});
  disc.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 17, 1});
  disc.set_entry(2, Entry{"NEXT", kvr::TYPE_PROG, 18, 1});
  insert_disc(raw_disc(1, disc));
  const Bytes theirs = pattern_run(900, 1);
  kvrtest::write_file(host("DEST/PROG"), theirs);
  kvrtest::make_read_only(host("DEST/PROG"));

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), -1);
  EXPECT_EQ(streams.err, "Cannot create file: C:\\DEST\\PROG.\n");
  EXPECT_NE(streams.out.find(completion(1)), std::string::npos);
  EXPECT_EQ(file("DEST/PROG"), theirs);
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/NEXT")));
  Bytes dir = dest_dir_file();
  EXPECT_EQ(name_at(dir, 0), "FIRST");
  EXPECT_EQ(type_at(dir, 1), kvr::TYPE_END);
}

// A disc that holds one name twice: the first file made is a KVR file at rest
// by the time the second comes, and stops the copy as a namesake that was
// there before would.
TEST_F(DiscToDir, ANameTwiceOnTheDiscStopsTheCopyAtTheSecond) {
  Volume disc(14, "KVR_A ");
  disc.set_entry(0, Entry{"P", kvr::TYPE_PROG, 16, 1});
  disc.set_entry(1, Entry{"P", kvr::TYPE_PROG, 17, 1});
  disc.set_entry(2, Entry{"NEXT", kvr::TYPE_PROG, 18, 1});
  insert_disc(raw_disc(1, disc));

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), -1);
  EXPECT_EQ(streams.err, "Cannot create file: C:\\DEST\\P.\n");
  EXPECT_NE(streams.out.find(progress(2, "P") + completion(1)), std::string::npos);
  EXPECT_EQ(file("DEST/P"), pattern_run(16, 1));
  EXPECT_EQ(kvrtest::files_in(host("DEST")), (std::vector<std::string>{"KVRVTD.DIR", "P"}));
  Bytes dir = dest_dir_file();
  EXPECT_EQ(name_at(dir, 0), "P");
  EXPECT_EQ(type_at(dir, 1), kvr::TYPE_END);
}

// The generated name can be the file of a live entry (its name record says
// so) or any other file: no existing file is ever deleted or overwritten, the
// copy takes the next free suffix.
TEST_F(DiscToDir, AGeneratedNameInUseMovesOnToTheNextSuffix) {
  Volume disc(14, "KVR_A ");
  disc.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 16, 1});
  disc.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 17, 1});
  insert_disc(raw_disc(1, disc));
  Volume dest(12);
  dest.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  dest.set_name_record(0, "PROG____._01", 1);
  const Bytes kept = pattern_run(700, 1);
  make_kvr_directory("DEST", dest, {{"PROG____._01", kept}});
  const Bytes stray = pattern_run(701, 1);
  const Bytes unrelated = pattern_run(702, 3);
  kvrtest::write_file(host("DEST/PROG"), stray);  // a writable namesake
  kvrtest::write_file(host("DEST/PROG____._02"), unrelated);  // no entry names it

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(file("DEST/PROG____._01"), kept);
  EXPECT_EQ(file("DEST/PROG"), stray);
  EXPECT_EQ(file("DEST/PROG____._02"), unrelated);
  EXPECT_NE(streams.out.find("File PROG already exists. Name changed to PROG____._03.\n"), std::string::npos);
  EXPECT_NE(streams.out.find("File PROG already exists. Name changed to PROG____._04.\n"), std::string::npos);
  EXPECT_EQ(file("DEST/PROG____._03"), pattern_run(16, 1));
  EXPECT_EQ(file("DEST/PROG____._04"), pattern_run(17, 1));
  const Bytes dir = dest_dir_file();
  EXPECT_EQ(record_name_at(dir, 1, 14), "PROG____._03");
  EXPECT_EQ(record_name_at(dir, 2, 14), "PROG____._04");
}

// A destination without a free slot takes nothing; its directory file is left
// as it was, read-only, and the command fails.
TEST_F(DiscToDir, AFullDestinationTakesNothing) {
  Volume disc(14, "KVR_A ");
  disc.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 16, 1});
  insert_disc(raw_disc(1, disc));
  Volume full(2);
  for (int i = 0; i < 16; ++i) full.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 5u + i, 1});
  make_kvr_directory("DEST", full);
  const Bytes before = dest_dir_file();

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), -1);
  EXPECT_EQ(streams.err, "The destination KVR directory file is full!\n");
  EXPECT_EQ(dest_dir_file(), before);
  EXPECT_TRUE(kvrtest::is_read_only(host("DEST/KVRVTD.DIR")));
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/PROG")));
}

TEST_F(DiscToDir, AFileLargerThanTheWorkBufferTakesSeveralTransfers) {
  ASSERT_EQ(kvr::work_buffer_size, 24576);
  Volume disc(16, "KVR_A ");
  disc.set_entry(0, Entry{"BIG", kvr::TYPE_DATA, 18, 200});
  insert_disc(raw_disc(3, disc));
  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(file("DEST/BIG"), pattern_run(18, 200));
  // The label, one directory sector, then 96 + 96 + 8 sectors.
  EXPECT_EQ(kvr::copy_disc_transfers.reads, 5);
}

// A batch of files takes one flush: the intent record first, then every file
// of the batch together, then the directory sectors that name them.
TEST_F(DiscToDir, OneFlushForABatchOfFiles) {
  Volume disc(14, "KVR_A ");
  for (int i = 0; i < 20; ++i) disc.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 16u + i, 1});
  insert_disc(raw_disc(1, disc));
  make_kvr_directory("DEST", Volume(12));
  kvr::reset_file_call_counts();
  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::write), 1 + 20 + 1 + 3)
      << "intent record, data, the batch's name records, directory sectors";
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::commit), 1 + 20 + 1) << "the intent record, the files, the directory file";
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::commit_closed), 2) << "the intent record, then the files together";
  EXPECT_EQ(kvr::copy_disc_transfers.reads, 1 + 3 + 20);
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/KVRCP.JNL"))) << "the intent record goes with the copy";
}

// The files of a batch are made durable together before any sector naming
// them is written. When that fails, the directory names only the files before
// the first one that is not durable for certain; the others are deleted again
// and the count leaves them out.
TEST_F(DiscToDir, ABatchNamesOnlyDurableFiles) {
  struct Case {
    const char* what;
    kvr::FileFault fault;
    int kept;  // files copied that stay, named in the directory file
  };
  // The first commit is the intent record's; the files' follow in order.
  const Case cases[] = {
      {"the first file", {kvr::FileCall::commit, 2, kvr::FileFault::fail}, 0},
      {"a file in the middle of a sector", {kvr::FileCall::commit, 5, kvr::FileFault::fail}, 3},
      {"the file whose entry fills the sector", {kvr::FileCall::commit, 7, kvr::FileFault::fail}, 5},
      {"the first file of the next sector", {kvr::FileCall::commit, 8, kvr::FileFault::fail}, 6},
      {"the last file, at the end of the copy", {kvr::FileCall::commit, 17, kvr::FileFault::fail}, 15},
      {"the whole batch", {kvr::FileCall::commit_closed, 2, kvr::FileFault::fail}, 0},
  };
  Volume disc(16, "KVR_A ");
  for (int i = 0; i < 16; ++i) disc.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 18u + i, 1});
  insert_disc(raw_disc(3, disc));
  Volume dest(12);
  dest.set_entry(0, Entry{"OLD1", kvr::TYPE_DATA, 14, 1});
  dest.set_entry(1, Entry{"OLD2", kvr::TYPE_DATA, 15, 1});
  const Bytes dest_bytes = dest.bytes();
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    const std::string name = "DEST" + std::to_string(run++);
    make_kvr_directory(name, dest, {{"OLD1", pattern_run(500, 1)}, {"OLD2", pattern_run(501, 1)}});
    kvr::inject_file_fault(c.fault);
    EXPECT_EQ(disc_to_dir("C:\\" + name + "\\"), -1);
    kvr::clear_file_faults();

    EXPECT_EQ(streams.err, "Write to destination file C:\\" + name + "\\F" + std::to_string(c.kept) + " failed.\n");
    EXPECT_NE(streams.out.find(completion(c.kept)), std::string::npos);
    const Bytes dir = file(name + "/KVRVTD.DIR");
    EXPECT_EQ(name_at(dir, 1), "OLD2");
    for (int i = 0; i < 16; ++i) {
      const std::string copied = "F" + std::to_string(i);
      if (i < c.kept) {
        EXPECT_EQ(name_at(dir, 2 + i), copied);
        EXPECT_EQ(file(name + "/" + copied), pattern_run(18 + i, 1));
      } else {
        EXPECT_EQ(entry_at(dir, 2 + i), entry_at(dest_bytes, 2 + i)) << "slot " << 2 + i << " as it was";
        EXPECT_FALSE(kvrtest::file_exists(host(name + "/" + copied))) << copied;
      }
    }
    EXPECT_EQ(file(name + "/OLD1"), pattern_run(500, 1));
    EXPECT_TRUE(kvrtest::is_read_only(host(name + "/KVRVTD.DIR")));
  }
}

// A bad sector in the middle of a file: that file's partial copy is deleted,
// the files before it stay, and the command fails.
TEST_F(DiscToDir, ABadSectorOfAnImageDiskImage) {
  Volume disc(16, "KVR_A ");
  disc.set_entry(0, Entry{"A", kvr::TYPE_DATA, 18, 1});
  disc.set_entry(1, Entry{"B", kvr::TYPE_DATA, 19, 20});
  disc.set_entry(2, Entry{"C", kvr::TYPE_DATA, 39, 1});
  insert_disc(imd_disc(3, raw_disc(3, disc), {37}), "worn.imd");

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), -1);
  EXPECT_EQ(streams.err, "Read of source VTD disc failed.\n");
  EXPECT_NE(streams.out.find(completion(1)), std::string::npos);
  EXPECT_EQ(file("DEST/A"), pattern_run(18, 1));
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/B")));
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/C")));
  Bytes dir = dest_dir_file();
  EXPECT_EQ(name_at(dir, 0), "A");
  EXPECT_EQ(type_at(dir, 1), kvr::TYPE_END);
}

// A label that cannot be read reads as a disc read error, and the directory
// file this run made is removed again; a label whose directory cannot lie on
// the disc makes it no VTD disc, and nothing is made.
TEST_F(DiscToDir, AnUnusableLabelExaminesNothing) {
  struct Case {
    const char* what;
    bool bad_label_sector;
    std::uint16_t dir_start;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"unreadable label", true, 2, "Opening/creating file KVRVTD.DIR \n",
       "An error has occurred while reading the VTD disc.\n"},
      {"directory over the label", false, 0, "", "The disc in drive A is not an KV vtd disc.\n"},
      {"directory beyond the disc", false, 1050, "", "The disc in drive A is not an KV vtd disc.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    Volume disc(14, "KVR_A ");
    Bytes raw = raw_disc(1, disc);
    raw[10] = static_cast<std::uint8_t>(c.dir_start >> 8);
    raw[11] = static_cast<std::uint8_t>(c.dir_start);
    kvr::forget_disc_images();
    insert_disc(imd_disc(1, raw, c.bad_label_sector ? std::set<int>{0} : std::set<int>{}), "label.imd");
    EXPECT_EQ(disc_to_dir("C:\\DEST\\"), -1);
    EXPECT_EQ(streams.out, c.out);
    EXPECT_EQ(streams.err, c.err);
    EXPECT_FALSE(kvrtest::file_exists(host("DEST/KVRVTD.DIR")));
  }
}

// Each directory sector shows its line of blanks before the files it holds,
// and a sector the copy never comes to shows none.
TEST_F(DiscToDir, EachDirectorySectorsLineComesBeforeItsFiles) {
  Volume disc(14, "KVR_A ");
  for (int i = 0; i < 9; ++i) disc.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 16u + i, 1});
  disc.set_entry(9, Entry{"GONE", kvr::TYPE_PURGED, 25, 1});
  insert_disc(raw_disc(1, disc));
  std::string first_sector = BLANK_LINE;
  for (int i = 0; i < 8; ++i) first_sector += progress(i + 1, "F" + std::to_string(i));

  EXPECT_EQ(disc_to_dir("C:\\DEST\\"), 0);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(streams.out, OPENING + first_sector + BLANK_LINE + progress(9, "F8") + completion(9));

  // Stopped in the first sector: the second one's line never comes.
  streams.clear();
  kvrtest::make_directory(host("DEST2"));
  kvrtest::write_file(host("DEST2/F3"), pattern_run(900, 1));
  kvrtest::make_read_only(host("DEST2/F3"));
  EXPECT_EQ(disc_to_dir("C:\\DEST2\\"), -1);
  EXPECT_EQ(streams.err, "Cannot create file: C:\\DEST2\\F3.\n");
  EXPECT_EQ(streams.out, OPENING + first_sector.substr(0, first_sector.find(progress(5, "F4"))) + completion(3));
}

TEST_F(DiscToDir, QuietModeShowsOnlyTheBlankLinesAndTheMessages) {
  Volume disc(14, "KVR_A ");
  for (int i = 0; i < 9; ++i) disc.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_DATA, 16u + i, 1});
  insert_disc(raw_disc(1, disc));
  kvrtest::write_file(host("DEST/F8"), pattern_run(900, 1));
  EXPECT_EQ(disc_to_dir("C:\\DEST\\", true), 0);
  EXPECT_EQ(streams.out, BLANK_LINE + BLANK_LINE);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(file("DEST/F8______._08"), pattern_run(24, 1));
}

}  // namespace
}  // namespace copytest
