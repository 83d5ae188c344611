// Directory to directory: names resolved through the source's name table,
// files padded or cut to their entries, missing files skipped, and namesakes
// in the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "copy/copy.h"
#include "copy/copy_fixture.h"
#include "platform/host.h"
#include "volume/records.h"

namespace copytest {
namespace {

class DirToDir : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    kvr::set_free_space(2, 200000);
    kvrtest::make_directory(host("DEST"));
  }
  Bytes dest_dir_file() const { return file("DEST/KVRVTD.DIR"); }
};

Bytes bytes_of(unsigned first, std::size_t size) {
  Bytes b = pattern_run(first, static_cast<unsigned>((size + 255) / 256));
  b.resize(size);
  return b;
}

TEST_F(DirToDir, FilesArriveUnderTheirDerivedNamesSizedByTheirEntries) {
  Volume src(12);
  src.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 2});
  src.set_name_record(0, "PROG____._05", 1);
  src.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 16, 1});
  src.set_entry(2, Entry{"TEN", kvr::TYPE_DATA, 16, 4});
  src.set_entry(3, Entry{"LONG", kvr::TYPE_BIN, 20, 1});
  src.set_entry(4, Entry{"MISSING", kvr::TYPE_DATA, 21, 1});
  src.set_entry(5, Entry{"LAST", kvr::TYPE_DATA, 22, 1});
  make_kvr_directory("SRC", src,
                     {{"PROG____._05", bytes_of(100, 512)},
                      {"TEN", bytes_of(200, 1000)},
                      {"LONG", bytes_of(300, 600)},
                      {"LAST", bytes_of(400, 256)}});

  EXPECT_EQ(dir_to_dir("C:\\SRC\\", "C:\\DEST\\"), 0);
  EXPECT_EQ(streams.err, "File C:\\SRC\\MISSING does not exist, copying the next file.\n");
  EXPECT_NE(streams.out.find("File count = " + std::string("1") + std::string(49, ' ') + " \nCopying file: \"PROG      \"" +
                             std::string(20, ' ') + "\n"),
            std::string::npos);
  EXPECT_NE(streams.out.find("DOS to DOS KVR directory copy is complete.\nNumber of files copied is 4." +
                             std::string(30, ' ') + "\n"),
            std::string::npos);

  Bytes padded = bytes_of(200, 1000);
  padded.resize(1024, 0xFF);
  struct Expected {
    const char* name;
    std::uint32_t start;
    Bytes data;
  };
  const Expected expected[] = {
      {"PROG", 14, bytes_of(100, 512)},
      {"TEN", 16, padded},
      {"LONG", 20, bytes_of(300, 256)},
      {"LAST", 21, bytes_of(400, 256)},
  };
  Bytes dir = dest_dir_file();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(name_at(dir, i), expected[i].name);
    EXPECT_EQ(start_at(dir, i), expected[i].start);
    EXPECT_EQ(record_name_at(dir, i, 14), expected[i].name);
    EXPECT_EQ(file(std::string("DEST/") + expected[i].name), expected[i].data);
  }
  EXPECT_EQ(type_at(dir, 4), kvr::TYPE_END);
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/MISSING")));
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/PROG____._05")));
}

// Both copies that read a KVR directory put right what an interrupted repair
// left there before they open its directory file.
TEST_F(DirToDir, TheSourceIsPutRightBeforeItIsRead) {
  Volume src(12);
  src.set_entry(0, Entry{"ONE", kvr::TYPE_DATA, 14, 1});
  make_kvr_directory("SRC", src, {{"ONE", bytes_of(7, 256)}});
  kvrtest::write_file(host("SRC/KVRVTD.TMP"), bytes_of(9, 256));  // left by a killed repair
  EXPECT_EQ(dir_to_dir("C:\\SRC\\", "C:\\DEST\\"), 0);
  EXPECT_FALSE(kvrtest::file_exists(host("SRC/KVRVTD.TMP")));
  EXPECT_EQ(file("DEST/ONE"), bytes_of(7, 256));

  kvrtest::write_file(host("SRC/KVRVTD.TMP"), bytes_of(9, 256));
  insert_disc(pattern_run(0, 2464));
  EXPECT_EQ(dir_to_disc("C:\\SRC\\"), 0);
  EXPECT_FALSE(kvrtest::file_exists(host("SRC/KVRVTD.TMP")));
}

