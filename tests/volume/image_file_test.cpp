// Disc-image files under failure: every failing call of the write path leaves
// the image whole and is reported, a program killed at any step or moment of
// a format leaves the old image or the new one, files left beside an image by
// a killed program go at the next use, and changes reach the file at every
// flush point by themselves.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/bios_disc.h"
#include "images/image_faults.h"
#include "volume/initialize.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using kvr::ImageCall;
using kvr::ImageFault;
using voltest::Bytes;
using voltest::sector_pattern;

std::vector<std::string> sorted_files(const std::string& dir) {
  std::vector<std::string> names = voltest::files_in(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool any_hidden(const std::string& dir) {
  for (const std::string& name : voltest::files_in(dir)) {
    if (name[0] == '.') return true;
  }
  return false;
}

class ImageFileTest : public voltest::VolumeTest {
 protected:
  void SetUp() override {
    voltest::VolumeTest::SetUp();
    enter_cmd_mode(true);
    kvr::drive_number = 0;
    kvr::drive_letter = 'A';
    kvr::drive_type = 1;
  }
  int format(int kind) {
    kvr::medium_kind = kind;
    kvr::interleave = -1;
    return kvr::format_disc();
  }
  // A whole disc of kind 3, every sector its pattern.
  Bytes old_image(bool imd) {
    return imd ? voltest::imd_file(voltest::vtd_tracks(3)) : voltest::raw_disc(3);
  }
  // What formatting a disc of kind 3 makes, from a clean run.
  Bytes formatted_image(bool imd) {
    std::string path = reference_.path() + (imd ? "/ref.imd" : "/ref.img");
    kvrtest::write_file(path, old_image(imd));  // an ImageDisk image keeps its header and comment
    kvr::forget_disc_images();
    map_image('A', path);
    EXPECT_EQ(format(3), 0);
    kvr::forget_disc_images();
    return kvrtest::read_file(path);
  }
  int write_sector(unsigned sector, const Bytes& data) { return kvr::vtd_wsector(0, data.data(), sector, 1); }
  Bytes read_sector(unsigned sector) {
    Bytes got(256, 0);
    EXPECT_EQ(kvr::vtd_rsector(0, got.data(), sector, 1), 256);
    return got;
  }

  kvrtest::TempDir reference_;
};

// Each call of the whole-image write path failed in turn: the flush reports
// it, the file keeps the old image (or, when only the rename's sync failed,
// holds the new one, which the flush says may not last), nothing is left
// beside it, and the drive answers from the file again.
TEST_F(ImageFileTest, AFailedWholeImageWriteLeavesTheOldImage) {
  struct Case {
    const char* what;
    std::vector<ImageFault> faults;
    bool new_image;   // the new image is in place (only its name is not durable)
    int raw_nth = 0;  // the last fault's call number for a raw image, when another
  };
  const Case cases[] = {
      {"the new file cannot be made", {{ImageCall::create, 1, ImageFault::fail, ENOSPC}}, false},
      {"a failed write", {{ImageCall::write, 1, ImageFault::fail, EIO}}, false},
      {"the disc fills", {{ImageCall::write, 1, ImageFault::short_transfer, 0, 0}}, false},
      {"a short write, then the disc fills",
       {{ImageCall::write, 1, ImageFault::short_transfer, 0, 1000}, {ImageCall::write, 2, ImageFault::fail, ENOSPC}},
       false},
      {"the mode cannot be set", {{ImageCall::chmod, 1, ImageFault::fail, EPERM}}, false},
      {"the new file cannot be synced", {{ImageCall::sync, 1, ImageFault::fail, EIO}}, false},
      // A raw image's kept file is closed first.
      {"the new file's close fails", {{ImageCall::close, 1, ImageFault::fail, EIO}}, false, 2},
      {"the rename fails", {{ImageCall::rename, 1, ImageFault::fail, EXDEV}}, false},
      {"the rename cannot be synced", {{ImageCall::sync, 2, ImageFault::fail, EIO}}, true},
  };
  for (bool imd : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(imd ? "imd: " : "raw: ") + c.what);
      std::string path = temp(imd ? "disc.imd" : "disc.img");
      Bytes old = old_image(imd);
      kvrtest::write_file(path, old);
      kvr::forget_disc_images();
      map_image('A', path);
      kvr::set_medium(0, 3);
      Bytes x = sector_pattern(7000);
      // An ImageDisk image holds a written sector; a raw one, a track
      // formatted anew.
      if (imd) {
        ASSERT_EQ(write_sector(40, x), 256);
      } else {
        std::uint8_t fields[16 * 4];
        for (int i = 0; i < 16; ++i) {
          fields[i * 4] = 0;
          fields[i * 4 + 1] = 0;
          fields[i * 4 + 2] = static_cast<std::uint8_t>(i + 1);
          fields[i * 4 + 3] = 1;
        }
        ASSERT_EQ(kvr::format_flex(0, 16, 0, 0, fields), 0);
      }
      std::vector<ImageFault> faults = c.faults;
      if (!imd && c.raw_nth != 0) faults.back().nth = c.raw_nth;
      for (const ImageFault& f : faults) kvr::inject_image_fault(f);
      streams.clear();
      // An image in place whose name may not last is no failure to write it.
      EXPECT_EQ(kvr::flush_disc_images(), c.new_image ? kvr::BIOS_NOT_DURABLE : kvr::BIOS_CONTROLLER_FAILURE);
      const std::string said = c.new_image ? " could not be made durable: " : " could not be written: ";
      EXPECT_NE(streams.err.find("Disc image " + path + said), std::string::npos) << streams.err;
      kvr::clear_image_faults();
      EXPECT_EQ(sorted_files(images_.path()), std::vector<std::string>{imd ? "disc.imd" : "disc.img"});
      Bytes now = kvrtest::read_file(path);
      if (!c.new_image) {
        EXPECT_EQ(now, old);
        EXPECT_EQ(read_sector(40), sector_pattern(40));
      } else {
        EXPECT_NE(now, old);
      }
      EXPECT_EQ(kvr::flush_disc_images(), 0);  // a failure is answered once
      std::remove(path.c_str());
    }
  }
}

