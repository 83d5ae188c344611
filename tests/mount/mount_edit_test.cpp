// MOUNT /E as a user runs it: files copied, written, renamed and removed with
// the host's own tools on a real FUSE mount of a disc image and of a KVR
// directory, and what LIST and GET then find in the place.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mount_support.h"
#include "support/harness.h"
#include "support/volume_builder.h"
#include "volume/records.h"

namespace {

using kvrtest::Entry;
using kvrtest::mounted;
using kvrtest::read_file;
using kvrtest::run_kvrutil;
using kvrtest::Volume;
using kvrtest::wait_for;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, int seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13 + static_cast<std::size_t>(seed) * 7) & 0xFF);
  return b;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes padded(Bytes b, std::uint8_t fill) {
  b.resize((b.size() + 255) / 256 * 256, fill);
  return b;
}

// A file as LIST /J shows it.
struct Listed {
  std::string type;
  long sectors = -1;
  std::string created;
};

enum class PlaceKind { disc, directory };

class MountEditTest : public ::testing::TestWithParam<PlaceKind> {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "skipped: no /dev/fuse or fusermount3 on this machine";
    }
    point_ = dir_ / "m";
    kvrtest::make_directory(point_);
  }
  void TearDown() override {
    for (const std::string& p : points_) {
      if (mounted(p) && std::system(("fusermount3 -u " + p + " 2>/dev/null").c_str()) != 0) {
        (void)!std::system(("fusermount3 -uz " + p).c_str());
      }
    }
  }

  bool disc() const { return GetParam() == PlaceKind::disc; }

  // The place of the test: an empty disc in A: (sectors long, a directory of
  // dir_sectors) or an empty KVR directory LIB.
  std::string make_place(int sectors = 2464, int dir_sectors = 16) {
    if (disc()) {
      Volume v(dir_sectors, "EDIT  ");
      v.resize_sectors(sectors);
      image_ = dir_ / "disc.img";
      kvrtest::write_file(image_, v.bytes());
      env_ = {{"KVRUTIL_A", image_}};
      source_ = "A:";
    } else {
      Volume v(dir_sectors);
      kvrtest::write_kvr_directory(dir_ / "LIB", v, {});
      source_ = "LIB";
    }
    return source_;
  }

  // MOUNT source point /E: true once it stands.
  bool mount_edit(const std::string& point) {
    kvrtest::RunResult r = run_kvrutil({"MOUNT", source_, point, "/E"}, dir_.path(), env_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    points_.push_back(point);
    return r.exit_code == 0 && mounted(point);
  }
  bool unmount(const std::string& point) { return std::system(("fusermount3 -u " + point).c_str()) == 0; }

  kvrtest::RunResult run(const std::vector<std::string>& args) { return run_kvrutil(args, dir_.path(), env_); }

  // The live files of the place by name.
  std::map<std::string, Listed> listing() {
    kvrtest::RunResult r = run({"LIST", source_, "/J"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, Listed> files;
    static const std::regex line(
        R"re("name": "([^"]*)", "type": "([^"]*)".*"sectors": (\d+),.*"created": "([^"]*)".*"purged": (true|false))re");
    std::istringstream lines(r.out);
    std::string l;
    while (std::getline(lines, l)) {
      std::smatch m;
      if (!std::regex_search(l, m, line) || m[5] == "true") continue;
      files[m[1]] = Listed{m[2], std::stol(m[3]), m[4]};
    }
    return files;
  }

  // The file GET writes of a KVR file (with sw, e.g. "/L").
  Bytes got(const std::string& name, const std::string& file, const std::string& sw = "") {
    const std::string out = "get" + std::to_string(gets_++);
    kvrtest::make_directory(dir_ / out);
    std::vector<std::string> args = {"GET", source_, name, out};
    if (!sw.empty()) args.push_back(sw);
    kvrtest::RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir_ / (out + "/" + file));
  }

  // A host file put into the place by PUT with the switches.
  void put(const std::string& name, const Bytes& data, const std::vector<std::string>& switches) {
    const std::string file = "put" + std::to_string(puts_++) + ".bin";
    kvrtest::write_file(dir_ / file, data);
    std::vector<std::string> args = {"PUT", file, source_};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("/N" + name);
    args.push_back("/Q");
    kvrtest::RunResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // What a KVR file put from the bytes reads as: its last sector padded.
  static Bytes as_stored(const Bytes& data) { return padded(data, 0xFF); }

  std::string at(const std::string& name) const { return point_ + "/" + name; }

  kvrtest::TempDir dir_;
  std::string point_;
  std::vector<std::string> points_;
  std::string image_;
  std::string source_;
  std::map<std::string, std::string> env_;
  int gets_ = 0, puts_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Places, MountEditTest, ::testing::Values(PlaceKind::disc, PlaceKind::directory),
                         [](const auto& param_info) { return param_info.param == PlaceKind::disc ? "Disc" : "Directory"; });

int shell(const std::string& command) { return std::system(command.c_str()); }

TEST_P(MountEditTest, CopiedFilesBecomeKvrFilesOfTheirBytes) {
  make_place();
  ASSERT_TRUE(mount_edit(point_));
  const Bytes data = pattern(700, 1);
  kvrtest::write_file(dir_ / "data.bin", data);
  kvrtest::write_file(dir_ / "empty", Bytes{});
  ASSERT_EQ(shell("cp " + dir_ / "data.bin" + " " + at("DATA")), 0);
  ASSERT_EQ(shell("cp " + dir_ / "empty" + " " + at("EMPTY")), 0);

  std::map<std::string, Listed> files = listing();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["DATA"].type, "BIN") << "the default type";
  EXPECT_EQ(files["DATA"].sectors, 3);
  EXPECT_EQ(files["EMPTY"].sectors, 0);
  EXPECT_EQ(got("DATA", "DATAB"), as_stored(data));
  EXPECT_TRUE(wait_for([&] { return read_file(at("DATA")) == as_stored(data); }));

  // A file copied over one of another type replaces its bytes and keeps the type.
  ASSERT_EQ(::setxattr(at("DATA").c_str(), "user.kvr.type", "PROG", 4, 0), 0);
  const Bytes other = pattern(300, 2);
  kvrtest::write_file(dir_ / "other.bin", other);
  ASSERT_EQ(shell("cp " + dir_ / "other.bin" + " " + at("DATA")), 0);
  files = listing();
  EXPECT_EQ(files["DATA"].type, "PROG");
  EXPECT_EQ(files["DATA"].sectors, 2);
  EXPECT_TRUE(wait_for([&] { return read_file(at("DATA")) == as_stored(other); }));

  // Created times follow the mtime set.
  ASSERT_EQ(shell("touch -d '1991-02-03 04:05:06' " + at("DATA")), 0);
  EXPECT_EQ(listing()["DATA"].created, "1991-02-03T04:05:06");
}

TEST_P(MountEditTest, CopiesBetweenTwoMountsKeepTypesAndDates) {
  make_place();
  put("PROGRAM", pattern(512, 3), {"/P"});
  put("NOTES", text_bytes("one\r\ntwo\r\n"), {"/T"});
  ASSERT_EQ(run({"RENAME", source_, "NOTES", "LETTER", "/Q"}).exit_code, 0);
  std::map<std::string, Listed> before = listing();
  ASSERT_EQ(before.size(), 2u);
  // Dates of their own, which a copy must carry over.
  ASSERT_TRUE(mount_edit(point_));
  ASSERT_EQ(shell("touch -d '1988-07-08 09:10:11' " + at("PROGRAM")), 0);
  before = listing();
  ASSERT_EQ(before["PROGRAM"].created, "1988-07-08T09:10:11");

  // The other place: a disc for a directory, a directory for a disc.
  const std::string other_point = dir_ / "m2";
  kvrtest::make_directory(other_point);
  std::string other_source;
  std::map<std::string, std::string> other_env = env_;
  if (disc()) {
    kvrtest::write_kvr_directory(dir_ / "OTHER", Volume(12), {});
    other_source = "OTHER";
  } else {
    Volume v(16, "OTHER ");
    v.resize_sectors(2464);
    kvrtest::write_file(dir_ / "other.img", v.bytes());
    other_env["KVRUTIL_A"] = dir_ / "other.img";
    other_source = "A:";
  }
  ASSERT_EQ(run_kvrutil({"MOUNT", other_source, other_point, "/E"}, dir_.path(), other_env).exit_code, 0);
  points_.push_back(other_point);
  ASSERT_EQ(shell("cp -a " + at("PROGRAM") + " " + at("LETTER") + " " + other_point + "/"), 0);

  kvrtest::RunResult r = run_kvrutil({"LIST", other_source, "/J"}, dir_.path(), other_env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& [name, file] : before) {
    const std::regex row("\"name\": \"" + name + "\", \"type\": \"" + file.type + "\".*\"created\": \"" + file.created +
                         "\"");
    EXPECT_TRUE(std::regex_search(r.out, row)) << name << " " << file.type << " " << file.created << "\n" << r.out;
  }
}

TEST_P(MountEditTest, RsyncIntoAMountLeavesOnlyItsFiles) {
  if (shell("command -v rsync >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: no rsync";
  make_place();
  ASSERT_TRUE(mount_edit(point_));
  kvrtest::make_directory(dir_ / "src");
  for (int i = 0; i < 3; ++i) kvrtest::write_file(dir_ / ("src/F" + std::to_string(i)), pattern(200 + 300 * i, i));
  ASSERT_EQ(shell("touch -d '2001-02-03 04:05:06' " + dir_ / "src/F1"), 0);
  ASSERT_EQ(shell("rsync -a " + dir_ / "src/" + " " + point_ + "/"), 0);
  const std::map<std::string, Listed> files = listing();
  ASSERT_EQ(files.size(), 3u) << "its temporaries never reach the place";
  EXPECT_EQ(files.at("F1").created, "2001-02-03T04:05:06");
  for (int i = 0; i < 3; ++i) {
    const std::string name = "F" + std::to_string(i);
    EXPECT_EQ(got(name, name + "B"), as_stored(pattern(200 + 300 * i, i))) << name;
  }
  EXPECT_EQ(kvrtest::files_in(point_), (std::vector<std::string>{"F0", "F1", "F2", "_text_files"}));
}

// A text written into the text folder is put as PUT /T puts it: every kind of
// line end, empty lines kept; a TEXT file stays TEXT, with its header.
TEST_P(MountEditTest, TextsWrittenAreWhatPutTMakesAndReadBackAsGetLShowsThem) {
  make_place();
  const std::string source = "first\r\n\r\nsecond\rthird\n\nlast";
  put("PUTNOTE", text_bytes(source), {"/T"});
  Bytes story(1024, 'H');
  const std::string body = "OLD\rTEXT\r";
  story.insert(story.end(), body.begin(), body.end());
  story.resize(1280, 0);
  put("STORY", story, {"/TEXT"});
  ASSERT_TRUE(mount_edit(point_));

  kvrtest::write_file(at("_text_files/NOTE.txt"), text_bytes(source));
  kvrtest::write_file(at("_text_files/STORY.txt"), text_bytes("new\n\nlines"));
  std::map<std::string, Listed> files = listing();
  EXPECT_EQ(files["NOTE"].type, "ASCII");
  EXPECT_EQ(files["STORY"].type, "Text") << "a TEXT file stays TEXT";
  // Byte for byte what PUT /T made of the same text.
  EXPECT_EQ(read_file(at("NOTE")), read_file(at("PUTNOTE")));
  const Bytes note_view = read_file(at("_text_files/NOTE.txt"));
  EXPECT_EQ(std::string(note_view.begin(), note_view.end()), "first\n\nsecond\nthird\n\nlast\n");
  EXPECT_EQ(got("NOTE", "NOTE.TXT", "/L"), note_view);
  const Bytes story_view = read_file(at("_text_files/STORY.txt"));
  EXPECT_EQ(std::string(story_view.begin(), story_view.end()), "new\n\nlines\n");
  EXPECT_EQ(got("STORY", "STORY.TXT", "/L"), story_view);
  const Bytes stored = read_file(at("STORY"));
  ASSERT_GE(stored.size(), 1024u);
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 1024), Bytes(1024, 'H')) << "the header stays";

  // A BIN file written as text becomes ASCII.
  put("WASBIN", pattern(256, 4), {"/B"});
  kvrtest::write_file(at("_text_files/WASBIN.txt"), text_bytes("now text\n"));
  EXPECT_EQ(listing()["WASBIN"].type, "ASCII");
}

TEST_P(MountEditTest, EditorSavesSedRmMvAndTruncate) {
  make_place();
  put("PROGRAM", text_bytes("10 PRINT a\r\n"), {"/P"});
  put("NOTES", text_bytes("apple\r\npear\r\n"), {"/T"});
  put("KEEP", pattern(256, 5), {"/B"});
  put("GONE", pattern(256, 6), {"/B"});
  ASSERT_TRUE(mount_edit(point_));

  // An editor writes a temporary beside the file and renames it over it.
  kvrtest::write_file(at(".PROGRAM.swp"), text_bytes("20 PRINT b\r\n"));
  ASSERT_EQ(::rename(at(".PROGRAM.swp").c_str(), at("PROGRAM").c_str()), 0);
  // sed -i does the same with a temporary of an ordinary name.
  ASSERT_EQ(shell("sed -i s/PRINT/LIST/ " + at("PROGRAM")), 0);
  ASSERT_EQ(shell("sed -i s/pear/plum/ " + at("_text_files/NOTES.txt")), 0);
  std::map<std::string, Listed> files = listing();
  EXPECT_EQ(files["PROGRAM"].type, "PROG") << "a saved file keeps its type";
  const Bytes program = got("PROGRAM", "PROGRAMP");
  ASSERT_GE(program.size(), 11u);
  EXPECT_EQ(std::string(program.begin(), program.begin() + 11), "20 LIST b\r\n");
  EXPECT_EQ(got("NOTES", "NOTES.TXT", "/L"), text_bytes("apple\nplum\n"));
  EXPECT_EQ(files.count(".PROGRAM.swp"), 0u);

  ASSERT_EQ(::rename(at("KEEP").c_str(), at("MOVED").c_str()), 0);
  ASSERT_EQ(::rename(at("MOVED").c_str(), at("GONE").c_str()), 0) << "onto a file: it is replaced";
  ASSERT_EQ(::truncate(at("NOTES").c_str(), 0), 0);
  files = listing();
  EXPECT_EQ(files.count("KEEP") + files.count("MOVED"), 0u);
  EXPECT_EQ(got("GONE", "GONEB"), pattern(256, 5));
  EXPECT_EQ(files["NOTES"].sectors, 0);
  EXPECT_EQ(files.size(), 3u);

  ASSERT_EQ(::unlink(at("GONE").c_str()), 0);
  ASSERT_EQ(::unlink(at("_text_files/NOTES.txt").c_str()), 0) << "the text view is the same file";
  files = listing();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("PROGRAM"), 1u);
  if (!disc()) {
    EXPECT_FALSE(kvrtest::file_exists(dir_ / "LIB/GONE")) << "the DOS file goes with the entry";
    EXPECT_FALSE(kvrtest::file_exists(dir_ / "LIB/NOTES"));
  }
}

TEST_P(MountEditTest, NamesAndChangesAMountCannotTake) {
  make_place();
  put("FILE", pattern(256, 7), {"/B"});
  ASSERT_TRUE(mount_edit(point_));
  const auto made = [&](const std::string& name) {
    const int fd = ::open(at(name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : errno;
  };
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  const std::vector<Case> cases = {
      {"eleven bytes", [&] { return made("ELEVENBYTES"); }, ENAMETOOLONG},
      {"a hyphen", [&] { return made("A-B"); }, EINVAL},
      {"a blank", [&] { return made("A B"); }, EINVAL},
      {"a text not named .txt", [&] { return made("_text_files/FILE"); }, 0},
      {"mkdir", [&] { return ::mkdir(at("D").c_str(), 0755) == 0 ? 0 : errno; }, EPERM},
      {"symlink", [&] { return ::symlink("FILE", at("L").c_str()) == 0 ? 0 : errno; }, EPERM},
      {"link", [&] { return ::link(at("FILE").c_str(), at("L").c_str()) == 0 ? 0 : errno; }, EPERM},
      {"fifo", [&] { return ::mkfifo(at("P").c_str(), 0644) == 0 ? 0 : errno; }, EPERM},
      {"mv to a bad name", [&] { return ::rename(at("FILE").c_str(), at("BAD-NAME").c_str()) == 0 ? 0 : errno; }, EINVAL},
      {"a bad type", [&] { return ::setxattr(at("FILE").c_str(), "user.kvr.type", "NOPE", 4, 0) == 0 ? 0 : errno; },
       EINVAL},
      {"a type code with a NUL within",
       [&] { return ::setxattr(at("FILE").c_str(), "user.kvr.type_code", "193\0x", 5, 0) == 0 ? 0 : errno; }, EINVAL},
      {"a created day its month has not",
       [&] {
         return ::setxattr(at("FILE").c_str(), "user.kvr.created", "1989-02-30T10:00:00", 19, 0) == 0 ? 0 : errno;
       },
       EINVAL},
      {"a type of 64 KiB",
       [&] {
         const std::string huge(65536, '7');
         return ::setxattr(at("FILE").c_str(), "user.kvr.type", huge.data(), huge.size(), 0) == 0 ? 0 : errno;
       },
       EINVAL},
      {"chmod", [&] { return ::chmod(at("FILE").c_str(), 0600) == 0 ? 0 : errno; }, 0},
      {"chown", [&] { return ::chown(at("FILE").c_str(), ::getuid(), ::getgid()) == 0 ? 0 : errno; }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.error) << c.what << ": " << std::strerror(c.call());
  struct stat st {};
  ASSERT_EQ(::stat(at("FILE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644u) << "chmod changes nothing";
  const std::map<std::string, Listed> files = listing();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("FILE").type, "BIN");

  // A second writer of one file is refused while the first writes.
  const int first = ::open(at("FILE").c_str(), O_WRONLY);
  ASSERT_GE(first, 0);
  errno = 0;
  EXPECT_EQ(::open(at("FILE").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EBUSY);
  const int reader = ::open(at("FILE").c_str(), O_RDONLY);
  EXPECT_GE(reader, 0) << "a reader is welcome";
  if (reader >= 0) ::close(reader);
  ::close(first);

  // A dot name lives in the mount alone, and goes with it.
  kvrtest::write_file(at(".hidden"), text_bytes("mine"));
  EXPECT_EQ(read_file(at(".hidden")), text_bytes("mine"));
  EXPECT_EQ(listing().size(), 1u);
  ASSERT_TRUE(unmount(point_));
  ASSERT_TRUE(mount_edit(point_));
  EXPECT_FALSE(kvrtest::file_exists(at(".hidden")));
  EXPECT_EQ(kvrtest::files_in(point_), (std::vector<std::string>{"FILE", "_text_files"}));
}

// A full place refuses the write that passes its room, and the file does not
// come to be; a directory with no free entry refuses a new name.
TEST_P(MountEditTest, AFullPlaceRefusesWhatPassesItsRoom) {
  if (disc()) {
    make_place(40);  // 22 sectors after the directory
  } else {
    make_place();
  }
  ASSERT_TRUE(mount_edit(point_));
  struct statvfs st {};
  ASSERT_EQ(::statvfs(point_.c_str(), &st), 0);
  EXPECT_EQ(st.f_frsize, 256u);
  EXPECT_GT(st.f_blocks, 0u);
  if (disc()) {
    EXPECT_EQ(st.f_blocks, 40u);
    EXPECT_EQ(st.f_bfree, 22u);
    kvrtest::write_file(at("FIRST"), pattern(10 * 256, 1));
    kvrtest::write_file(at("LAST"), pattern(10 * 256, 3));
    // Purged, LAST keeps its sectors until PACK: LIST counts them free, but
    // a new file goes after them, where two sectors are left.
    ASSERT_EQ(::unlink(at("LAST").c_str()), 0);
    ASSERT_EQ(::statvfs(point_.c_str(), &st), 0);
    EXPECT_EQ(st.f_bfree, 12u);
    const int fd = ::open(at("SECOND").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const Bytes more = pattern(3 * 256, 2);
    errno = 0;
    EXPECT_EQ(::write(fd, more.data(), more.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    const std::map<std::string, Listed> files = listing();
    EXPECT_EQ(files.size(), 1u) << "nothing of the refused file";
    kvrtest::write_file(at("FITS"), pattern(2 * 256, 4));
    EXPECT_EQ(got("FITS", "FITSB"), pattern(2 * 256, 4));
  }
  // A directory of two sectors holds sixteen entries.
  Volume small(2, "SMALL ");
  for (int i = 0; i < 16; ++i) small.set_entry(i, Entry{"F" + std::to_string(i), 0xE971, static_cast<std::uint32_t>(6 + i), 1});
  ASSERT_TRUE(unmount(point_));
  if (disc()) {
    small.resize_sectors(2464);
    kvrtest::write_file(image_, small.bytes());
  } else {
    std::map<std::string, Bytes> files;
    for (int i = 0; i < 16; ++i) files["F" + std::to_string(i)] = pattern(256, i);
    kvrtest::write_kvr_directory(dir_ / "LIB", small, files);
  }
  ASSERT_TRUE(mount_edit(point_));
  errno = 0;
  EXPECT_EQ(::open(at("MORE").c_str(), O_CREAT | O_WRONLY, 0644), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A disc replaces a file in its slot; a KVR directory writes the new one
  // beside in a slot of its own, as PUT /R does, and has none.
  const int fd = ::open(at("F3").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const Bytes nine = pattern(256, 9);
  ASSERT_EQ(::write(fd, nine.data(), nine.size()), 256);
  errno = 0;
  const int closed = ::close(fd);
  if (disc()) {
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(got("F3", "F3B"), nine);
  } else {
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(got("F3", "F3B"), pattern(256, 3)) << "the old file stays";
  }
}

// Sizes past the room, by path, by handle and by a write far out: each is
// refused at once (no terabyte is read through), and the file stays.
TEST_P(MountEditTest, SizesPastTheRoomAreRefusedAtOnce) {
  make_place();
  put("FILE", pattern(256, 1), {"/B"});
  ASSERT_TRUE(mount_edit(point_));
  constexpr off_t TERABYTE = off_t{1} << 40;
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  const std::vector<Case> cases = {
      {"truncate by path", [&] { return ::truncate(at("FILE").c_str(), TERABYTE) == 0 ? 0 : errno; }},
      {"ftruncate", [&] {
         const int fd = ::open(at("FILE").c_str(), O_WRONLY);
         const int error = ::ftruncate(fd, TERABYTE) == 0 ? 0 : errno;
         ::close(fd);
         return error;
       }},
      {"a write at 5 GiB", [&] {
         const int fd = ::open(at("FILE").c_str(), O_WRONLY);
         const int error = ::pwrite(fd, "x", 1, off_t{5} << 30) == 1 ? 0 : errno;
         ::close(fd);
         return error;
       }},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), ENOSPC) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(read_file(at("FILE")), pattern(256, 1)) << c.what;
  }
  ASSERT_TRUE(unmount(point_));
  EXPECT_EQ(got("FILE", "FILEB"), pattern(256, 1));
}

// The directory file or the image cut short by another program while it is
// mounted: a file written then cannot be committed, its close says so, and
// the cut file is left as it is.
TEST_P(MountEditTest, APlaceCutShortWhileMountedIsNotWritten) {
  make_place();
  put("FILE", pattern(256, 1), {"/B"});
  ASSERT_TRUE(mount_edit(point_));
  const std::string cut = disc() ? image_ : dir_ / "LIB/KVRVTD.DIR";
  ASSERT_EQ(::truncate(cut.c_str(), 300), 0);
  const Bytes left = read_file(cut);
  const int fd = ::open(at("NEW").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd >= 0) {
    const Bytes data = pattern(512, 2);
    (void)!::write(fd, data.data(), data.size());
    EXPECT_NE(::close(fd), 0) << "a commit that could not be made";
  }
  EXPECT_EQ(read_file(cut), left) << "nothing written into the cut file";
  if (!disc()) {
    EXPECT_FALSE(kvrtest::file_exists(dir_ / "LIB/NEW"));
  }
}

// An editor's temporary renamed over a file whose new bytes the place cannot
// take: the rename fails, the file is its old self through the mount too, and
// the temporary stays with the bytes the user wrote.
TEST_P(MountEditTest, ARenameOverAFileThatCannotBeCommittedKeepsBothNames) {
  const Bytes old_bytes = pattern(256, 3);
  const Bytes new_bytes = pattern(8 * 256, 8);
  if (disc()) {
    make_place(40);  // 22 sectors after the directory
    put("F3", old_bytes, {"/B"});
  } else {
    // A directory of two sectors holds sixteen entries: no slot for the new file.
    Volume small(2, "SMALL ");
    std::map<std::string, Bytes> files;
    for (int i = 0; i < 16; ++i) {
      small.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, static_cast<std::uint32_t>(6 + i), 1});
      files["F" + std::to_string(i)] = pattern(256, i);
    }
    kvrtest::write_kvr_directory(dir_ / "LIB", small, files);
    source_ = "LIB";
  }
  ASSERT_TRUE(mount_edit(point_));
  kvrtest::write_file(at(".F3.tmp"), new_bytes);
  // Another run takes the room the temporary would need.
  if (disc()) put("BIG", pattern(14 * 256, 1), {"/B"});
  errno = 0;
  EXPECT_EQ(::rename(at(".F3.tmp").c_str(), at("F3").c_str()), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(read_file(at("F3")), old_bytes) << "the file the rename could not replace";
  EXPECT_EQ(read_file(at(".F3.tmp")), new_bytes) << "the temporary keeps what was written";
  ASSERT_TRUE(unmount(point_));
  EXPECT_EQ(got("F3", "F3B"), old_bytes);
}

// A file open to write, renamed over another while another run reads the
// place: the rename cannot be made, and what the writer then writes is the
// file of its own name, never the other's.
TEST_P(MountEditTest, AWriterOfAFileWhoseRenameFailedWritesOnUnderItsOwnName) {
  make_place();
  put("FILE", pattern(512, 1), {"/B"});
  put("OTHER", pattern(256, 2), {"/B"});
  ASSERT_TRUE(mount_edit(point_));
  const int fd = ::open(at("FILE").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Another run reads the place: its shared lock keeps every writer out.
  const int held = ::open(disc() ? image_.c_str() : (dir_ / "LIB").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  errno = 0;
  EXPECT_EQ(::rename(at("FILE").c_str(), at("OTHER").c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
  ::close(held);
  ASSERT_EQ(::pwrite(fd, "new", 3, 0), 3);
  EXPECT_EQ(::close(fd), 0);
  Bytes expected = pattern(512, 1);
  std::memcpy(expected.data(), "new", 3);
  ASSERT_TRUE(unmount(point_));
  EXPECT_EQ(got("OTHER", "OTHERB"), pattern(256, 2));
  EXPECT_EQ(got("FILE", "FILEB"), expected);
}

// rm of a file that is open: it goes, whoever holds it. rm of a file being
// written while another run reads the place: the purge cannot be made, so the
// file stays, and its writer's bytes are committed at its close.
TEST_P(MountEditTest, RemovalsOfFilesThatAreOpen) {
  make_place();
  put("FILE", pattern(256, 1), {"/B"});
  put("READ", pattern(256, 3), {"/B"});
  put("WRITTEN", pattern(256, 4), {"/B"});
  ASSERT_TRUE(mount_edit(point_));
  for (const char* name : {"READ", "WRITTEN"}) {
    const int open_one = ::open(at(name).c_str(), std::string(name) == "READ" ? O_RDONLY : O_WRONLY);
    ASSERT_GE(open_one, 0);
    EXPECT_EQ(::unlink(at(name).c_str()), 0) << name << ": " << std::strerror(errno);
    ::close(open_one);
    EXPECT_EQ(listing().count(name), 0u) << name;
  }
  const int fd = ::open(at("FILE").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const Bytes new_bytes = pattern(512, 2);
  ASSERT_EQ(::write(fd, new_bytes.data(), new_bytes.size()), 512);
  // Another run reads the place: its shared lock keeps every writer out.
  const int held = ::open(disc() ? image_.c_str() : (dir_ / "LIB").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  errno = 0;
  EXPECT_EQ(::unlink(at("FILE").c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
  ::close(held);
  EXPECT_EQ(::close(fd), 0) << "the bytes written are committed";
  EXPECT_EQ(got("FILE", "FILEB"), new_bytes);
}

// The mount holds no lock between requests: kvrutil runs change the place
// while files are copied in, and every file of both ends up there.
TEST_P(MountEditTest, AMountBesideKvrutilRunsThatChangeThePlace) {
  make_place();
  ASSERT_TRUE(mount_edit(point_));
  kvrtest::write_file(dir_ / "one.bin", pattern(300, 1));
  std::atomic<int> failures{0};
  std::thread copier([&] {
    for (int i = 0; i < 10; ++i) {
      if (shell("cp " + dir_ / "one.bin" + " " + at("M" + std::to_string(i))) != 0) ++failures;
    }
  });
  for (int i = 0; i < 5; ++i) {
    kvrtest::RunResult r = run({"PUT", "one.bin", source_, "/B", "/NK" + std::to_string(i), "/Q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(run({"PURGE", source_, "K0", "/Y", "/Q"}).exit_code, 0);
  copier.join();
  EXPECT_EQ(failures.load(), 0);
  const std::map<std::string, Listed> files = listing();
  EXPECT_EQ(files.size(), 14u);
  EXPECT_TRUE(wait_for([&] { return kvrtest::file_exists(at("K4")) && !kvrtest::file_exists(at("K0")); }));
}

}  // namespace
