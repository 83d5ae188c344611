// CHECKOUT and CO as a user runs them: the built program with its arguments,
// the N and S switches wherever they stand, and the exit codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checkio/checkout_fixture.h"

namespace cotest {
namespace {

using kvrtest::run_kvrutil;

class CheckOutCommand : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    make_library();
  }
  // True while LETTER is still a KVR file: entry 1 holds the type word it was made with and the
  // DOS file is there. A check out that purged the entry or removed the file, even one without the
  // other, turns this false.
  bool letter_kept() { return type_at(directory_file(), LETTER_INDEX) == 0x0001 && exists("KVR/LETTER"); }
};

// Lower case is accepted for the command and both directories, and a relative destination stays
// relative in the message but in upper case: out is shown as OUT\PLOTP. PLOT is typed as stored
// because the case of a KVR name counts, as the row with letter in FailuresEndWithExitCodeOne
// shows.
TEST_F(CheckOutCommand, ExportAsABatchJobSeesIt) {
  kvrtest::RunResult r = run_kvrutil({"co", "kvr", "PLOT", "out"}, c_drive_.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes());
  EXPECT_FALSE(exists("KVR/PLOT"));
  EXPECT_EQ(r.out,
            "Exporting KVR file: \"PLOT      \"\nDestination DOS file: OUT\\PLOTP\n"
            "Please note the following statistics of the source KVR file.\nFile type: PROG\nFile size: 2 blocks\n"
            "\nCheck out completed.\n");
  EXPECT_EQ(r.err, "");
}

struct SwitchCase {
  std::vector<std::string> args;
  const char* exported;  // on C:
  // Chooses the bytes expected in the export: the DOS text of LETTER when true, its raw sector
  // when false.
  bool converted;
  bool kept;
};

TEST_F(CheckOutCommand, SwitchesForAsciiFiles) {
  const SwitchCase cases[] = {
      {{"CHECKOUT", "KVR", "LETTER", "OUT"}, "OUT/LETTER.TXT", true, false},
      {{"CHECKOUT", "KVR", "LETTER", "OUT", "/N", "/S"}, "OUT/LETTERA", false, true},
      {{"CHECKOUT", "KVR", "LETTER", "OUT", "/NS"}, "OUT/LETTERA", false, true},
      {{"CHECKOUT", "KVR", "LETTER", "OUT", "-sn"}, "OUT/LETTERA", false, true},
      {{"CHECKOUT", "KVR", "LETTER", "/S"}, "KVR/LETTER.TXT", true, true},
      {{"CHECKOUT", "KVR", "LETTER", "OUT", "/QN"}, "OUT/LETTERA", false, false},
      // A plain word ends the switches: the /N after it is not read.
      {{"CHECKOUT", "KVR", "LETTER", "OUT", "/S", "WORD", "/N"}, "OUT/LETTER.TXT", true, true},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    // A row without S purges LETTER, so the next row needs a new library to find it again.
    start_afresh();
    make_library();
    kvrtest::RunResult r = run_kvrutil(c.args, c_drive_.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file(c.exported), c.converted ? bytes_of(letter_text()) : letter_bytes());
    EXPECT_EQ(letter_kept(), c.kept);
  }
}

// PLOT is a PROG file, so N and S change nothing: it is exported as PLOTP with its own bytes, and
// KVR/PLOT goes in spite of /S. The empty standard output is the effect of /Q.
TEST_F(CheckOutCommand, SwitchesLeaveOtherTypesAlone) {
  kvrtest::RunResult r = run_kvrutil({"CO", "KVR", "PLOT", "OUT", "/N", "/S", "/Q"}, c_drive_.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes());
  EXPECT_FALSE(exists("KVR/PLOT"));
  EXPECT_EQ(r.out, "");
}

TEST_F(CheckOutCommand, FailuresEndWithExitCodeOne) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"CHECKOUT", "KVR"},
       "Missing parameter!\nThe argument name is missing.\n"
       "Usage: kvrutil CHECKOUT directory name [destination] [/N] [/S] [/Q] [/W]\n"},
      {{"CO", "KVR", "letter"}, "Cannot find letter    .\n"},
      {{"CO", "KVR", "PLOT", "NOSUCH\\X"}, "Invalid pathname.\n"},
      {{"CO", "NOSUCH", "PLOT"},
       "Cannot access NOSUCH\\KVRVTD.DIR! Is this disc write-protected?\n"
       "NOSUCH is not there: make it first, or name a directory that is.\n"},
      {{"CO", std::string(90, 'D'), "PLOT"},
       "Invalid parameter value!\nAn argument of 90 characters is too long here (at most 80).\n"
       "Usage: kvrutil CHECKOUT directory name [destination] [/N] [/S] [/Q] [/W]\n"},
  };
  // The rows share one library with no fresh start between them, so the checks on the directory
  // file and on PLOT that end a row also secure the state the next row relies on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    kvrtest::RunResult r = run_kvrutil(c.args, c_drive_.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(directory_file(), library_);
    EXPECT_EQ(file("KVR/PLOT"), plot_bytes());
  }
}

}  // namespace
}  // namespace cotest