// A format whose new image cannot be written fails, and the disc keeps its
// old image.
TEST_F(ImageFileTest, AFormatThatCannotBeWrittenFails) {
  for (bool imd : {true, false}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    std::string path = temp(imd ? "disc.imd" : "disc.img");
    Bytes old = old_image(imd);
    kvrtest::write_file(path, old);
    kvr::forget_disc_images();
    map_image('A', path);
    kvr::inject_image_fault({ImageCall::rename, 1, ImageFault::fail, EIO});
    streams.clear();
    EXPECT_EQ(format(3), -1);
    EXPECT_EQ(streams.err, "Disc image " + path + " could not be written: Input/output error.\nFormatting failed.\n");
    EXPECT_EQ(kvrtest::read_file(path), old);
    std::remove(path.c_str());
  }
}

// A raw image's sectors are written where they stand: a failed try is
// tried again (and said nothing of when the next one mends it), a failed sync
// or close is answered by the flush (the sector is written, but may not
// last), and a write that keeps failing fails the transfer.
TEST_F(ImageFileTest, RawWritesInPlaceReportTheirFailures) {
  std::string path = temp("disc.img");
  kvrtest::write_file(path, voltest::raw_disc(3));
  map_image('A', path);
  kvr::set_medium(0, 3);
  Bytes x = sector_pattern(9000);
  struct Case {
    const char* what;
    std::vector<ImageFault> faults;
    int write_result;  // of vtd_wsector
    int flush_result;
    bool reported;  // "Disc image ... could not be written" on standard error
  };
  const ImageFault write_fails{ImageCall::write, 1, ImageFault::fail, EIO};
  const Case cases[] = {
      {"one try fails", {write_fails}, 256, 0, false},
      {"the file cannot be opened for writing once", {{ImageCall::open, 1, ImageFault::fail, EACCES}}, 256, 0, false},
      // The sector is in the file either way, but may not last.
      {"the sync fails", {{ImageCall::sync, 1, ImageFault::fail, EIO}}, 256, kvr::BIOS_NOT_DURABLE, true},
      // The first close is the read-only descriptor's, giving way to a writable one.
      {"the close fails", {{ImageCall::close, 2, ImageFault::fail, EIO}}, 256, kvr::BIOS_NOT_DURABLE, true},
      {"every try fails",
       {write_fails, {ImageCall::write, 2, ImageFault::fail, EIO}, {ImageCall::write, 3, ImageFault::fail, EIO}},
       kvr::BIOS_CONTROLLER_FAILURE - 256, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvrtest::write_file(path, voltest::raw_disc(3));
    ASSERT_EQ(read_sector(3), sector_pattern(3));  // the file is open for reading
    streams.clear();
    for (const ImageFault& f : c.faults) kvr::inject_image_fault(f);
    EXPECT_EQ(kvr::vtd_wsector(0, x.data(), 3, 1), c.write_result);
    EXPECT_EQ(kvr::flush_disc_images(), c.flush_result);
    kvr::clear_image_faults();
    EXPECT_EQ(streams.err.find("could not be") != std::string::npos, c.reported) << streams.err;
    Bytes file = kvrtest::read_file(path);
    EXPECT_EQ(Bytes(file.begin() + 3 * 256, file.begin() + 4 * 256), c.write_result == 256 ? x : sector_pattern(3));
  }
}

// The program killed before each call of a whole format in turn: the image
// is the old one or the new one, and the next use of it leaves nothing beside it.
TEST_F(ImageFileTest, AFormatKilledAtEachStepLeavesTheOldOrTheNewImage) {
  for (bool imd : {true, false}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    Bytes fresh = formatted_image(imd);
    Bytes old = old_image(imd);
    std::string path = temp(imd ? "disc.imd" : "disc.img");
    // The calls of a whole run, by kind; the stat calls change nothing, and a
    // crash before one is a crash before the next call of another kind.
    kvrtest::write_file(path, old);
    map_image('A', path);
    kvr::reset_image_call_counts();
    ASSERT_EQ(format(3), 0);
    ASSERT_EQ(kvrtest::read_file(path), fresh);
    std::vector<std::pair<ImageCall, long>> steps;
    for (int k = 0; k < static_cast<int>(ImageCall::count); ++k) {
      auto call = static_cast<ImageCall>(k);
      if (call == ImageCall::stat) continue;
      for (long n = 1; n <= kvr::image_call_count(call) + 1; ++n) steps.emplace_back(call, n);
    }
    int left_beside = 0, stayed_old = 0;
    for (const auto& [call, n] : steps) {
      SCOPED_TRACE(std::to_string(static_cast<int>(call)) + " #" + std::to_string(n));
      kvrtest::write_file(path, old);
      kvr::forget_disc_images();
      map_image('A', path);
      kvr::inject_image_fault({call, static_cast<int>(n), ImageFault::crash});
      format(3);
      kvr::clear_image_faults();
      kvr::forget_disc_images();  // the next run of the program
      Bytes now = kvrtest::read_file(path);
      EXPECT_TRUE(now == old || now == fresh);
      stayed_old += now == old;
      left_beside += any_hidden(images_.path());
      read_sector(0);
      EXPECT_EQ(sorted_files(images_.path()), std::vector<std::string>{imd ? "disc.imd" : "disc.img"});
    }
    std::remove(path.c_str());
    EXPECT_GT(stayed_old, 0);
    EXPECT_GT(left_beside, 0);  // some steps did leave a file to clear up
  }
}

// A format killed by a signal at random moments: the old image or the new one.
TEST_F(ImageFileTest, AFormatKilledAtRandomMomentsLeavesTheOldOrTheNewImage) {
  std::mt19937 random(2024);
  for (bool imd : {true, false}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    Bytes fresh = formatted_image(imd);
    Bytes old = old_image(imd);
    std::string path = temp(imd ? "disc.imd" : "disc.img");
    auto run_child = [&] {
      kvrtest::write_file(path, old);
      kvr::forget_disc_images();
      pid_t child = fork();
      if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        map_image('A', path);
        _exit(format(3) == 0 ? 0 : 1);
      }
      return child;
    };
    // How long a whole format takes in a new process, to spread the kills over it.
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(run_child(), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(kvrtest::read_file(path), fresh);
    long span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    for (int round = 0; round < 16; ++round) {
      int sig = round % 3 == 0 ? SIGTERM : SIGKILL;
      long delay = static_cast<long>(random() % static_cast<unsigned long>(span_us + 1));
      SCOPED_TRACE(std::to_string(delay) + " us, signal " + std::to_string(sig));
      pid_t child = run_child();
      usleep(static_cast<useconds_t>(delay));
      kill(child, sig);
      waitpid(child, &status, 0);
      Bytes now = kvrtest::read_file(path);
      EXPECT_TRUE(now == old || now == fresh);
      map_image('A', path);
      read_sector(0);
      EXPECT_EQ(sorted_files(images_.path()), std::vector<std::string>{imd ? "disc.imd" : "disc.img"});
    }
    std::remove(path.c_str());
  }
}

// Only files that this program writes beside an image, and that no running
// program holds, are taken for leftovers.
TEST_F(ImageFileTest, OnlyLeftoversOfThisProgramAreRemoved) {
  std::string path = temp("disc.imd");
  kvrtest::write_file(path, old_image(true));
  const std::string ours = ".disc.imd.kvrutil-Ab3xY9";
  kvrtest::write_file(temp(ours), "left by a killed run");
  kvrtest::write_file(temp(".disc.imd.kvrutil-Ab3xY8"), "being written by a running program");
  int held = ::open(temp(".disc.imd.kvrutil-Ab3xY8").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::vector<std::string> kept = {
      ".disc.imd.backup",          ".disc.imd.kvrutil-abc",  ".disc.imd.kvrutil-Ab3xY9z", ".disc.imd.kvrutil-Ab-xY9",
      ".other.imd.kvrutil-Ab3xY9", "disc.imd.kvrutil-Ab3xY9", ".disc.img.kvrutil-Ab3xY9",
  };
  for (const std::string& name : kept) kvrtest::write_file(temp(name), name);
  ASSERT_EQ(::symlink(temp("target").c_str(), temp(".disc.imd.kvrutil-LINK00").c_str()), 0);
  kvrtest::write_file(temp("target"), "a link's target");
  kvrtest::make_directory(temp(".disc.imd.kvrutil-DIR000"));

  map_image('A', path);
  kvr::set_medium(0, 3);
  EXPECT_EQ(read_sector(0), sector_pattern(0));
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"disc.imd", ".disc.imd.kvrutil-Ab3xY8", ".disc.imd.kvrutil-LINK00", "target",
                                   ".disc.imd.kvrutil-DIR000"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_files(images_.path()), expected);
  ::close(held);
}

// Changes reach the file by themselves before the program waits for a key
// and before it ends; a failure there is said, and the end's exit code shows it.
TEST_F(ImageFileTest, ChangesReachTheFileAtEveryFlushPoint) {
  struct Case {
    const char* what;
    bool menu;
    std::function<int()> point;  // the exit code, for the end of the program
    bool ends = false;
  };
  const Case cases[] = {
      {"a key awaited", false, [] { return kvr::get_key() == 'k' ? 0 : -1; }},
      {"a key awaited in the menu", true, [] { return kvr::get_key() == 'k' ? 0 : -1; }},
      {"a line read", false,
       [] {
         char line[kvr::LINE_BUFFER_SIZE];
         return kvr::read_line("", line) == 1 ? 0 : -1;
       }},
      {"the program's end", false,
       [] {
         try {
           kvr::end_program(0);
         } catch (const kvrtest::ProgramExit& e) {
           return e.code;
         }
         return -1;
       },
       true},
  };
  for (bool fails : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fails ? ", failing" : ""));
      kvr::clear_image_faults();
      kvr::cmd_mode = c.menu ? 0 : 1;
      std::string path = temp("disc.imd");
      Bytes old = old_image(true);
      kvrtest::write_file(path, old);
      kvr::forget_disc_images();
      map_image('A', path);
      kvr::set_medium(0, 3);
      ASSERT_EQ(write_sector(100, sector_pattern(5000)), 256);
      keys.type("k\r");
      streams.clear();
      if (fails) kvr::inject_image_fault({ImageCall::rename, 1, ImageFault::fail, EIO});
      int code = c.point();
      kvr::clear_image_faults();
      kvr::forget_disc_images();
      if (fails) {
        EXPECT_EQ(kvrtest::read_file(path), old);
        bool shown = c.menu ? kvrtest::row_trimmed(0, 17) == "Cannot write the disc."
                            : streams.err.find("Cannot write the disc.\n") != std::string::npos;
        EXPECT_TRUE(shown) << streams.err;
        EXPECT_EQ(code, c.ends ? 1 : 0);
      } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_sector(100), sector_pattern(5000));
        EXPECT_EQ(streams.err, "");
      }
      while (keys.remaining() > 0) keys.read_key_byte();
    }
  }
}

