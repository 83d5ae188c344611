// The names check in chooses and the answers it takes: default and generated
// KVR names with their DOS files, addresses, record sizes and typed names.
#include <gtest/gtest.h>

#include "checkin_fixture.h"
#include "checkio/check_in.h"
#include "console/input.h"
#include "core/state.h"
#include "volume/records.h"

namespace citest {
namespace {

// Checks naming from three sides. Table-driven check ins compare the KVR name in the new entry,
// the DOS name stored with it and the file on the disc. The rule functions are then called
// directly, without any files. Last, the question functions are fed from the keyboard while a
// recorder catches their messages. The naming functions work on the global buffer kvr::kvr_name,
// so a test sets it or has it filled before reading it. Values such as 77 or 0x11111111 are put in
// first to show when an answer left a variable alone.
struct NameCase {
  const char* what;
  std::string source;        // on C:, in the case's directory when dest is "\r"
  std::string dest;          // "\r": the source's own directory
  int type;
  std::vector<std::string> present;  // files already in the destination
  // As it stands in the entry: ten characters, filled up with blanks.
  std::string kvr_name;
  std::string dos_file;      // the new file, in the destination
};

class CheckinNames : public CheckinTest {};

// A name already taken leads to a generated one. NOTES.TXT as DOS text becomes NOTES, but with
// NOTES present it becomes NOTESTXT_A, and the ten characters are split after the eighth into the
// DOS name NOTESTXT._A. In its own directory the source itself occupies NOTES, which gives
// NOTES_A.
TEST_F(CheckinNames, DefaultAndGeneratedNames) {
  const std::vector<NameCase> cases = {
      {"PROG keeps the extension letters", "prog.bas", "OUT\\", kvr::TYPE_PROG, {}, "PROGBAS   ", "PROGBAS"},
      {"DOS text drops TXT", "NOTES.TXT", "OUT\\", kvr::TYPE_DOS_TEXT, {}, "NOTES     ", "NOTES"},
      {"DOS text in its own directory", "NOTES", "\r", kvr::TYPE_DOS_TEXT, {}, "NOTES_A   ", "NOTES_A"},
      {"the next letter when _A is taken", "NOTES", "\r", kvr::TYPE_DOS_TEXT, {"NOTES_A"}, "NOTES_B   ", "NOTES_B"},
      {"generated names keep TXT", "NOTES.TXT", "OUT\\", kvr::TYPE_DOS_TEXT, {"NOTES"}, "NOTESTXT_A",
       "NOTESTXT._A"},
      {"SYSTM gets the SYS_ prefix", "BOOT.BIN", "OUT\\", kvr::TYPE_SYSTM, {}, "SYS_BOOTBI", "SYS_BOOT.BI"},
      {"SYSTM generated names", "BOOT.BIN", "OUT\\", kvr::TYPE_SYSTM, {"SYS_BOOT.BI"}, "SYS_BOOT_A",
       "SYS_BOOT._A"},
      {"a SYS name keeps its name", "SYSTEM", "OUT\\", kvr::TYPE_SYSTM, {}, "SYSTEM    ", "SYSTEM"},
      {"lower case and signs", "a$b-c.d", "OUT\\", kvr::TYPE_BIN, {}, "A$B-CD    ", "A$B-CD"},
  };
  int n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a directory of its own, so no earlier entry or file can influence the choice
    // of name and the new entry is at index 0.
    const std::string dir = "CASE" + std::to_string(++n);
    make_file(dir + "/" + c.source, bytes_of("some text\r\n"));
    const std::string dest_dir = c.dest == "\r" ? dir : dir + "/OUT";
    kvrtest::make_directory(host(dest_dir));
    for (const std::string& name : c.present) make_file(dest_dir + "/" + name, bytes_of("there"));
    kvrtest::make_directory(host(dir + "/OUT"));

    Presets p;
    p.type = c.type;
    p.load = p.exec = 0x1000;
    // A lone return is passed on as it is, since it stands for the source's own directory and must
    // not get a path in front of it.
    const std::string dest = c.dest == "\r" ? c.dest : "C:\\" + dir + "\\" + c.dest;
    EXPECT_EQ(command_check_in("C:\\" + dir + "\\" + c.source, dest, p), 0) << streams.err;
    Bytes e = entry(dest_dir, 0);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(entry_name(e), c.kvr_name);
    EXPECT_EQ(stored_name(dest_dir, 0), c.dos_file);
    EXPECT_EQ(name_marker(dest_dir, 0), 0);  // derived from the KVR name
    EXPECT_TRUE(exists(dest_dir + "/" + c.dos_file));
    // The files that were in the way are avoided, not overwritten.
    for (const std::string& name : c.present) EXPECT_EQ(file(dest_dir + "/" + name), bytes_of("there"));
    streams.clear();
  }
}

// The letters A to X are all used up while NOTES_Y is still free, so the failure shows that the
// generated names end at X.
TEST_F(CheckinNames, AllGeneratedNamesTaken) {
  make_file("NOTES", bytes_of("x\r\n"));
  for (char c = 'A'; c <= 'X'; ++c) make_file(std::string("NOTES_") + c, bytes_of("taken"));
  Presets p;
  p.type = kvr::TYPE_DOS_TEXT;
  enter_cmd_mode(true);
  EXPECT_EQ(command_check_in("NOTES", "\r", p), -1);
  EXPECT_EQ(streams.err, "Cannot generate unique destination file name.\n");
  // Nothing is left behind: the directory file this check in made is gone.
  EXPECT_FALSE(exists("KVRVTD.DIR"));
  EXPECT_FALSE(exists("NOTES_Y"));
}

// The entry keeps the name as given, lower case included, while the DOS name is in upper case.
// MINE belongs to a foreign file, so the name is filled up to eight characters with underscores
// and given a numbered extension.
TEST_F(CheckinNames, AGivenNameTakesAUniqueDosName) {
  make_file("SRC.BIN", counting(300));
  make_file("OUT/MINE", bytes_of("not ours"));
  Presets p;
  p.type = kvr::TYPE_BIN;
  p.name = "Mine";
  EXPECT_EQ(command_check_in("SRC.BIN", "OUT\\", p), 0) << streams.err;
  EXPECT_EQ(entry_name(entry("OUT", 0)), "Mine      ");
  EXPECT_EQ(stored_name("OUT", 0), "MINE____._00");
  EXPECT_EQ(name_marker("OUT", 0), 1);  // a generated DOS name
  EXPECT_EQ(file("OUT/MINE____._00"), cat(counting(300), filled(212, 0xFF)));
  EXPECT_EQ(file("OUT/MINE"), bytes_of("not ours"));
}

// Zero means valid, -1 refused. Trailing blanks and names over ten characters pass, while an inner
// blank, a dot, a hyphen or nothing but blanks do not. Above ASCII, 0xA1 and 0xFE are accepted and
// their neighbours 0xA0 and 0xFF refused. Default names are not held to this rule: A$B-C below
// keeps its hyphen.
TEST(KvrNameRule, ValidNames) {
  const struct {
    std::string text;
    int length;
    int result;
  } cases[] = {
      {"my file", 7, -1},     {"A.B", 3, -1},          {"   ", 3, -1},      {"Data_1", 6, 0},
      {"ABCDEFGHIJKL", 12, 0}, {"\xA1", 1, 0},          {"\xA0", 1, -1},    {"\xFF", 1, -1},
      {"\xFE", 1, 0},          {"PROG  ", 6, 0},        {"A-B", 3, -1},     {"", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kvr::valid_kvr_name(c.text.c_str(), c.length), c.result);
  }
}

// Suffix 0 asks for the plain name, 1 for _A, 2 for _B. The dot is dropped first, then the name is
// cut to make room: REPORTDAT with suffix 2 becomes REPORTDA and then REPORTDA_B. Without a suffix
// all ten places are free, so ABCDEFGH.IJK gives ABCDEFGHIJ.
TEST(KvrNameRule, DefaultNames) {
  const struct {
    const char* name;
    int suffix;
    int type;
    const char* kvr_name;
  } cases[] = {
      {"REPORT.DAT", 0, kvr::TYPE_BIN, "REPORTDAT "},   {"REPORT.DAT", 2, 0, "REPORTDA_B"},
      {"PLOT", 1, 0, "PLOT_A    "},                     {"NOTES.TXT", 0, kvr::TYPE_DOS_TEXT, "NOTES     "},
      {"NOTES.TXT", 0, kvr::TYPE_ASCII, "NOTESTXT  "},  {"A$B-C", 0, kvr::TYPE_BIN, "A$B-C     "},
      {"SYSLIB", 0, kvr::TYPE_SYSTM, "SYSLIB    "},     {"ABCDEFGH.IJK", 0, kvr::TYPE_BIN, "ABCDEFGHIJ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::default_kvr_name(c.name, c.suffix, c.type);
    EXPECT_STREQ(kvr::kvr_name, c.kvr_name);
  }
}

// Eight characters are read and a ninth is ignored, so 0000000A1 gives 0xA. Too few digits or a
// wrong one give 0, which a caller cannot tell from a real address of zero.
TEST(KvrNameRule, HexAddresses) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {{"FFFBCEE2", 0xFFFBCEE2}, {"fffbcee3", 0xFFFBCEE3}, {"0000000A1", 0xA}, {"0000000G", 0},
               {"00000000", 0},          {"1234567", 0}};
  for (const auto& c : cases) EXPECT_EQ(kvr::parse_hex8(c.text), c.value) << c.text;
}

// The questions answered through the keyboard.
class CheckinAnswers : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    kvr::set_display(&recorder);
  }
  void TearDown() override {
    kvr::set_display(nullptr);
    CheckinTest::TearDown();
  }
  bool shown(const std::string& message) const { return recorder.find(17, message) >= 0; }
  kvrtest::ScreenRecorder recorder;
};

