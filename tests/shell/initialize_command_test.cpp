// INITIALIZE as a user runs it: the built program with the disc images in its
// floppy drives.
#include "platform/host.h"
#include "shell/commands.h"
#include "core/state.h"
#include "core/file_types.h"
#include "volume/volume_support.h"

namespace {

using voltest::Bytes;

// Runs the built program with an argument list, scripted key input and environment variables that
// put image files in its drives, then checks the exit code, both output streams and what became of
// the images. An image file that still does not exist after a run is the proof that nothing was
// formatted. The test of a missing drive calls the command inside the test process instead,
// because it has to change the number of drives first.
const std::string PROMPT = "Please insert a disk in drive A and hit [Enter] to continue\nHit any other key to quit.\n";

class InitializeCommandTest : public voltest::VolumeTest {
 protected:
  kvrtest::RunResult run(const std::vector<std::string>& args, const std::string& input,
                         std::map<std::string, std::string> env = {}) {
    // An empty env means drive A on a.imd, which does not exist until a run formats it. A test
    // that passes its own env replaces this default entirely, so a drive it leaves out is not set.
    if (env.empty()) env = {{"KVRUTIL_A", temp("a.imd")}};
    return kvrtest::run_kvrutil(args, c_drive_.path(), env, input);
  }
};

TEST_F(InitializeCommandTest, ArgumentsThatAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"INITIALIZE"}, "Missing parameter!\n"},
      {{"INITIALIZE", "C"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", ":"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", "A", "/Q"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", "A", "/W"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", "A", "/4"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", "A", "/33"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", "A", "3"}, "Invalid parameter value!\n"},
      {{"INITIALIZE", "2"}, "Not a built-in floppy disc drive!\n"},  // C:, the hard disc
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Enter would accept the prompt, so an argument that slipped through would format a.imd and
    // show up in the check after the loop.
    kvrtest::RunResult r = run(c.args, "\n");
    EXPECT_EQ(r.exit_code, 1);
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(kvrtest::file_exists(temp("a.imd")));
}

