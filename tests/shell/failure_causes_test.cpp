// A failure whose cause the host shows: the message, then a line with the
// cause and what to do; a failure with no such cause gets no line.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"

namespace cattest {
namespace {

using kvrtest::run_kvrutil;

// Runs the built program on places it cannot use and compares the complete error text. The setup
// makes a KVR directory, an empty directory, a text file, a formatted image and a locked copy of
// it; each table row then picks an image for A: or none, and runs one command that must exit with
// 1. The rows share these files, so a command that changed one could alter the result of a later
// row.
TEST_F(CatalogTest, FailuresSayTheirCauseAndWhatToDo) {
  Volume v(2);
  make_kvr_directory("LIB", v);
  kvrtest::make_directory(host("EMPTY"));
  kvrtest::write_file(host("notes.txt"), std::string("Hello\r\n"));
  // A VTD disc, and the same disc without write permission.
  ASSERT_EQ(run_kvrutil({"INIT", "A", "/3"}, c_drive_.path(), {{"KVRUTIL_A", host("disc.img")}}, "\n").exit_code, 0);
  kvrtest::write_file(host("locked.img"), kvrtest::read_file(host("disc.img")));
  // Has to follow the write of the copy. Reading stays allowed, so the disc is still recognised
  // and a command gets as far as its first write before it fails.
  ASSERT_EQ(::chmod(host("locked.img").c_str(), 0444), 0);
  // Only the path is made here, never the file: its absence is what the program reports as a blank
  // disc.
  const std::string blank = host("nwe.imd");
  const std::string locked = host("locked.img");
  const std::string not_set = "A: is not set: set KVRUTIL_A=... to a disc image or a directory.\n";
  const std::string blank_disc =
      "A: holds a blank disc: the image file " + blank + " is not there yet; kvrutil INIT A formats it.\n";
  const std::string write_protected = "A: is write protected: the image file " + locked + " has no write permission.\n";
  const struct {
    std::string image;  // KVRUTIL_A; empty: not set
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"", {"LIST", "Q:"}, "Cannot access disc!\nQ: is not set: set KVRUTIL_Q=... to a directory.\n"},
      {"", {"LIST", "A:"}, "No disc in drive!\n" + not_set},
      {"", {"VTDCAT", "A:"}, "No disc in drive!\n" + not_set},
      {blank, {"LIST", "A:"}, "The disc in drive A is not an KV vtd disc.\n" + blank_disc},
      {blank, {"D2V", "LIB", "A:"}, "The disc in drive A is not an KV VTD disc.\n" + blank_disc},
      {blank, {"PUT", "notes.txt", "A:", "/T"}, "The disc in drive A is not an KV vtd disc.\n" + blank_disc},
      {"", {"LIST", "A"}, "Cannot open file A\\KVRVTD.DIR.\nA is no directory here; drive A is written A:.\n"},
      {"", {"CO", "NOSUCHDIR", "X"},
       "Cannot access NOSUCHDIR\\KVRVTD.DIR! Is this disc write-protected?\n"
       "NOSUCHDIR is not there: make it first, or name a directory that is.\n"},
      {host("disc.img"), {"V2D", "A:", "NOPE"},
       "Cannot access NOPE\\KVRVTD.DIR.\nNOPE is not there: make it first, or name a directory that is.\n"},
      {"", {"LIST", "EMPTY"}, "Cannot open file EMPTY\\KVRVTD.DIR.\nEMPTY holds no KVRVTD.DIR: it is no KVR directory.\n"},
      {locked, {"PUT", "notes.txt", "A:", "/T", "/Q"}, "Write to the destination VTD disc failed.\n" + write_protected},
      {locked, {"LABEL", "A:", "GAMES"}, "Write to the destination VTD disc failed.\n" + write_protected},
      {locked, {"D2V", "LIB", "A:", "/Q"},
       "An error has occurred while writing to the VTD disc in drive A.\n" + write_protected},
      // Nothing is wrong with the place: no line is added.
      {"", {"GET", "LIB", "Z*"}, "No file matches Z*.\n"},
      {locked, {"GET", "A:", "Z*"}, "No file matches Z*.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.image);
    std::map<std::string, std::string> env;
    // Without an image the variable is left out of the map, not set to an empty string.
    if (!c.image.empty()) env["KVRUTIL_A"] = c.image;
    kvrtest::RunResult r = run_kvrutil(c.args, c_drive_.path(), env);
    EXPECT_EQ(r.exit_code, 1);
    // Compares the whole text, so the two Z* rows also prove that no cause line follows their
    // message.
    EXPECT_EQ(r.err, c.err);
  }
  // Stands apart from the table because INIT is given a line of input, as in the setup, and the
  // rows pass none.
  kvrtest::RunResult formatted = run_kvrutil({"INIT", "A"}, c_drive_.path(), {{"KVRUTIL_A", locked}}, "\n");
  EXPECT_EQ(formatted.exit_code, 1);
  EXPECT_EQ(formatted.err, "Formatting failed.\n" + write_protected);
  // Three rows named this image, for LIST, D2V and PUT; a refused command must not leave a new
  // file behind.
  EXPECT_FALSE(kvrtest::file_exists(blank));
}

}  // namespace
}  // namespace cattest