// A drive given another image first writes the changes it holds for the
// one it had; a failure there is answered by the next flush.
TEST_F(ImageFileTest, ADriveGivenAnotherImageWritesTheFirstOne) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "written");
    Bytes old = old_image(true);
    kvrtest::write_file(temp("first.imd"), old);
    kvrtest::write_file(temp("second.imd"), old);
    kvr::forget_disc_images();
    map_image('A', temp("first.imd"));
    kvr::set_medium(0, 3);
    ASSERT_EQ(write_sector(9, sector_pattern(4000)), 256);
    if (fails) kvr::inject_image_fault({ImageCall::rename, 1, ImageFault::fail, EIO});
    map_image('A', temp("second.imd"));
    EXPECT_EQ(read_sector(9), sector_pattern(9));
    kvr::clear_image_faults();
    EXPECT_EQ(kvr::flush_disc_images(), fails ? kvr::BIOS_CONTROLLER_FAILURE : 0);
    EXPECT_EQ(kvrtest::read_file(temp("first.imd")) == old, fails);
    EXPECT_EQ(kvrtest::read_file(temp("second.imd")), old);
  }
}

// Another file renamed over the image while an operation holds it locked:
// after the first read (the image open for reading), or after the lock alone
// was taken (claimed, nothing read yet). The operation reads and writes only
// the file it locked and never the one put in its place: it fails, says
// why, and the file now under the name keeps its bytes, with nothing beside
// it. For an ImageDisk image the new image is never renamed over it.
TEST_F(ImageFileTest, AnImageRenamedOverWhileLockedIsNeverWritten) {
  for (bool imd : {false, true}) {
    for (bool read_first : {true, false}) {
      SCOPED_TRACE(std::string(imd ? "imd" : "raw") + (read_first ? ", read first" : ", claimed"));
      const std::string path = temp(imd ? "disc.imd" : "disc.img");
      const std::string other = temp(imd ? "other.imd" : "other.img");
      std::remove(temp(imd ? "disc.img" : "disc.imd").c_str());
      kvrtest::write_file(path, old_image(imd));
      Bytes replacement = old_image(imd);
      for (std::size_t i = replacement.size() / 2; i < replacement.size() / 2 + 512; ++i) replacement[i] ^= 0x5A;
      kvrtest::write_file(other, replacement);
      kvr::forget_disc_images();
      map_image('A', path);
      kvr::set_medium(0, 3);
      if (read_first) {
        ASSERT_EQ(read_sector(9), sector_pattern(9));
      } else {
        ASSERT_TRUE(kvr::claim_disc(0, false));
      }
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
      streams.clear();
      const int written = write_sector(9, sector_pattern(4000));
      const int flushed = kvr::flush_disc_images();
      EXPECT_TRUE(written != 256 || flushed != 0) << written << " " << flushed;
      EXPECT_NE(streams.err.find("was replaced by another file while this run used it"), std::string::npos)
          << streams.err;
      EXPECT_EQ(kvrtest::read_file(path), replacement);
      EXPECT_EQ(sorted_files(images_.path()), std::vector<std::string>{imd ? "disc.imd" : "disc.img"});
    }
  }
}