// A refused answer shows its message, leaves the value alone and asks again, which is why those
// cases queue a second Enter to accept what is there.
TEST_F(CheckinAnswers, AddressAnswers) {
  const struct {
    const char* what;
    std::string keys;
    bool f8;
    int result;
    std::uint32_t value;
    const char* message;
  } cases[] = {
      {"seven digits", "1234567\r\r", false, 0, 0x11111111, "Must be an 8-digit hex number."},
      {"eight zeros", "00000000\r\r", false, 0, 0x11111111, "Invalid input."},
      {"seven zeros and G", "0000000G\r\r", false, 0, 0x11111111, "Invalid input."},
      {"Enter keeps the value", "\r", false, 0, 0x11111111, nullptr},
      {"an address", "0001abCD\r", false, 0, 0x0001ABCD, nullptr},
      {"F8", "", true, -1, 0x11111111, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keys.type(c.keys);
    if (c.f8) keys.f(8);
    std::uint32_t value = 0x11111111;
    EXPECT_EQ(kvr::ask_hex_address("Address?\n", &value), c.result);
    EXPECT_EQ(value, c.value);
    if (c.message != nullptr) {
      EXPECT_TRUE(shown(c.message));
    }
    EXPECT_EQ(keys.remaining(), 0u);
  }
}

// F2 chooses BDAT, which leads to the record size question. Text that is no number and a zero both
// fall back to 256, whereas a bare Enter keeps the 77 already there. Leaving with F8 returns type
// 0, not -1.
TEST_F(CheckinAnswers, RecordSizeAnswers) {
  const struct {
    std::string keys;
    bool f8;
    int type;
    int record_size;
  } cases[] = {{"128\r", false, kvr::TYPE_BDAT, 128}, {"abc\r", false, kvr::TYPE_BDAT, 256},
               {"0\r", false, kvr::TYPE_BDAT, 256},   {"\r", false, kvr::TYPE_BDAT, 77},
               {"", true, 0, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    keys.f(2).type(c.keys);
    if (c.f8) keys.f(8);
    int record_size = 77;
    std::uint32_t load = 0, exec = 0;
    EXPECT_EQ(kvr::ask_file_type(&record_size, &load, &exec), c.type);
    EXPECT_EQ(record_size, c.record_size);
  }
}

// The result is 1 for a typed name, 0 when the default stays and -1 for F8. After a refusal the x
// is used up by the message and the Enter keeps the default; taken as a name, x would have given
// 1.
TEST_F(CheckinAnswers, TypedKvrNames) {
  const struct {
    const char* what;
    std::string keys;
    bool f8;
    int result;
    const char* kvr_name;
    bool refused;
  } cases[] = {
      {"lower case kept", "Data_1\r", false, 1, "Data_1    ", false},
      {"12 characters cut to 10", "ABCDEFGHIJKL\r", false, 1, "ABCDEFGHIJ", false},
      {"blanks keep the default", "   \r", false, 0, "DEFAULT   ", false},
      {"a byte 0xA1", "\xA1Z\r", false, 1, "\xA1Z        ", false},
      {"an embedded blank is refused", "my file\rx\r", false, 0, "DEFAULT   ", true},
      {"a dot is refused", "A.B\rx\r", false, 0, "DEFAULT   ", true},
      {"0xA0 is refused", "\xA0\rx\r", false, 0, "DEFAULT   ", true},
      {"0xFF is refused", "\xFF\rx\r", false, 0, "DEFAULT   ", true},
      {"F8", "", true, -1, "DEFAULT   ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvrtest::ScreenRecorder fresh;
    // The recorder is emptied by assignment because the display points at this very object.
    // Without it, a refusal from an earlier case would still be found by shown().
    recorder = fresh;
    std::snprintf(kvr::kvr_name, sizeof kvr::kvr_name, "DEFAULT   ");
    keys.type(c.keys);
    if (c.f8) keys.f(8);
    EXPECT_EQ(kvr::ask_kvr_name(), c.result);
    EXPECT_STREQ(kvr::kvr_name, c.kvr_name);
    EXPECT_EQ(shown("Invalid KVBASIC file name."), c.refused);
    EXPECT_EQ(keys.remaining(), 0u);
  }
}

// A bad name given in advance ends the check in with an error instead of a new question, and no
// directory file is left behind.
TEST_F(CheckinAnswers, AnInvalidNameFromTheCommandLine) {
  make_file("SRC", counting(10));
  enter_cmd_mode(true);
  Presets p;
  p.type = kvr::TYPE_BIN;
  p.name = "A.B";
  EXPECT_EQ(command_check_in("SRC", "\r", p), -1);
  EXPECT_EQ(streams.err, "Invalid KVBASIC file name.\n");
  EXPECT_EQ(file("SRC"), counting(10));
  EXPECT_FALSE(exists("KVRVTD.DIR"));
}

}  // namespace
}  // namespace citest
