// CHECKIN and CI as a user runs them: the argument errors, every switch, the
// quiet and wait letters anywhere, the exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkin_fixture.h"
#include "volume/records.h"

namespace citest {
namespace {

// Reads one 32-byte entry straight from the file, so the tests do not depend on the program's own
// reader. Entries start at byte 512: index 1 covers bytes 544 to 575. An entry that the file is
// too short to hold comes back empty, so a caller should check the size before it looks at fields.
Bytes dir_entry(const std::string& dir_file, int index) {
  Bytes d = kvrtest::read_file(dir_file);
  std::size_t at = 512 + static_cast<std::size_t>(index) * 32;
  return at + 32 <= d.size() ? Bytes(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 32)
                             : Bytes{};
}

// Every run must fail with exit code 1, print nothing on standard output and create no directory
// file. The spellings CI, Ci and ci also show that the case of the command does not matter.
TEST(CheckinCommand, ArgumentErrors) {
  // Some cases differ only in a detail: /S with one value is a missing parameter, with a zero
  // among its two values an invalid one. A destination that is an existing file is refused just
  // like one that does not exist.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"checkin", "F"}, "Missing parameter!\n"},
      {{"CI", "F", "OUT"}, "Invalid parameter value!\n"},
      {{"Ci", "F", "/R"}, "File type was not specified!\n"},
      {{"ci", "F", "NODIR", "/A"}, "Invalid destination directory!\n"},
      {{"ci", "F", "F", "/A"}, "Invalid destination directory!\n"},
      {{"ci", "F", "/D", "/R"}, "Invalid parameter value!\n"},
      {{"ci", "F", "/W"}, "Invalid parameter value!\n"},
      {{"ci", "F", "/X"}, "Invalid parameter value!\n"},
      {{"ci", "F", "/"}, "Invalid parameter value!\n"},
      {{"ci", "F", "/A", "word"}, "Invalid parameter value!\n"},
      {{"ci", "F", "/S", "1000"}, "Missing parameter!\n"},
      {{"ci", "F", "/S", "0", "1000"}, "Invalid parameter value!\n"},
      {{"ci", "F", "/S", "1000", "/0"}, "Invalid parameter value!\n"},
      {{"ci", std::string(130, 'F'), "/A"}, "Invalid parameter value!\n"},
      {{"ci", "NONE", "/A"}, "Cannot access NONE.\n"},
      {{"ci", "OUT/Missing.txt", "/T"}, "Cannot access OUT/Missing.txt.\n"},  // as typed
      {{"ci", "F", "/B", "/NA.B"}, "Invalid KVBASIC file name.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
    // A fresh directory for each case, so a directory file found afterwards can only come from
    // this run.
    kvrtest::TempDir work;
    // F and OUT exist, so a case that names them fails for its arguments and not for a missing
    // file.
    kvrtest::write_file(work / "F", "text\r\n");
    kvrtest::make_directory(work / "OUT");
    kvrtest::RunResult run = kvrtest::run_kvrutil(c.args, work.path());
    EXPECT_EQ(run.exit_code, 1);
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err);
    EXPECT_EQ(run.out, "");
    // Looks both beside the source and in OUT, since either could be the destination depending on
    // the arguments.
    EXPECT_FALSE(kvrtest::file_exists(work / "KVRVTD.DIR"));
    EXPECT_FALSE(kvrtest::file_exists(work / "OUT/KVRVTD.DIR"));
  }
}

// Each row checks in the same file F and reads the type, the name and the last four bytes back
// from the new entry. For /D the last two bytes hold the record size in words, high byte first:
// 256 bytes are 128 words, 0x0080, and 512 bytes are 0x0100. For /S they are the tail of the
// second value, fffbcee2, which fills all four bytes. A name given with /N is cut to ten
// characters, and a SYSTM file gets the prefix SYS_.
TEST(CheckinCommand, EverySwitch) {
  const struct {
    std::vector<std::string> switches;
    // A BDAT source must agree with its header, so those rows pair a header for one record with
    // exactly one record of the expected size.
    Bytes source;
    std::uint16_t type;
    std::string kvr_name;
    Bytes tail;  // entry bytes 28-31
  } cases[] = {
      {{"/A"}, bytes_of("x"), kvr::TYPE_ASCII, "F         ", {0, 0, 0, 0}},
      {{"/B"}, bytes_of("x"), kvr::TYPE_BIN, "F         ", {0x20, 0x20, 0, 0}},
      {{"-c"}, bytes_of("x"), kvr::TYPE_CODE, "F         ", {0, 0, 0, 0}},
      {{"/D"}, cat(kvrtest::bdat_header(1), filled(256, 1)), kvr::TYPE_BDAT, "F         ", {0x20, 0x20, 0, 0x80}},
      {{"/D", "512"}, cat(kvrtest::bdat_header(1), filled(512, 1)), kvr::TYPE_BDAT, "F         ",
       {0x20, 0x20, 0x01, 0x00}},
      {{"/D", "/512"}, cat(kvrtest::bdat_header(1), filled(512, 1)), kvr::TYPE_BDAT, "F         ",
       {0x20, 0x20, 0x01, 0x00}},
      {{"/DX"}, cat(kvrtest::bdat_header(1), filled(256, 1)), kvr::TYPE_BDAT, "F         ", {0x20, 0x20, 0, 0x80}},
      {{"/data"}, bytes_of("x"), kvr::TYPE_DATA, "F         ", {0, 0, 0, 0}},
      {{"/P", "/Nmyprogram12"}, bytes_of("x"), kvr::TYPE_PROG, "myprogram1", {0x20, 0x20, 0, 0}},
      {{"/S", "1000", "fffbcee2"}, bytes_of("abcdef"), kvr::TYPE_SYSTM, "SYS_F     ", {0xFF, 0xFB, 0xCE, 0xE2}},
      {{"/T"}, bytes_of("x"), kvr::TYPE_ASCII, "F         ", {0, 0, 0, 0}},
      {{"/TXT"}, bytes_of("x"), kvr::TYPE_ASCII, "F         ", {0, 0, 0, 0}},
      {{"/TEXT"}, bytes_of("x"), kvr::TYPE_TEXT, "F         ", {0, 0, 0, 0}},
      {{"/U"}, bytes_of("x"), kvr::TYPE_OMRA, "F         ", {0, 0, 0, 1}},
      {{"/Q", "/B"}, bytes_of("x"), kvr::TYPE_BIN, "F         ", {0x20, 0x20, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0]);
    kvrtest::TempDir work;
    kvrtest::write_file(work / "F", c.source);
    kvrtest::make_directory(work / "OUT");
    std::vector<std::string> args = {"CHECKIN", "F", "OUT"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    kvrtest::RunResult run = kvrtest::run_kvrutil(args, work.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // OUT starts without a directory file, so the new entry is the first one.
    Bytes e = dir_entry(work / "OUT/KVRVTD.DIR", 0);
    // Stops here if the entry is missing, because the helpers below read fixed positions in it.
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(entry_type_of(e), c.type);
    EXPECT_EQ(entry_name(e), c.kvr_name);
    EXPECT_EQ(entry_tail(e), c.tail);
  }
}

TEST(CheckinCommand, ProgressLinesAndQuietLetters) {
  kvrtest::TempDir work;
  kvrtest::write_file(work / "prog.bas", std::string(1000, 'p'));
  // Without a destination the file goes into the source's own directory, and there it is renamed,
  // not copied: prog.bas must be gone afterwards.
  kvrtest::RunResult run = kvrtest::run_kvrutil({"ci", "prog.bas", "/P"}, work.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "The name of the destination file in .\\KVRVTD.DIR is \"PROGBAS   \".\n"
            "Creating/renaming a destination DOS KVR file as \".\\PROGBAS\".\n"
            "File successfully checked in.\n\n");
  EXPECT_FALSE(kvrtest::file_exists(work / "prog.bas"));
  // The 1000 bytes are filled up to whole 256-byte sectors, four of them.
  EXPECT_EQ(kvrtest::read_file(work / "PROGBAS").size(), 1024u);

  // A name is a name: its Q and W neither quieten the run nor wait for Enter
  // (input is closed), and it keeps its case.
  kvrtest::write_file(work / "other", "x");
  kvrtest::RunResult named = kvrtest::run_kvrutil({"ci", "other", "/NQuitWait", "/B"}, work.path());
  EXPECT_EQ(named.exit_code, 0) << named.err;
  // The entry keeps the case as typed, while the DOS file name is made upper case.
  EXPECT_EQ(named.out,
            "The name of the destination file in .\\KVRVTD.DIR is \"QuitWait  \".\n"
            "Creating/renaming a destination DOS KVR file as \".\\QUITWAIT\".\n"
            "File successfully checked in.\n\n");
  // Index 1, because PROGBAS from the first run already holds index 0.
  EXPECT_EQ(entry_name(dir_entry(work / "KVRVTD.DIR", 1)), "QuitWait  ");
}

// W and Q are appended to the type letter here. The line feed passed as input answers the prompt.
TEST(CheckinCommand, WaitLetterAnywhere) {
  kvrtest::TempDir work;
  kvrtest::write_file(work / "F", "x");
  kvrtest::RunResult run = kvrtest::run_kvrutil({"ci", "F", "/AWQ"}, work.path(), {}, "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The whole output is compared: Q drops the progress lines but not the prompt, which the user
  // has to see in order to answer it.
  EXPECT_EQ(run.out, "Please make sure all disc(s) are in drive.  Hit [Enter] to start.\n");
  // The extra letters must not change the type that A selects.
  EXPECT_EQ(entry_type_of(dir_entry(work / "KVRVTD.DIR", 0)), kvr::TYPE_ASCII);
}

// Three runs build on each other: a first check in, one refused for its duplicate name, and the
// same one let through by /R. The sizes tell the two contents apart: 300 bytes take two sectors,
// 512 bytes, and 600 take three, 768.
TEST(CheckinCommand, DuplicateNamesAndTheReplaceSwitch) {
  kvrtest::TempDir work;
  kvrtest::make_directory(work / "OUT");
  kvrtest::write_file(work / "F", std::string(300, 'a'));
  // The later steps need this entry to exist, so a failure ends the test.
  ASSERT_EQ(kvrtest::run_kvrutil({"ci", "F", "OUT", "/B", "/Q"}, work.path()).exit_code, 0);

  kvrtest::write_file(work / "F", std::string(600, 'b'));
  kvrtest::RunResult refused = kvrtest::run_kvrutil({"ci", "F", "OUT", "/B", "/Q"}, work.path());
  EXPECT_EQ(refused.exit_code, 1);
  // The message appears in spite of /Q, which quietens progress and not errors.
  EXPECT_EQ(refused.err, "Duplicate KV BASIC file name: \"F         \"!\n");
  // Still the two sectors of the first run, so the refusal came before the old file was touched.
  EXPECT_EQ(kvrtest::read_file(work / "OUT/F").size(), 512u);

  kvrtest::RunResult replaced = kvrtest::run_kvrutil({"ci", "F", "OUT", "/B", "/R", "/Q"}, work.path());
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  Bytes f = kvrtest::read_file(work / "OUT/F");
  EXPECT_EQ(f.size(), 768u);
  // The last byte of the new source; what follows it up to 768 is filling.
  EXPECT_EQ(f[599], 'b');
  Bytes e = dir_entry(work / "OUT/KVRVTD.DIR", 0);
  EXPECT_EQ(entry_count(e), 3u);
  // The end mark directly after the first entry shows that the replacement did not add a second
  // one.
  EXPECT_EQ(entry_type_of(dir_entry(work / "OUT/KVRVTD.DIR", 1)), kvr::TYPE_END);
}

}  // namespace
}  // namespace citest
