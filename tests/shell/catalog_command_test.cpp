// VTDCAT and VERIFY as a user runs them: the built program with its arguments,
// drives from the environment, answers on standard input, and exit codes.
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "shell/commands.h"
#include "core/state.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::read_file;
using kvrtest::run_kvrutil;

// Builds small volumes in memory and lets VTDCAT and VERIFY read them in two shapes: a disc image,
// or a host directory with a KVR directory file and the files it lists. Drive A is filled through
// the environment variable KVRUTIL_A, which may name either shape, and that decides how the
// commands treat the drive. Listings are compared as exact text, and VERIFY also by the files it
// leaves behind. The last test calls the command inside the test process instead, with typed keys
// and captured output, because it has to set the start drive itself.
const std::string DISC_HEADER = "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS     DATE     TIME";
// In a directory each entry is kept in a host file, so this listing has one column more, for that
// file's name.
const std::string DIRECTORY_HEADER =
    "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS  Dos file name    DATE     TIME";

class CatalogCommand : public CatalogTest {
 protected:
  // A disc image holding one BDAT file of 36 records.
  std::string disc_image() {
    Volume v(14, "KVR_A ");
    Entry bdat{"DATA1", kvr::TYPE_BDAT, 20, 10};
    // Record length is kept in 16-bit words: 40 words appear as 80 bytes per record in the
    // listing.
    bdat.record_words = 40;
    v.set_entry(0, bdat);
    // The file takes ten sectors from 20, so it ends at 29 and the image has to reach beyond that.
    v.resize_sectors(32);
    // The number of records is not in the directory entry but in the file's first sector. The
    // listing takes 36 from there and shows address 21, the sector after this header, not 20.
    v.set_sector(20, bdat_header(36));
    std::string image = host("disc.img");
    kvrtest::write_file(image, v.bytes());
    return image;
  }
};

TEST_F(CatalogCommand, VtdcatOfADiscImage) {
  kvrtest::RunResult r = run_kvrutil({"VTDCAT", "a:"}, c_drive_.path(), {{"KVRUTIL_A", disc_image()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "VOLUME LABEL: KVR_A \n" + DISC_HEADER + "\n\n" +
                       "DATA1         BDAT        36       80      21    5-Mar-89 14:07\n\n\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CatalogCommand, VtdcatOfADirectoryAndOfTheCurrentOne) {
  Volume v(12);
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 2});
  make_kvr_directory("LIB", v);
  // A PROG file has no header sector: its two sectors are listed as 2 records of 256 bytes, and
  // the address stays 14.
  const std::string expected = "VOLUME LABEL: KVR_C \n" + DIRECTORY_HEADER + "\n\n" +
                               "PROG          PROG         2      256      14  PROG            5-Mar-89 14:07\n\n\n";

  kvrtest::RunResult named = run_kvrutil({"VTDCAT", "lib"}, c_drive_.path());
  EXPECT_EQ(named.exit_code, 0);
  EXPECT_EQ(named.out, expected);

  // A switch is not taken for a source, so with /Q alone the current directory is listed, with the
  // same text as when it is named.
  kvrtest::RunResult current = run_kvrutil({"VTDCAT", "/Q"}, host("LIB"));
  EXPECT_EQ(current.exit_code, 0);
  EXPECT_EQ(current.out, expected);
}

// A DOS disc in A: is not probed: its KVR directory file is listed or verified.
TEST_F(CatalogCommand, BareDriveHoldingADosDisc) {
  Volume v(12, "KVR_A ");
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 14, 2});
  std::string disc = make_kvr_directory("DOSDISC", v, {{"PROG", sectors(2)}});
  // The variable names a directory here, not an image file, which makes drive A a DOS disc.
  const std::map<std::string, std::string> env = {{"KVRUTIL_A", disc}};

  kvrtest::RunResult listed = run_kvrutil({"VTDCAT", "a:"}, c_drive_.path(), env);
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "VOLUME LABEL: KVR_A \n" + DIRECTORY_HEADER + "\n\n" +
                            "PROG          PROG         2      256      14  PROG            5-Mar-89 14:07\n\n\n");
  EXPECT_EQ(listed.err, "");

  kvrtest::RunResult verified = run_kvrutil({"VERIFY", "A:"}, c_drive_.path(), env);
  EXPECT_EQ(verified.exit_code, 0);
  // The file was stored with two sectors and its entry says two, so the sizes agree.
  EXPECT_NE(verified.out.find("PROG          PROG    PROG              < OK >"), std::string::npos);
  EXPECT_EQ(verified.err, "");
}

