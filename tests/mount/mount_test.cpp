// MOUNT as a user runs it: the built program mounting disc images and KVR
// directories made by hand on a real FUSE mount, read with the host's own
// calls and compared with the volume's bytes and with what GET writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mount_support.h"
#include "support/harness.h"
#include "support/td0_files.h"
#include "support/volume_builder.h"
#include "volume/records.h"

namespace {

using kvrtest::Entry;
using kvrtest::read_file;
using kvrtest::run_kvrutil;
using kvrtest::Volume;
using Bytes = std::vector<std::uint8_t>;

using kvrtest::mounted;
using kvrtest::wait_for;

// Byte i is (7i + 31 * seed) mod 256: seed 1 gives 31, 38, 45 and so on. The run repeats every 256
// bytes, and different small seeds start at different values, so the files of a volume can be told
// apart.
Bytes pattern(std::size_t size, int seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  return b;
}

// ASCII records (length word, text, pad byte) and the end word.
Bytes ascii_records(const std::vector<std::string>& lines, std::size_t padded_to) {
  Bytes b;
  for (const std::string& l : lines) {
    // The length word has its high byte first: 300 characters give 01 2C.
    b.push_back(static_cast<std::uint8_t>(l.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(l.size() & 0xFF));
    b.insert(b.end(), l.begin(), l.end());
    // The pad keeps the next length word on an even offset and isn't counted in the length: "odd"
    // is stored as 00 03, three letters and a blank.
    if (l.size() % 2 != 0) b.push_back(' ');
  }
  b.push_back(0xFF);
  b.push_back(0xFF);
  // resize would also cut, so padded_to must hold all records and the end word. The NOTES records
  // need 14 + 2 + 6 + 302 + 2 = 326 bytes of their 1024.
  b.resize(padded_to, 0xFF);
  return b;
}

// A TEXT file: 1024 header bytes, then lines ended by CR with a blank run.
Bytes text_stream(std::size_t padded_to) {
  Bytes b(1024, 0x20);
  // 0x10 starts a run of blanks and the byte after it is the count plus 32: 0x25 is 37, hence five
  // blanks before X. The whole body becomes 15 characters of text.
  const std::string body = "HI\r\x10\x25X\rLAST\r";
  b.insert(b.end(), body.begin(), body.end());
  b.resize(padded_to, 0);
  return b;
}


class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so machines without FUSE report these
    // tests as skipped instead of failed.
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "skipped: no /dev/fuse or fusermount3 on this machine";
    }
    point_ = dir_ / "m";
    kvrtest::make_directory(point_);
  }
  // Runs after a skip too, when point_ is still empty. The unmount has to happen here, before the
  // member dir_ is destroyed with the mount point inside it.
  void TearDown() override {
    // Every mount goes, also after a failed check.
    if (!point_.empty() && mounted(point_)) {
      // A plain unmount fails while something still holds the mount busy, such as a descriptor
      // left open by a failed check; the lazy -z then detaches it anyway.
      if (std::system(("fusermount3 -u " + point_ + " 2>/dev/null").c_str()) != 0) {
        (void)!std::system(("fusermount3 -uz " + point_).c_str());
      }
    }
  }

  // MOUNT A: /F started as a child process: its pid once the point is
  // mounted, else -1.
  pid_t start_foreground_mount() {
    kvrtest::ProgramCall call({"MOUNT", "A:", point_, "/F"}, env_);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
      ::execve(call.binary.c_str(), call.argv(), call.envp());
      ::_exit(127);
    }
    if (pid < 0) return -1;
    if (!wait_for([&] { return mounted(point_); })) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    return pid;
  }

  // A disc image in A: holding an ASCII, a TEXT and a BIN file, a purged
  // entry, and names the host cannot take as they stand.
  void make_disc() {
    Volume v(16, "KVR_A ");
    // Sectors are handed out in the order of the add calls: NOTES 18 to 21, STORY 22 to 26, PROG
    // 27 to 66, A/B 67, .HIDDEN 68 and 69, the last file 70. Later tests rely on PROG's place, so
    // a file added or resized before it shifts their numbers.
    int sector = 18;
    // Writes the entry and its sectors, and keeps the bytes in files_ for comparison. The data
    // must be a whole number of 256-byte sectors, since the division drops a remainder.
    auto add = [&](int index, const std::string& name, std::uint16_t type, const Bytes& data) {
      Entry e{name, type, static_cast<std::uint32_t>(sector), static_cast<std::uint32_t>(data.size() / 256)};
      v.set_entry(index, e);
      for (std::size_t s = 0; s < data.size() / 256; ++s) {
        v.set_sector(sector + static_cast<int>(s), Bytes(data.begin() + static_cast<long>(s * 256),
                                                         data.begin() + static_cast<long>((s + 1) * 256)));
      }
      files_[name] = data;
      sector += static_cast<int>(data.size() / 256);
    };
    add(0, "NOTES", kvr::TYPE_ASCII, ascii_records({"hello world", "", "odd", std::string(300, 'x')}, 1024));
    add(1, "STORY", kvr::TYPE_TEXT, text_stream(1280));
    add(2, "PROG", kvr::TYPE_BIN, pattern(256 * 40, 1));
    // Takes slot 3 without any data; no listing may show it.
    v.set_entry(3, Entry{"GONE", kvr::TYPE_PURGED, 100, 2});
    add(4, "A/B", kvr::TYPE_BIN, pattern(256, 2));
    add(5, ".HIDDEN", kvr::TYPE_BIN, pattern(512, 3));
    add(6, "CAF\xC9", kvr::TYPE_BIN, pattern(256, 4));
    v.resize_sectors(2464);
    image_ = dir_ / "disc.img";
    kvrtest::write_file(image_, v.bytes());
    // The program finds the image for A: through this variable. Tests that mount a KVR directory
    // leave env_ empty.
    env_ = {{"KVRUTIL_A", image_}};
  }

  // Returns when the started program exits; without /F the mount stays behind, served by a daemon.
  // The result therefore tells whether mounting worked, not how the mount ended.
  kvrtest::RunResult mount(const std::string& source, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"MOUNT", source, point_};
    args.insert(args.end(), more.begin(), more.end());
    return run_kvrutil(args, dir_.path(), env_);
  }

  // The file GET writes for a pattern (into a fresh directory).
  Bytes got(const std::string& source, const std::string& name, const std::string& file, const std::string& sw) {
    // GET takes DOS paths: the directory relative to C:, the working one.
    const std::string out = "get" + std::to_string(gets_++);
    kvrtest::make_directory(dir_ / out);
    std::vector<std::string> args = {"GET", source, name, out};
    if (!sw.empty()) args.push_back(sw);
    kvrtest::RunResult r = run_kvrutil(args, dir_.path(), env_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir_ / (out + "/" + file));
  }

  std::string at(const std::string& name) const { return point_ + "/" + name; }

  kvrtest::TempDir dir_;
  std::string point_;
  std::string image_;
  std::map<std::string, std::string> env_;
  // Keyed by the name in the volume, not the one the host shows: "A/B" here is "A%2FB" in the
  // mount.
  std::map<std::string, Bytes> files_;
  int gets_ = 0;
};