// One whole-image write per flush point however many sectors changed, and a
// raw image opened once for an operation, not once per sector.
TEST_F(ImageFileTest, AnOperationOpensAndWritesTheImageOnce) {
  for (bool imd : {true, false}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    std::string path = temp(imd ? "disc.imd" : "disc.img");
    kvrtest::write_file(path, old_image(imd));
    // A file changed just now is taken in again at every call until its times
    // can tell a later change (or a watch is made).
    if (imd) usleep(250 * 1000);
    kvr::forget_disc_images();
    map_image('A', path);
    kvr::set_medium(0, 3);
    kvr::reset_image_call_counts();
    std::vector<std::uint8_t> track(16 * 256);
    for (unsigned s = 0; s < 2464; s += 16) ASSERT_EQ(kvr::vtd_rsector(0, track.data(), s, 16), 16 * 256);
    for (unsigned s = 0; s < 2464; ++s) ASSERT_EQ(write_sector(s, sector_pattern(s + 1)), 256);
    ASSERT_EQ(kvr::flush_disc_images(), 0);
    EXPECT_EQ(kvr::image_call_count(ImageCall::open), imd ? 2 : 3);  // directory, file (raw: read, then write)
    EXPECT_EQ(kvr::image_call_count(ImageCall::create), imd ? 1 : 0);
    EXPECT_EQ(kvr::image_call_count(ImageCall::rename), imd ? 1 : 0);
    EXPECT_EQ(kvr::image_call_count(ImageCall::sync), imd ? 2 : 1);
    EXPECT_EQ(kvr::image_call_count(ImageCall::write), imd ? 1 : 2464);
    kvr::forget_disc_images();
    for (unsigned s = 0; s < 2464; s += 97) EXPECT_EQ(read_sector(s), sector_pattern(s + 1)) << s;
  }
  // The new file is durable before it takes the image's name.
  map_image('A', temp("disc.imd"));
  ASSERT_EQ(write_sector(0, sector_pattern(77)), 256);
  kvr::reset_image_call_counts();
  kvr::inject_image_fault({ImageCall::rename, 1, ImageFault::crash});
  kvr::flush_disc_images();
  EXPECT_EQ(kvr::image_call_count(ImageCall::sync), 1);
}