TEST_F(InitializeCommandTest, DecliningFormatsNothing) {
  // Any key but Enter declines, here a letter and ESC (0x1b), and declining counts as success.
  for (const char* answer : {"n\n", "\x1b"}) {
    kvrtest::RunResult r = run({"INITIALIZE", "A"}, answer);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(kvrtest::file_exists(temp("a.imd")));
}

TEST_F(InitializeCommandTest, EnterFormatsTheDisc) {
  kvrtest::RunResult r = run({"init", "a", "-3"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  ASSERT_EQ(r.out.rfind(PROMPT + "Formatting track 0 side 0        \nVerifying track 0\n", 0), 0u) << r.out.substr(0, 200);
  const std::string end = "Verifying track 76\nCreating a VTD directory.\nFormatting is completed.\n";
  // Must stop the test here if the output is too short, or the subtraction below would wrap
  // around.
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  voltest::ParsedImd parsed = voltest::parse_imd(kvrtest::read_file(temp("a.imd")));
  ASSERT_TRUE(parsed.ok);
  // Tracks 0 to 76 on two sides give 77 * 2 = 154 track records.
  EXPECT_EQ(parsed.tracks.size(), 154u);
  EXPECT_EQ(parsed.tracks[0].data[0][6], 'A');  // the label: KVR_A
  // The new disc catalogs as an empty volume.
  kvrtest::RunResult cat = run({"VTDCAT", "A:"}, "\n");
  // This second run uses the same default env, so it reads the image the first run left behind.
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_NE(cat.out.find("KVR_A"), std::string::npos) << cat.out;
}

TEST_F(InitializeCommandTest, InterleaveSwitch) {
  kvrtest::RunResult r = run({"INITIALIZE", "A", "/I3", "/2"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(PROMPT + "interleave is set at 3\n", 0), 0u) << r.out.substr(0, 200);
  voltest::ParsedImd parsed = voltest::parse_imd(kvrtest::read_file(temp("a.imd")));
  ASSERT_TRUE(parsed.ok);
  // Guards the access to the last record, index 69.
  ASSERT_EQ(parsed.tracks.size(), 70u);
  // Each next sector number goes three places on, modulo 16: 0 to 5 land at places 0, 3, 6, 9, 12
  // and 15, then 6 wraps to place 18 - 16 = 2, and 11 to place 17 - 16 = 1. As 3 and 16 share no
  // factor, no place is hit twice.
  EXPECT_EQ(parsed.tracks[69].ids, (std::vector<int>{0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5}));
}

TEST_F(InitializeCommandTest, DriveOneIsB) {
  std::string b = temp("b.img");
  // Drive numbers count from 0 for A, so 1 is B. Both drives are set so that formatting the wrong
  // one would leave an a.img.
  kvrtest::RunResult r = run({"INITIALIZE", "1"}, "\n", {{"KVRUTIL_A", temp("a.img")}, {"KVRUTIL_B", b}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Please insert a disk in drive B and hit [Enter] to continue\n", 0), 0u);
  // A raw image holds the sectors alone: 327680 bytes are 1280 sectors of 256.
  EXPECT_EQ(kvrtest::read_file(b).size(), 327680u);
  EXPECT_FALSE(kvrtest::file_exists(temp("a.img")));
}

TEST_F(InitializeCommandTest, FailuresEndWithExitCodeOne) {
  // The file has to be written before it loses its write permission.
  kvrtest::write_file(temp("locked.img"), voltest::raw_disc(2));
  kvrtest::make_read_only(temp("locked.img"));
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const Case cases[] = {
      {"empty drive", {{"KVRUTIL_B", temp("b.img")}},
       "No disc drive present!\nA: is not set: set KVRUTIL_A=... to a disc image or a directory.\n"},
      {"write-protected", {{"KVRUTIL_A", temp("locked.img")}},
       "Formatting failed.\nA: is write protected: the image file " + temp("locked.img") + " has no write permission.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvrtest::RunResult r = run({"INITIALIZE", "A"}, "\n", c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    // Both failures come only after Enter, so the prompt is already out.
    EXPECT_EQ(r.out, PROMPT);
  }
  EXPECT_EQ(kvrtest::read_file(temp("locked.img")), voltest::raw_disc(2));
}

}  // namespace

// A machine with one diskette drive has no B:.
TEST_F(InitializeCommandTest, DriveThatIsNotThere) {
  // The setting lives in this process; a program started by run() would not see it.
  kvr::set_diskette_drives(1);
  enter_cmd_mode();
  std::string word = "INITIALIZE", drive = "B";
  // Slot 0 stands for the program name and is counted in saved_argc, which makes 3. The strings
  // are named variables because argv needs writable characters that outlive the call.
  char* argv[] = {nullptr, word.data(), drive.data(), nullptr};
  kvr::saved_argc = 3;
  kvr::saved_argv = argv;
  // Stays -1 if the command returns without ending the program, so the check below fails then too.
  int code = -1;
  try {
    kvr::command_initialize();
  } catch (const kvrtest::ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(streams.err, "No disc drive!\n");
  EXPECT_EQ(streams.out, "");
}

namespace {

// A disc that holds a VTD volume: before the question, what formatting
// erases (its label and its live files); a blank disc gets no such line.
TEST_F(InitializeCommandTest, TheQuestionSaysWhatTheDiscHolds) {
  kvrtest::Volume volume(2, "GAMES ");
  volume.set_entry(0, kvrtest::Entry{"PLOT", kvr::TYPE_PROG, 4, 1});
  // A purged entry is not a live file, so GAMES counts 2 files out of 3 entries.
  volume.set_entry(1, kvrtest::Entry{"OLD", kvr::TYPE_PURGED, 5, 1});
  volume.set_entry(2, kvrtest::Entry{"NOTES", kvr::TYPE_ASCII, 6, 1});
  kvrtest::write_file(temp("games.img"), voltest::raw_disc(3, volume));
  kvrtest::Volume empty(2, "KVR_A ");
  kvrtest::write_file(temp("empty.img"), voltest::raw_disc(3, empty));
  // The label is A, a backslash, B and three blanks. The notice drops the blanks and shows the
  // backslash as \x5C, and its single file tests the singular.
  kvrtest::Volume one(2, "A\\B   ");
  one.set_entry(0, kvrtest::Entry{"PLOT", kvr::TYPE_PROG, 4, 1});
  kvrtest::write_file(temp("one.img"), voltest::raw_disc(3, one));
  const struct {
    const char* image;
    std::string notice;
  } cases[] = {
      {"games.img", "Formatting erases the VTD volume GAMES in drive A: 2 files.\n"},
      {"one.img", "Formatting erases the VTD volume A\\x5CB in drive A: 1 file.\n"},
      {"empty.img", "Formatting erases the VTD volume KVR_A in drive A: no files.\n"},
      {"blank.img", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    // blank.img is never written, so there is no content to compare for it.
    const bool there = kvrtest::file_exists(temp(c.image));
    const Bytes before = there ? kvrtest::read_file(temp(c.image)) : Bytes{};
    kvrtest::RunResult r = run({"INIT", "A"}, "n\n", {{"KVRUTIL_A", temp(c.image)}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, PROMPT + c.notice);
    if (there) {
      // Declining must leave the image the same byte for byte, even though the program has read
      // its directory for the notice.
      EXPECT_EQ(kvrtest::read_file(temp(c.image)), before);
    }
  }
}

}  // namespace