// A read-only namesake is somebody's file: the copy takes the generated name.
TEST_F(DirToDir, AReadOnlyNamesakeInTheDestinationIsKept) {
  Volume src(12);
  src.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("SRC", src, {{"PROG", bytes_of(100, 256)}});
  make_kvr_directory("DEST", Volume(12), {{"PROG", bytes_of(900, 256)}});

  EXPECT_EQ(dir_to_dir("C:\\SRC\\", "C:\\DEST\\"), 0);
  EXPECT_NE(streams.out.find("File PROG already exists. Name changed to PROG____._00.\n"), std::string::npos);
  EXPECT_EQ(file("DEST/PROG"), bytes_of(900, 256));
  EXPECT_EQ(file("DEST/PROG____._00"), bytes_of(100, 256));
  EXPECT_EQ(record_name_at(dest_dir_file(), 0, 14), "PROG____._00");
}

// An entry whose file is missing is passed over: it takes no name from the
// files after it, and a generated name is numbered by the entry index the
// new entry gets.
TEST_F(DirToDir, AMissingFileTakesNoNameAndNoEntryIndex) {
  Volume src(12);
  src.set_entry(0, Entry{"GONE", kvr::TYPE_PROG, 14, 1});
  src.set_entry(1, Entry{"P", kvr::TYPE_PROG, 15, 1});
  src.set_entry(2, Entry{"Q", kvr::TYPE_PROG, 16, 1});
  src.set_entry(3, Entry{"Q", kvr::TYPE_PROG, 17, 1});
  // The first Q's file is stored under a generated name, and is missing.
  src.set_name_record(2, "Q_______._07", 1);
  make_kvr_directory("SRC", src, {{"P", bytes_of(100, 256)}, {"Q", bytes_of(200, 256)}});
  Volume dest(12);
  dest.set_entry(0, Entry{"OLD", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("DEST", dest, {{"OLD", bytes_of(900, 256)}});
  const Bytes stray = bytes_of(901, 256);
  kvrtest::write_file(host("DEST/P"), stray);  // no entry names it

  EXPECT_EQ(dir_to_dir("C:\\SRC\\", "C:\\DEST\\"), 0);
  EXPECT_EQ(streams.err,
            "File C:\\SRC\\GONE does not exist, copying the next file.\n"
            "File C:\\SRC\\Q_______._07 does not exist, copying the next file.\n");
  EXPECT_NE(streams.out.find("File P already exists. Name changed to P_______._01.\n"), std::string::npos);
  EXPECT_EQ(streams.out.find("Name changed to Q"), std::string::npos);
  EXPECT_EQ(file("DEST/P"), stray);
  EXPECT_EQ(file("DEST/P_______._01"), bytes_of(100, 256));
  EXPECT_EQ(file("DEST/Q"), bytes_of(200, 256));
  const Bytes dir = dest_dir_file();
  EXPECT_EQ(record_name_at(dir, 1, 14), "P_______._01");
  EXPECT_EQ(name_at(dir, 2), "Q");
  EXPECT_EQ(record_name_at(dir, 2, 14), "Q");
  EXPECT_EQ(type_at(dir, 3), kvr::TYPE_END);
}

// Another drive letter for the same host directory is still the same directory.
TEST_F(DirToDir, TheSameDirectoryUnderAnotherDriveIsRefused) {
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("KVR", v, {{"PROG", bytes_of(1, 256)}});
  map_directory('D', host("KVR"));
  const Bytes before = file("KVR/KVRVTD.DIR");
  EXPECT_EQ(dir_to_dir("C:\\KVR\\", "D:\\"), -1);
  EXPECT_EQ(streams.err, "Source and destination directories must be different!\n");
  EXPECT_EQ(file("KVR/KVRVTD.DIR"), before);
  EXPECT_FALSE(kvrtest::file_exists(host("KVR/PROG____._01")));
}

// A symbolic link to the source is the source: copying into it is refused
// before anything is written.
TEST_F(DirToDir, ASymbolicLinkToTheSourceIsRefused) {
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 1});
  make_kvr_directory("KVR", v, {{"PROG", bytes_of(1, 256)}});
  std::filesystem::create_directory_symlink(host("KVR"), host("LINK"));
  const Bytes before = file("KVR/KVRVTD.DIR");
  EXPECT_EQ(dir_to_dir("C:\\KVR\\", "C:\\LINK\\"), -1);
  EXPECT_EQ(streams.err, "Source and destination directories must be different!\n");
  EXPECT_EQ(file("KVR/KVRVTD.DIR"), before);
  EXPECT_EQ(kvrtest::files_in(host("KVR")), (std::vector<std::string>{"KVRVTD.DIR", "PROG"}));
}