// A transfer is one host read or write of a raw image where its sectors lie
// in one piece in the file, one per track where they do not, and every disc
// call looks at the file once; the drive's own writes do not make it take
// the file in again.
TEST_F(ImageFileTest, ARawImageMovesATransferInOneCall) {
  struct Case {
    const char* what;
    int kind;        // the medium the transfer maps its sectors for
    int image_kind;  // the disc the image holds
    unsigned sector;
    int count;
    long calls;  // reads, and writes, of the transfer
    unsigned stride;  // tracks in the file from one cylinder of the medium to the next, per head
  };
  const Case cases[] = {
      {"one sector", 3, 3, 40, 1, 1, 1},
      {"one whole track", 3, 3, 32, 16, 1, 1},
      {"across a track's end", 3, 3, 40, 16, 1, 1},
      {"the largest transfer", 3, 3, 15, 127, 1, 1},
      // Single-sided sectors on a two-sided image: every other track.
      {"tracks apart in the file", 2, 1, 8, 40, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = temp("disc.img");
    kvrtest::write_file(path, voltest::raw_disc(c.image_kind));
    kvr::forget_disc_images();
    map_image('A', path);
    kvr::set_medium(0, c.kind);
    auto offset_of = [&](unsigned s) { return ((s / 16) * c.stride * 16 + s % 16) * 256; };
    const Bytes before = kvrtest::read_file(path);
    Bytes expected;
    Bytes written;
    for (unsigned s = c.sector; s < c.sector + static_cast<unsigned>(c.count); ++s) {
      expected.insert(expected.end(), before.begin() + offset_of(s), before.begin() + offset_of(s) + 256);
      Bytes x = sector_pattern(7000 + s);
      written.insert(written.end(), x.begin(), x.end());
    }
    read_sector(0);  // the file is taken in and kept open

    Bytes got(expected.size());
    kvr::reset_image_call_counts();
    ASSERT_EQ(kvr::vtd_rsector(0, got.data(), c.sector, c.count), c.count * 256);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(kvr::image_call_count(ImageCall::read), c.calls);
    EXPECT_EQ(kvr::image_call_count(ImageCall::stat), 1);

    kvr::reset_image_call_counts();
    ASSERT_EQ(kvr::vtd_wsector(0, written.data(), c.sector, c.count), c.count * 256);
    EXPECT_EQ(kvr::image_call_count(ImageCall::write), c.calls);
    EXPECT_EQ(kvr::image_call_count(ImageCall::stat), 1);

    kvr::reset_image_call_counts();
    ASSERT_EQ(kvr::vtd_rsector(0, got.data(), c.sector, c.count), c.count * 256);
    EXPECT_EQ(got, written);
    EXPECT_EQ(kvr::image_call_count(ImageCall::open), 0);  // not taken in again
    EXPECT_EQ(kvr::image_call_count(ImageCall::read), c.calls);
    EXPECT_EQ(kvr::image_call_count(ImageCall::stat), 1);

    ASSERT_EQ(kvr::flush_disc_images(), 0);
    const Bytes after = kvrtest::read_file(path);
    Bytes landed;
    for (unsigned s = c.sector; s < c.sector + static_cast<unsigned>(c.count); ++s)
      landed.insert(landed.end(), after.begin() + offset_of(s), after.begin() + offset_of(s) + 256);
    EXPECT_EQ(landed, written);
    EXPECT_EQ(after.size(), before.size());
  }
}

// A transfer in one call that fails is done again sector by sector: the
// whole tracks before a missing sector still count, a failure a further try
// mends is no failure, and the one call was the first of each sector's three
// tries.
TEST_F(ImageFileTest, AFailedTransferIsFoundSectorBySector) {
  struct Case {
    const char* what;
    unsigned sectors_in_file;
    std::vector<ImageFault> faults;
    unsigned sector;
    int count;
    int result;
    bool writing = false;
  };
  const ImageFault read_fails{ImageCall::read, 1, ImageFault::fail, EIO};
  const ImageFault write_fails{ImageCall::write, 1, ImageFault::fail, EIO};
  const Case cases[] = {
      {"the file ends in the second track", 40, {}, 16, 32, 16 * 256},
      {"the file ends in the first track", 40, {}, 32, 16, kvr::BIOS_SECTOR_NOT_FOUND - 256},
      {"one try fails", 1120, {read_fails}, 16, 32, 32 * 256},
      {"one try of a write fails", 1120, {write_fails}, 16, 32, 32 * 256, true},
      {"every try of a write fails",
       1120,
       {write_fails, {ImageCall::write, 2, ImageFault::fail, EIO}, {ImageCall::write, 3, ImageFault::fail, EIO}},
       16,
       32,
       kvr::BIOS_CONTROLLER_FAILURE - 256,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = temp("disc.img");
    Bytes image = voltest::raw_disc(2);
    image.resize(c.sectors_in_file * 256);
    kvrtest::write_file(path, image);
    kvr::forget_disc_images();
    map_image('A', path);
    kvr::set_medium(0, 2);
    read_sector(0);
    for (const ImageFault& f : c.faults) kvr::inject_image_fault(f);
    Bytes data(static_cast<std::size_t>(c.count) * 256, 0x5A);
    EXPECT_EQ(c.writing ? kvr::vtd_wsector(0, data.data(), c.sector, c.count)
                        : kvr::vtd_rsector(0, data.data(), c.sector, c.count),
              c.result);
    kvr::clear_image_faults();
    kvr::flush_disc_images();
    const int moved = c.result > 0 ? c.result : 0;
    const Bytes source = c.writing ? Bytes(data.begin(), data.begin() + moved)
                                   : Bytes(image.begin() + c.sector * 256, image.begin() + c.sector * 256 + moved);
    const Bytes file = kvrtest::read_file(path);
    const Bytes& moved_into = c.writing ? file : data;
    const std::size_t from = c.writing ? c.sector * 256 : 0;
    EXPECT_EQ(Bytes(moved_into.begin() + from, moved_into.begin() + from + moved), source);
    if (c.writing && moved == 0) {
      EXPECT_EQ(file, image);
    }
  }
}

}  // namespace

namespace {

// A termination signal that reaches a busy program holding changes not yet
// written ends it at its next poll, the images written; a second signal ends
// it at once, leaving the old image.
TEST_F(ImageFileTest, ATerminationSignalWaitsForTheImagesToBeWritten) {
  struct Case {
    int sig;
    int signals;
    bool written;
  };
  const Case cases[] = {{SIGTERM, 1, true}, {SIGHUP, 1, true}, {SIGTERM, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + " x" + std::to_string(c.signals));
    std::string path = temp("disc.imd");
    Bytes old = old_image(true);
    kvrtest::write_file(path, old);
    kvr::forget_disc_images();
    pid_t child = fork();
    if (child == 0) {
      kvr::set_program_ender(nullptr);
      kvr::install_break_signals();
      map_image('A', path);
      kvr::set_medium(0, 3);
      if (write_sector(100, sector_pattern(5000)) != 256) _exit(2);
      for (int i = 0; i < c.signals; ++i) raise(c.sig);
      kvr::con_printf("busy\n");  // the console polls here
      _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    Bytes now = kvrtest::read_file(path);
    if (c.written) {
      EXPECT_NE(now, old);
      map_image('A', path);
      kvr::set_medium(0, 3);
      EXPECT_EQ(read_sector(100), sector_pattern(5000));
    } else {
      EXPECT_EQ(now, old);
    }
  }
}

}  // namespace