TEST_F(MountTest, DiscListsEveryLiveFileWithItsBytesAndTextViews) {
  make_disc();
  kvrtest::RunResult r = mount("a:");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(mounted(point_));

  // In byte order, '%' comes before the letters and '_' after the capitals. A slash, a leading dot
  // and the byte C9 appear as % and two hex digits, and the purged GONE is absent.
  const std::vector<std::string> expected = {"%2EHIDDEN", "A%2FB", "CAF%C9", "NOTES", "PROG", "STORY", "_text_files"};
  EXPECT_EQ(kvrtest::files_in(point_), expected);
  EXPECT_EQ(kvrtest::files_in(at("_text_files")), (std::vector<std::string>{"NOTES.txt", "STORY.txt"}));

  const std::map<std::string, std::string> shown = {
      {"NOTES", "NOTES"}, {"STORY", "STORY"}, {"PROG", "PROG"}, {"A/B", "A%2FB"}, {".HIDDEN", "%2EHIDDEN"},
      {"CAF\xC9", "CAF%C9"}};
  std::set<ino_t> inodes;
  for (const auto& [name, host] : shown) {
    EXPECT_EQ(read_file(at(host)), files_.at(name)) << host;
    struct stat st {};
    ASSERT_EQ(::stat(at(host).c_str(), &st), 0) << host;
    EXPECT_EQ(st.st_size, static_cast<off_t>(files_.at(name).size()));
    // The whole mode is compared: a regular file, readable by everyone and writable by no one.
    EXPECT_EQ(st.st_mode, S_IFREG | 0444);
    inodes.insert(st.st_ino);
  }
  EXPECT_EQ(inodes.size(), shown.size()) << "one inode per entry";
  EXPECT_EQ(read_file(at("PROG")), got("A:", "PROG", "PROGB", ""));

  // The text views are what GET /L writes, with their exact sizes.
  for (const auto& [name, file] : std::map<std::string, std::string>{{"NOTES", "NOTES.TXT"}, {"STORY", "STORY.TXT"}}) {
    const Bytes view = read_file(at("_text_files/" + name + ".txt"));
    EXPECT_EQ(view, got("A:", name, file, "/L")) << name;
    struct stat st {};
    ASSERT_EQ(::stat(at("_text_files/" + name + ".txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(view.size()));
  }
  const Bytes notes_view = read_file(at("_text_files/NOTES.txt"));
  const std::string notes(notes_view.begin(), notes_view.end());
  // 17 characters are 12 for "hello world", 1 for the empty record and 4 for "odd", line ends
  // included. The pad blank after "odd" must not show up.
  EXPECT_EQ(notes.substr(0, 17), "hello world\n\nodd\n");
  const Bytes story = read_file(at("_text_files/STORY.txt"));
  EXPECT_EQ(std::string(story.begin(), story.end()), "HI\n     X\nLAST\n");
}

// The same disc as a Teledisk image, named directly in place of a drive,
// shows the same files with the same bytes.
TEST_F(MountTest, ATelediskImageNamedDirectlyShowsTheSameFiles) {
  make_disc();
  kvrtest::write_file(dir_ / "disc.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(3, read_file(image_))));
  env_.clear();
  kvrtest::RunResult r = mount("disc.td0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(mounted(point_));
  EXPECT_EQ(kvrtest::files_in(point_), (std::vector<std::string>{"%2EHIDDEN", "A%2FB", "CAF%C9", "NOTES", "PROG",
                                                                 "STORY", "_text_files"}));
  for (const auto& [name, host] : std::map<std::string, std::string>{
           {"NOTES", "NOTES"}, {"PROG", "PROG"}, {"A/B", "A%2FB"}, {"CAF\xC9", "CAF%C9"}}) {
    EXPECT_EQ(read_file(at(host)), files_.at(name)) << host;
  }
}

TEST_F(MountTest, AttributesOfAnEntry) {
  make_disc();
  ASSERT_EQ(mount("A:").exit_code, 0);
  // Gives the value, or the error as text, so that one comparison covers both a present and a
  // missing attribute.
  auto attribute = [&](const std::string& file, const char* name) {
    char value[64] = {};
    const ssize_t n = ::getxattr(at(file).c_str(), name, value, sizeof value);
    return n < 0 ? std::string("error: ") + std::strerror(errno) : std::string(value, static_cast<std::size_t>(n));
  };
  EXPECT_EQ(attribute("PROG", "user.kvr.type"), "BIN");
  EXPECT_EQ(attribute("PROG", "user.kvr.type_code"), std::to_string(kvr::TYPE_BIN));
  // 18 plus the four sectors of NOTES and the five of STORY.
  EXPECT_EQ(attribute("PROG", "user.kvr.start"), "27");
  EXPECT_EQ(attribute("PROG", "user.kvr.sectors"), "40");
  EXPECT_EQ(attribute("PROG", "user.kvr.created"), "1989-03-05T14:07:09");
  EXPECT_EQ(attribute("_text_files/STORY.txt", "user.kvr.type"), "Text");
  EXPECT_EQ(attribute("PROG", "user.kvr.dos_name"), "error: No data available") << "a disc has no DOS names";

  char names[256];
  const ssize_t n = ::listxattr(at("NOTES").c_str(), names, sizeof names);
  ASSERT_GT(n, 0);
  // listxattr ends each name with a NUL. sizeof counts the literal's own closing NUL, which serves
  // as the end of the last name, so the two lengths agree.
  static constexpr char ALL[] = "user.kvr.type\0user.kvr.type_code\0user.kvr.start\0user.kvr.sectors\0user.kvr.created";
  EXPECT_EQ(std::string(names, static_cast<std::size_t>(n)), std::string(ALL, sizeof ALL));

  struct stat st {};
  ASSERT_EQ(::stat(at("PROG").c_str(), &st), 0);
  struct tm created {};
  // tm counts years from 1900 and months from 0, so 89 and 2 mean March 1989. The volume's time is
  // taken as local time, and -1 lets mktime work out daylight saving.
  created.tm_year = 89;
  created.tm_mon = 2;
  created.tm_mday = 5;
  created.tm_hour = 14;
  created.tm_min = 7;
  created.tm_sec = 9;
  created.tm_isdst = -1;
  EXPECT_EQ(st.st_mtime, std::mktime(&created));
}

// The mount's size and free space are LIST's: the disc's capacity (here the
// 1000 sectors a raw image shorter than its medium holds) and the sectors
// after its last live file, in 256-byte blocks.
TEST_F(MountTest, SizeAndFreeSpaceAreTheListings) {
  make_disc();
  Bytes image = read_file(image_);
  image.resize(1000 * 256);
  kvrtest::write_file(image_, image);
  ASSERT_EQ(mount("A:").exit_code, 0);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(point_.c_str(), &st), 0);
  EXPECT_EQ(st.f_frsize, 256u);
  EXPECT_EQ(st.f_blocks, 1000u);
  EXPECT_EQ(st.f_bfree, 1000u - 71);
  EXPECT_EQ(st.f_bavail, 1000u - 71);
  kvrtest::RunResult listed = run_kvrutil({"LIST", "A:", "/J"}, dir_.path(), env_);
  EXPECT_NE(listed.out.find("\"capacity\": 1000, \"free_sectors\": 929}"), std::string::npos) << listed.out;
}

// A 5.25-inch disc whose purged file lies past sector 1056 was laid out over
// its whole medium by another machine: the mount counts the medium's 1280
// sectors, as LIST does.
TEST_F(MountTest, ADiscLaidOutOverItsWholeMedium) {
  Volume v(14, "OTHER ");
  v.set_entry(0, Entry{"ONE", kvr::TYPE_BIN, 16, 10});
  v.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 1100, 100});
  v.resize_sectors(1280);
  image_ = dir_ / "whole.img";
  kvrtest::write_file(image_, v.bytes());
  env_ = {{"KVRUTIL_A", image_}};
  ASSERT_EQ(mount("A:").exit_code, 0);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(point_.c_str(), &st), 0);
  EXPECT_EQ(st.f_blocks, 1280u);
  EXPECT_EQ(st.f_bfree, 1280u - 26);
  kvrtest::RunResult listed = run_kvrutil({"LIST", "A:", "/J"}, dir_.path(), env_);
  EXPECT_NE(listed.out.find("\"capacity\": 1280, \"free_sectors\": 1254}"), std::string::npos) << listed.out;
}

TEST_F(MountTest, EveryChangeIsRefused) {
  make_disc();
  ASSERT_EQ(mount("A:").exit_code, 0);
  struct Change {
    const char* what;
    std::function<int()> call;
  };
  // Calls that could yield a descriptor close it, so an unexpected success fails the check without
  // keeping the mount busy.
  const std::vector<Change> changes = {
      {"open for writing", [&] { int fd = ::open(at("PROG").c_str(), O_WRONLY); if (fd >= 0) ::close(fd); return fd; }},
      {"create", [&] { int fd = ::open(at("NEW").c_str(), O_CREAT | O_WRONLY, 0644); if (fd >= 0) ::close(fd); return fd; }},
      {"unlink", [&] { return ::unlink(at("PROG").c_str()); }},
      {"mkdir", [&] { return ::mkdir(at("D").c_str(), 0755); }},
      {"rename", [&] { return ::rename(at("PROG").c_str(), at("P2").c_str()); }},
      {"truncate", [&] { return ::truncate(at("PROG").c_str(), 0); }},
      {"chmod", [&] { return ::chmod(at("PROG").c_str(), 0644); }},
      {"setxattr", [&] { return ::setxattr(at("PROG").c_str(), "user.kvr.type", "X", 1, 0); }},
      {"symlink", [&] { return ::symlink("PROG", at("L").c_str()); }},
  };
  for (const Change& c : changes) {
    // Cleared for each case, so an EROFS left by the previous one can't satisfy the check.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EROFS) << c.what << ": " << std::strerror(errno);
  }
  EXPECT_EQ(read_file(at("PROG")), files_.at("PROG"));
  EXPECT_EQ(read_file(image_).size(), 2464u * 256);
}

TEST_F(MountTest, KvrDirectoryShowsTheDosFilesWithinTheirEntries) {
  Volume v(12);
  v.set_entry(0, Entry{"LONGNAME12", kvr::TYPE_BIN, 14, 2});
  // LONGNAME12 has ten characters and doesn't fit a DOS name, so the name record says which DOS
  // file holds its data.
  v.set_name_record(0, "LONGNAME.1_0");
  v.set_entry(1, Entry{"SHORT", kvr::TYPE_BIN, 16, 4});
  v.set_entry(2, Entry{"STORY", kvr::TYPE_TEXT, 20, 5});
  const Bytes longer = pattern(700, 5);  // more than its two sectors
  const Bytes shorter = pattern(300, 6);  // less than its four
  // 20 bytes more than the entry's five sectors (1280), so the view has to read beyond the entry
  // to match GET.
  const Bytes story = text_stream(1300);
  kvrtest::write_kvr_directory(dir_ / "LIB", v, {{"LONGNAME.1_0", longer}, {"SHORT", shorter}, {"STORY", story}});
  ASSERT_EQ(mount("lib").exit_code, 0);

  EXPECT_EQ(kvrtest::files_in(point_), (std::vector<std::string>{"LONGNAME12", "SHORT", "STORY", "_text_files"}));
  // The entry's two sectors limit the file to 512 of its 700 bytes. SHORT is the reverse: its DOS
  // file ends at 300, well before the 1024 bytes of its four sectors.
  EXPECT_EQ(read_file(at("LONGNAME12")), Bytes(longer.begin(), longer.begin() + 512));
  EXPECT_EQ(read_file(at("SHORT")), shorter);
  char value[32] = {};
  ASSERT_GT(::getxattr(at("LONGNAME12").c_str(), "user.kvr.dos_name", value, sizeof value), 0);
  EXPECT_STREQ(value, "LONGNAME.1_0");
  // A TEXT file's view runs to the end of its DOS file, as GET /L's does.
  EXPECT_EQ(read_file(at("_text_files/STORY.txt")), got("LIB", "STORY", "STORY.TXT", "/L"));
}

// A listing too long for one reply is handed over in pieces, each going on
// after the last slot of the one before: every name exactly once, purged slots
// and all, in the root and in the text folder.
TEST_F(MountTest, AListingInManyPiecesHasEveryNameOnce) {
  constexpr int COUNT = 1500;  // several replies' worth
  // Eight entries fill a directory sector, so 1500 need 188, and one more is added: 189.
  const int dir_length = (COUNT + 7) / 8 + 1;
  Volume v(dir_length);
  std::map<std::string, Bytes> files;
  std::vector<std::string> root, texts;
  for (int i = 0; i < COUNT; ++i) {
    char name[9];  // a DOS name as it stands
    std::snprintf(name, sizeof name, "FILE%04d", i);
    // Purges slots 4, 17, 30 and so on up to 1499, so gaps fall throughout the listing and its
    // very last slot is one.
    if (i % 13 == 4) {
      v.set_entry(i, Entry{name, kvr::TYPE_PURGED, static_cast<std::uint32_t>(1000 + i), 1});
      continue;
    }
    const bool text = i % 3 == 0;
    v.set_entry(i, Entry{name, text ? kvr::TYPE_ASCII : kvr::TYPE_BIN, static_cast<std::uint32_t>(1000 + i), 1});
    files[name] = text ? ascii_records({name}, 256) : pattern(256, i);
    root.push_back(name);
    if (text) texts.push_back(std::string(name) + ".txt");
  }
  kvrtest::write_kvr_directory(dir_ / "LIB", v, files);
  ASSERT_EQ(mount("LIB").exit_code, 0);
  root.push_back("_text_files");
  std::sort(root.begin(), root.end());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(kvrtest::files_in(point_), root);
  EXPECT_EQ(kvrtest::files_in(at("_text_files")), texts);
  // The last live slot, as 1499 is purged.
  EXPECT_EQ(read_file(at("FILE1498")), files.at("FILE1498"));
}

// The kernel keeps what a listing told it; a change by another run reaches
// every name it kept: a file replaced under its name shows its new size and
// bytes, a renamed one is gone under its old name.
TEST_F(MountTest, AKvrDirectoryChangedWhileMountedShowsEveryKeptNameAnew) {
  Volume v(12);
  v.set_entry(0, Entry{"KEEP", kvr::TYPE_BIN, 14, 1});
  v.set_entry(1, Entry{"SHORT", kvr::TYPE_BIN, 16, 4});
  v.set_entry(2, Entry{"OLDNAME", kvr::TYPE_BIN, 20, 1});
  kvrtest::write_kvr_directory(dir_ / "LIB", v,
                               {{"KEEP", pattern(256, 1)}, {"SHORT", pattern(300, 2)}, {"OLDNAME", pattern(256, 3)}});
  ASSERT_EQ(mount("LIB").exit_code, 0);
  // The listing and the stat calls below give the kernel names and sizes to keep; without them the
  // later checks wouldn't test stale entries.
  ASSERT_EQ(kvrtest::files_in(point_), (std::vector<std::string>{"KEEP", "OLDNAME", "SHORT", "_text_files"}));
  struct stat st {};
  ASSERT_EQ(::stat(at("SHORT").c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 300);
  ASSERT_EQ(::stat(at("OLDNAME").c_str(), &st), 0);

  Volume changed(12);
  changed.set_entry(0, Entry{"KEEP", kvr::TYPE_BIN, 14, 1});
  // SHORT's entry is the same as before; only its DOS file grows, from 300 to 900 bytes, still
  // within four sectors. The new size must therefore come from the file, not from the directory
  // entry.
  changed.set_entry(1, Entry{"SHORT", kvr::TYPE_BIN, 16, 4});
  changed.set_entry(2, Entry{"NEWNAME", kvr::TYPE_BIN, 20, 1});
  const Bytes longer = pattern(900, 4);
  kvrtest::write_kvr_directory(dir_ / "LIB", changed,
                               {{"KEEP", pattern(256, 1)}, {"SHORT", longer}, {"NEWNAME", pattern(256, 3)}});

  // Polled because the kernel may answer from what it kept until it is told of the change.
  EXPECT_TRUE(wait_for([&] { return ::stat(at("SHORT").c_str(), &st) == 0 && st.st_size == 900; }));
  EXPECT_EQ(read_file(at("SHORT")), longer);
  EXPECT_TRUE(wait_for([&] { return ::stat(at("OLDNAME").c_str(), &st) == -1 && errno == ENOENT; }));
  EXPECT_EQ(read_file(at("NEWNAME")), pattern(256, 3));
  ASSERT_EQ(::stat(at("KEEP").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 256);
}

TEST_F(MountTest, ADiscChangedWhileMountedIsSeenAndAGoneFileIsNeverAnothersBytes) {
  make_disc();
  ASSERT_EQ(mount("A:").exit_code, 0);
  // Opened before the change and held across it, to check at the end what an old descriptor gets.
  const int fd = ::open(at("PROG").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t first[256];
  ASSERT_EQ(::pread(fd, first, sizeof first, 0), 256);

  // Another run puts NEWFILE in PROG's place, with bytes of its own.
  Bytes image = read_file(image_);
  // Slot 2 is PROG's: sector 2 of the image plus two entries of 32 bytes, byte 576. Only the
  // ten-byte, blank-padded name is replaced, so type, start and length carry over to NEWFILE.
  const std::size_t slot = 2 * 256 + 2 * 32;
  std::memcpy(&image[slot], "NEWFILE   ", 10);
  // Sectors 27 to 66, the 40 that PROG occupied.
  for (std::size_t i = 27 * 256; i < 67 * 256; ++i) image[i] = 0xA5;
  kvrtest::write_file(image_, image);

  // What asks the mount gets the change at once: a new open, a lookup of the
  // new name, a listing.
  errno = 0;
  EXPECT_EQ(::open(at("PROG").c_str(), O_RDONLY), -1) << "a new open of a gone entry";
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::access(at("NEWFILE").c_str(), F_OK), 0);
  const std::vector<std::string> names = kvrtest::files_in(point_);
  EXPECT_EQ(std::count(names.begin(), names.end(), "NEWFILE"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "PROG"), 0);
  // What the kernel keeps goes once the watcher has seen the change.
  EXPECT_TRUE(wait_for([&] {
    struct stat st {};
    return ::stat(at("PROG").c_str(), &st) == -1 && errno == ENOENT;
  }));
  std::uint8_t again[4096];
  errno = 0;
  // The range lies well inside PROG's former 10240 bytes, but those sectors now belong to NEWFILE,
  // so the read has to fail instead of returning A5 bytes.
  EXPECT_EQ(::pread(fd, again, sizeof again, 256), -1) << "the open file of a gone entry reads nothing";
  EXPECT_EQ(errno, ENOENT);
  ::close(fd);
  EXPECT_EQ(read_file(at("NEWFILE")), Bytes(40 * 256, 0xA5));
}

// An idle mount holds no lock: every writer runs at once (a held lock would
// make each say "in use", wait five seconds and fail; one held up in any
// other way would not end in many times the time a run takes), and the mount
// shows what it did.
TEST_F(MountTest, AnIdleMountLetsEveryWriterThrough) {
  make_disc();
  Volume v(12);
  v.set_entry(0, Entry{"KEEP", kvr::TYPE_BIN, 14, 1});
  v.set_entry(1, Entry{"OLD", kvr::TYPE_BIN, 15, 1});
  kvrtest::write_kvr_directory(dir_ / "LIB", v, {{"KEEP", pattern(256, 1)}, {"OLD", pattern(256, 2)}});
  kvrtest::write_file(dir_ / "new.bin", std::string(300, 'n'));
  const std::string lib_point = dir_ / "ml";
  kvrtest::make_directory(lib_point);
  struct Unmount {
    std::string point;
    ~Unmount() {
      if (mounted(point)) (void)!std::system(("fusermount3 -u " + point).c_str());
    }
  } unmount{lib_point};
  ASSERT_EQ(mount("A:").exit_code, 0);
  ASSERT_EQ(run_kvrutil({"MOUNT", "LIB", lib_point}, dir_.path(), env_).exit_code, 0);
  ASSERT_EQ(read_file(at("NOTES")), files_.at("NOTES"));
  ASSERT_EQ(read_file(lib_point + "/KEEP"), pattern(256, 1));
  const auto shows = [](const std::string& path, bool there) {
    return wait_for([&] { return (::access(path.c_str(), F_OK) == 0) == there; });
  };

  const struct {
    std::vector<std::string> args;
    std::string appears, goes;  // host paths in a mount
  } writes[] = {
      {{"PUT", "new.bin", "A:", "/B", "/NFRESH", "/Q"}, at("FRESH"), ""},
      {{"PURGE", "A:", "NOTES", "/Y", "/Q"}, "", at("NOTES")},
      {{"PACK", "A:", "/Q"}, at("FRESH"), ""},
      {{"RENAME", "A:", "PROG", "LATER", "/Q"}, at("LATER"), at("PROG")},
      {{"LABEL", "A:", "MINE", "/Q"}, at("LATER"), ""},
      {{"CI", "new.bin", "LIB", "/B", "/NADDED", "/Q"}, lib_point + "/ADDED", ""},
      {{"PUT", "new.bin", "LIB", "/B", "/NPUTIN", "/Q"}, lib_point + "/PUTIN", ""},
      {{"PURGE", "LIB", "OLD", "/Y", "/Q"}, "", lib_point + "/OLD"},
      {{"PACK", "LIB", "/Q"}, lib_point + "/KEEP", ""},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.args[0] + " " + w.args[2]);
    const auto started = std::chrono::steady_clock::now();
    kvrtest::RunResult r = run_kvrutil(w.args, dir_.path(), env_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    if (!w.appears.empty()) {
      EXPECT_TRUE(shows(w.appears, true));
    }
    if (!w.goes.empty()) {
      EXPECT_TRUE(shows(w.goes, false));
    }
  }
  const Bytes fresh = read_file(at("FRESH"));
  ASSERT_GE(fresh.size(), 300u);
  EXPECT_EQ(Bytes(fresh.begin(), fresh.begin() + 300), Bytes(300, 'n'));
  const Bytes added = read_file(lib_point + "/ADDED");
  ASSERT_GE(added.size(), 300u);
  EXPECT_EQ(Bytes(added.begin(), added.begin() + 300), Bytes(300, 'n'));
  EXPECT_EQ(read_file(lib_point + "/KEEP"), pattern(256, 1));
}

// A writer that rewrites a raw image in place (under its exclusive lock, as
// every run does) between two layouts: FIRST's bytes are 0x11 and SECOND's
// 0x22 in both, but their sectors trade places. A read under the mount's
// lock gets its entry's own bytes or fails; never the other file's.
TEST_F(MountTest, ARawImageRewrittenInPlaceNeverGivesAnotherFilesBytes) {
  auto layout = [](bool swapped) {
    Volume v(16, "SWAP  ");
    const int first = swapped ? 40 : 20;
    const int second = swapped ? 20 : 40;
    v.set_entry(0, Entry{"FIRST", kvr::TYPE_BIN, static_cast<std::uint32_t>(first), 8});
    v.set_entry(1, Entry{"SECOND", kvr::TYPE_BIN, static_cast<std::uint32_t>(second), 8});
    for (int s = 0; s < 8; ++s) {
      v.set_sector(first + s, Bytes(256, 0x11));
      v.set_sector(second + s, Bytes(256, 0x22));
    }
    v.resize_sectors(2464);
    return v.bytes();
  };
  image_ = dir_ / "swap.img";
  kvrtest::write_file(image_, layout(false));
  env_ = {{"KVRUTIL_A", image_}};
  ASSERT_EQ(mount("A:").exit_code, 0);
  ASSERT_EQ(read_file(at("FIRST")), Bytes(2048, 0x11));

  std::atomic<bool> stop{false};
  std::atomic<int> switches{0};
  std::thread writer([&] {
    const Bytes layouts[2] = {layout(false), layout(true)};
    bool swapped = false;
    while (!stop) {
      const int fd = ::open(image_.c_str(), O_RDWR);
      if (fd < 0) break;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        swapped = !swapped;
        const Bytes& b = layouts[swapped ? 1 : 0];
        if (::pwrite(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size())) ++switches;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int good = 0, wrong = 0;
  // Three seconds of reads at least, and on while the writer has had the
  // image too rarely (a busy machine runs it seldom).
  const auto start = std::chrono::steady_clock::now();
  const auto enough = [&] { return switches.load() > 10 && good > 0; };
  while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3) ||
         (!enough() && std::chrono::steady_clock::now() < start + std::chrono::seconds(60))) {
    const int fd = ::open(at("FIRST").c_str(), O_RDONLY);
    if (fd < 0) continue;
    std::uint8_t buffer[2048];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    if (got <= 0) continue;
    const bool own = std::all_of(buffer, buffer + got, [](std::uint8_t b) { return b == 0x11; });
    (own ? good : wrong) += 1;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(good, 0);
  EXPECT_GT(switches.load(), 10) << "the writer had the image only rarely";
}

// A mount whose program was killed leaves its point dead; MOUNT says so and
// how to clear it.
TEST_F(MountTest, ADeadMountIsToldWithItsRemedy) {
  make_disc();
  const pid_t pid = start_foreground_mount();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  kvrtest::RunResult r = mount("A:");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "A dead mount stands on " + point_ + " (its program has ended); fusermount3 -u " + point_ +
                       " clears it.\n");
  ASSERT_EQ(std::system(("fusermount3 -u " + point_).c_str()), 0);
  EXPECT_EQ(mount("A:").exit_code, 0);
}

TEST_F(MountTest, ManyReadersAtOnce) {
  make_disc();
  ASSERT_EQ(mount("A:").exit_code, 0);
  // The threads only count mismatches; the one check runs after all of them are joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Neighbouring threads start with different files and every thread alternates, so both
        // files and the text view are read at the same time.
        const std::string name = (t + round) % 2 == 0 ? "PROG" : "NOTES";
        if (read_file(at(name)) != files_.at(name)) ++wrong;
        if (read_file(at("_text_files/STORY.txt")).size() != 15) ++wrong;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MountTest, ForegroundRunEndsOnSigterm) {
  make_disc();
  const pid_t pid = start_foreground_mount();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(read_file(at("PROG")), files_.at("PROG"));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(mounted(point_));
}

TEST_F(MountTest, UnmountEndsTheDaemon) {
  make_disc();
  ASSERT_EQ(mount("A:").exit_code, 0);
  ASSERT_EQ(std::system(("fusermount3 -u " + point_).c_str()), 0);
  // Checked without polling: the point must be free as soon as fusermount3 returns.
  EXPECT_FALSE(mounted(point_));
  // The point can take the mount again at once.
  ASSERT_EQ(mount("A:").exit_code, 0);
  EXPECT_EQ(read_file(at("NOTES")), files_.at("NOTES"));
}

// Refusals come before anything is mounted; they need no FUSE.
TEST(MountRefusals, MountPointsAndSourcesThatCannotBeUsed) {
  kvrtest::TempDir dir;
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_BIN, 14, 1});
  kvrtest::write_kvr_directory(dir / "LIB", v, {{"PROG", pattern(256, 1)}});
  kvrtest::write_file(dir / "plain", "x");
  kvrtest::make_directory(dir / "full");
  kvrtest::write_file(dir / "full/f", "x");
  kvrtest::make_directory(dir / "empty");
  kvrtest::make_directory(dir / "NOKVR");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"MOUNT", "LIB", "missing"}, "The mount point missing does not exist.\n"},
      {{"MOUNT", "LIB", "plain"}, "The mount point plain is not a directory.\n"},
      {{"MOUNT", "LIB", "full"}, "The mount point full is not empty.\n"},
      {{"MOUNT", "NOKVR", "empty"}, "Cannot open file NOKVR\\KVRVTD.DIR.\n"},
      {{"MOUNT", "A:", "empty"}, "No disc in drive!\n"},
      {{"MOUNT", "LIB"}, "Missing parameter!\n"},
  };
  for (const Case& c : cases) {
    kvrtest::RunResult r = run_kvrutil(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, std::string(c.message).size()), c.message) << c.args.back();
    EXPECT_FALSE(mounted(dir / "empty"));
  }
}

}  // namespace