TEST_F(CatalogCommand, Failures) {
  struct Case {
    std::vector<std::string> args;
    // Without the image drive A is empty. With it VERIFY still fails, because it checks host files
    // and a VTD disc image has none; VTDCAT can read the same image.
    bool image_in_a;
    std::string err;
  };
  // NOWHERE with and without a closing backslash must lead to the same path in the message, with a
  // single separator.
  const std::vector<Case> cases = {
      {{"VTDCAT", "A:"}, false, "No disc in drive!\n"},
      {{"VERIFY", "A:"}, false, "No disc in drive!\n"},
      {{"VERIFY", "A:"}, true, "Cannot access disc!\n"},
      {{"VTDCAT", "1:"}, false, "Invalid parameter value!\n"},
      {{"VTDCAT", "NOWHERE"}, false, "Cannot open file NOWHERE\\KVRVTD.DIR.\n"},
      {{"VERIFY", "NOWHERE\\"}, false, "Cannot open file NOWHERE\\KVRVTD.DIR.\n"},
  };
  std::string image = disc_image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::map<std::string, std::string> env;
    if (c.image_in_a) env["KVRUTIL_A"] = image;
    kvrtest::RunResult r = run_kvrutil(c.args, c_drive_.path(), env);
    EXPECT_EQ(r.exit_code, 1);
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CatalogCommand, VerifyWithAnswersOnStandardInput) {
  Volume v(2);
  v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 2});
  v.set_entry(1, Entry{"BIN1", kvr::TYPE_BIN, 6, 1});
  // LOG gets no host file and BIN1 an empty one, which sets up the two faults VERIFY is to report,
  // a missing file and a size of 0.
  std::string dir = make_kvr_directory("LIB", v, {{"BIN1", {}}});

  // The answer x is no option and must be passed over. C then creates LOG at its listed length,
  // two sectors filled with 0xFF, and P removes BIN1 together with its entry.
  kvrtest::RunResult r = run_kvrutil({"VERIFY", "LIB"}, c_drive_.path(), {}, "x\nC\nP\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("LOG           ASCII   LOG               < MISSING >"), std::string::npos);
  EXPECT_NE(r.out.find("BIN1          BIN     BIN1              < SIZE 0 >"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/LOG"), sectors(2, 0xFF));
  EXPECT_FALSE(kvrtest::file_exists(dir + "/BIN1"));

  // No answers are supplied this time: the run can succeed only if the first one stored its
  // repairs, so that no question is left to ask.
  kvrtest::RunResult again = run_kvrutil({"VERIFY", "LIB"}, c_drive_.path());
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("LOG           ASCII   LOG               < OK >"), std::string::npos);
  EXPECT_EQ(again.out.find("BIN1"), std::string::npos);

  // A question with no answer left ends the run instead of waiting.
  Volume unanswered_volume(2);
  unanswered_volume.set_entry(0, Entry{"GONE", kvr::TYPE_PROG, 4, 1});
  make_kvr_directory("UN", unanswered_volume);
  kvrtest::RunResult unanswered = run_kvrutil({"VERIFY", "UN"}, c_drive_.path());
  EXPECT_EQ(unanswered.exit_code, 1);
  EXPECT_EQ(unanswered.err, "Input ended.\n");
}

// VTDCAT of a VTD disc in the start drive asks for the DOS disc back before it
// ends (only a start drive A: or B: can hold one).
TEST_F(CatalogCommand, DosDiscIsAskedBackForTheStartDrive) {
  map_image('A', disc_image());
  static char program[] = "kvrutil", word[] = "VTDCAT", drive[] = "A:";
  // Laid out like the arguments of main: a null pointer closes the array and is not part of the
  // count of 3. All of it is static, because the program state keeps the pointer after this test.
  static char* argv[] = {program, word, drive, nullptr};
  kvr::saved_argc = 3;
  kvr::saved_argv = argv;
  enter_cmd_mode();
  kvr::start_drive = 0;
  // The prompt waits for Enter, so the x before it must be read and ignored; no key may be left
  // over at the end.
  keys.type("x").enter();

  // The command ends the program instead of returning, and under the fixture that arrives as an
  // exception carrying the exit code.
  try {
    kvr::command_vtdcat();
    FAIL() << "the command returned";
  } catch (const kvrtest::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  const std::string ask = "Please insert a DOS disc in drive A and press [Enter].\n";
  // The size is checked first, as the subtraction below would wrap round on shorter output. Only
  // the tail is compared: the request must be the last thing printed.
  ASSERT_GE(streams.out.size(), ask.size());
  EXPECT_EQ(streams.out.substr(streams.out.size() - ask.size()), ask);
  EXPECT_EQ(keys.remaining(), 0u);
}

}  // namespace
}  // namespace cattest