// The free space is looked at once for a batch that it holds; one that it
// does not hold is looked at file by file, so that the copy stops at the
// first file that does not fit, with the files before it copied.
TEST_F(DirToDir, FreeSpaceForTheWholeBatchOrFileByFile) {
  struct Case {
    const char* what;
    long free_bytes;
    int copied;  // A (1 sector), then B (3 sectors)
    const char* err;
  };
  const Case cases[] = {
      {"room for both", 1024, 2, ""},
      {"room for A, not for B", 512, 1, "There is not enough disc space left.\nCannot create file: C:\\DEST0\\B.\n"},
      {"room for neither", 128, 0, "There is not enough disc space left.\nCannot create file: C:\\DEST0\\A.\n"},
  };
  Volume src(12);
  src.set_entry(0, Entry{"A", kvr::TYPE_DATA, 14, 1});
  src.set_entry(1, Entry{"B", kvr::TYPE_DATA, 15, 3});
  make_kvr_directory("SRC0", src, {{"A", bytes_of(1, 256)}, {"B", bytes_of(2, 768)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    std::filesystem::remove_all(host("DEST0"));
    kvr::drop_name_index();
    make_kvr_directory("DEST0", Volume(12));
    kvr::set_free_space(2, c.free_bytes);
    EXPECT_EQ(dir_to_dir("C:\\SRC0\\", "C:\\DEST0\\"), c.copied == 2 ? 0 : -1);
    EXPECT_EQ(streams.err, c.err);
    Bytes dir = file("DEST0/KVRVTD.DIR");
    const char* names[] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(kvrtest::file_exists(host(std::string("DEST0/") + names[i])), i < c.copied) << names[i];
      if (i < c.copied) {
        EXPECT_EQ(name_at(dir, i), names[i]);
      }
    }
    EXPECT_EQ(type_at(dir, c.copied), kvr::TYPE_END);
  }
}

TEST_F(DirToDir, FailuresOfASourceFile) {
  struct Case {
    const char* what;
    kvr::FileFault fault;
    const char* err;
    bool a_copied;  // A keeps its file and entry
  };
  // Reads before B's data: the destination's label and two of its directory,
  // the source's label and directory sector, the batch's name records, A's
  // data. Writes: the intent record, A's data, B's data, then the name records
  // of the batch. Commits: the intent record, then A and B together.
  const Case cases[] = {
      {"read fails", {kvr::FileCall::read, 8, kvr::FileFault::fail, 5, 0}, "Read from source file C:\\SRC\\B failed.\n",
       true},
      {"write fails", {kvr::FileCall::write, 3, kvr::FileFault::fail, 5, 0}, "Write to the destination KVR file failed.\n",
       true},
      {"commit fails", {kvr::FileCall::commit, 3, kvr::FileFault::fail, 5, 0}, "Write to the destination KVR file failed.\n",
       true},
      // No entry without its name record: neither file stays.
      {"name records not written", {kvr::FileCall::write, 4, kvr::FileFault::fail, 5, 0},
       "An error has occurred while writing C:\\DEST\\KVRVTD.DIR.\n", false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    const std::string number = std::to_string(run++);
    const std::string src_name = "SRC" + number, dest_name = "DEST" + number;
    Volume src(12);
    src.set_entry(0, Entry{"A", kvr::TYPE_DATA, 14, 1});
    src.set_entry(1, Entry{"B", kvr::TYPE_DATA, 15, 1});
    make_kvr_directory(src_name, src, {{"A", bytes_of(1, 256)}, {"B", bytes_of(2, 256)}});
    make_kvr_directory(dest_name, Volume(12));
    kvr::inject_file_fault(c.fault);
    EXPECT_EQ(dir_to_dir("C:\\" + src_name + "\\", "C:\\" + dest_name + "\\"), -1);
    kvr::clear_file_faults();
    std::string err = c.err;
    for (const char* place : {"SRC", "DEST"}) {
      const std::size_t at = err.find(std::string(place) + "\\");
      if (at != std::string::npos) err.insert(at + std::strlen(place), number);
    }
    EXPECT_EQ(streams.err, err);
    EXPECT_FALSE(kvrtest::file_exists(host(dest_name + "/B")));
    Bytes dir = file(dest_name + "/KVRVTD.DIR");
    if (c.a_copied) {
      EXPECT_EQ(file(dest_name + "/A"), bytes_of(1, 256));
      EXPECT_EQ(name_at(dir, 0), "A");
      EXPECT_EQ(type_at(dir, 1), kvr::TYPE_END);
    } else {
      EXPECT_FALSE(kvrtest::file_exists(host(dest_name + "/A")));
      EXPECT_EQ(type_at(dir, 0), kvr::TYPE_END);
    }
    EXPECT_TRUE(kvrtest::is_read_only(host(dest_name + "/KVRVTD.DIR")));
  }
}

}  // namespace
}  // namespace copytest
