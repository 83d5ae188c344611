// The command-line framework: command words, switch letters, argument helpers,
// and the built program as a batch job runs it.
#include <cstring>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "core/state.h"
#include "support/harness.h"

namespace {

using kvrtest::run_kvrutil;

// Checks how kvrutil reads its command line at two levels. The CommandLine tests call the kvr
// helpers inside the test process, while the BuiltProgram tests start the program itself in a
// temporary directory and look at its exit code, output and error text. The has_switch calls pass
// only a letter, so set_args must first point kvr::saved_argc and kvr::saved_argv at the argument
// list under test. The other helpers get their text as a parameter and need no such list.
class CommandLine : public kvrtest::KvrTest {
 protected:
  // Builds the list as main receives it: the program name first, a null pointer last. The count
  // includes the name but not the null, so {"PACK", "/"} gives saved_argc 3 and four pointers.
  void set_args(std::vector<std::string> args) {
    storage_ = std::move(args);
    storage_.insert(storage_.begin(), "kvrutil");
    pointers_.clear();
    // Pointers are taken only after the insert, which moves the strings and may reallocate them;
    // pointers taken earlier could dangle.
    for (auto& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
    kvr::saved_argc = static_cast<int>(storage_.size());
    kvr::saved_argv = pointers_.data();
  }
  // Owns the characters that pointers_ refers to. Both are members so that the saved globals stay
  // valid after set_args returns.
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// Switch letters count anywhere in any switch argument; what a switch carries
// (a name, a size, addresses, an interleave) and a place are no switches.
TEST_F(CommandLine, SwitchLettersCountAnywhereInAnySwitchArgument) {
  struct Case {
    std::vector<std::string> args;
    char letter;
    int expected;
  } cases[] = {
      {{"CHECKIN", "f", "/NQUIT"}, 'Q', 0},
      {{"CHECKIN", "f", "/NQUIT", "/AW"}, 'W', 1},
      {{"checkin", "f", "K", "/T", "/NTWO"}, 'W', 0},
      {{"CI", "f", "K", "/NQW", "/q"}, 'Q', 1},
      {{"PUT", "f", "A:", "/B", "/NNEWONE"}, 'W', 0},
      {{"PUT", "f", "A:", "/BQ", "/NNEWONE"}, 'Q', 1},
      {{"PUT", "-quick", "A:", "/B"}, 'Q', 0},
      {{"CHECKIN", "f", "/D", "/512W"}, 'W', 0},
      {{"CHECKIN", "f", "/D", "/512", "/W"}, 'W', 1},
      {{"CHECKIN", "f", "/DATA", "/W"}, 'W', 1},
      {{"CHECKIN", "f", "/S", "/1000Q", "-2000W", "/NX"}, 'Q', 0},
      {{"CHECKIN", "f", "/S", "/1000Q", "-2000W", "/NX"}, 'W', 0},
      {{"CHECKIN", "f", "/S", "1000", "2000", "-Q"}, 'Q', 1},
      {{"INITIALIZE", "A", "/I3Q"}, 'Q', 0},
      {{"MOUNT", "A:", "-mountq"}, 'Q', 0},
      {{"MOUNT", "A:", "mnt", "/FQ"}, 'Q', 1},
      {{"CHECKOUT", "D", "NAME", "/NW"}, 'W', 1},
      {{"CHECKIN", "f", "/aw"}, 'W', 1},
      {{"CHECKIN", "f", "-q"}, 'Q', 1},
      {{"CHECKIN", "quiet", "/A"}, 'Q', 0},  // a plain argument is no switch
      {{"CHECKIN", "f", "/A"}, 'A', 1},
      {{"CHECKIN", "f", "Q/"}, 'Q', 0},
      {{"PACK", "/"}, '/', 0},                // the leading character itself does not count
  };
  for (const Case& c : cases) {
    set_args(c.args);
    EXPECT_EQ(kvr::has_switch(c.letter), c.expected) << c.args.back() << " " << c.letter;
  }
}

TEST_F(CommandLine, NumberAndHexSwitchesAndTextHelpers) {
  EXPECT_EQ(kvr::switch_number("/512"), 512);
  // Reading stops at the first character that is no digit, so the 4 after the x is dropped; with
  // no digits at all, as in /R, the result is 0.
  EXPECT_EQ(kvr::switch_number("-12x4"), 12);
  EXPECT_EQ(kvr::switch_number("/R"), 0);
  EXPECT_EQ(kvr::switch_number("256"), 256);
  // A writable array, because switch_hex turns its argument to upper case in place.
  char hex1[] = "/fffbcee2";
  EXPECT_EQ(kvr::switch_hex(hex1), 0xFFFBCEE2u);
  EXPECT_STREQ(hex1, "/FFFBCEE2");
  char hex2[] = "-1aG7";
  EXPECT_EQ(kvr::switch_hex(hex2), 0x1Au);
  EXPECT_EQ(kvr::last_char("A:"), ':');
  EXPECT_EQ(kvr::last_char(""), '\0');
  char text[] = "dir\\Sub-1";
  kvr::upcase(text);
  EXPECT_STREQ(text, "DIR\\SUB-1");
  // A backslash is added unless the text already ends in a colon or a backslash, so an empty name
  // becomes a lone backslash.
  char dirs[][8] = {"A:", "DATA\\", "DATA", ".", ""};
  const char* completed[] = {"A:", "DATA\\", "DATA\\", ".\\", "\\"};
  for (int i = 0; i < 5; ++i) {
    char buffer[16];
    std::strcpy(buffer, dirs[i]);
    kvr::complete_directory(buffer);
    EXPECT_STREQ(buffer, completed[i]);
  }
}

TEST_F(CommandLine, ArgumentThatDoesNotFitIsRefused) {
  enter_cmd_mode();
  char buffer[8];
  kvr::copy_argument(buffer, sizeof buffer, "ABCDE", 2);  // 5 + 2 + terminator fit
  EXPECT_STREQ(buffer, "ABCDE");
  try {
    // Six characters, two reserved and the terminator make 9 bytes for a buffer of 8; the
    // message's limit is 8 - 2 - 1 = 5.
    kvr::copy_argument(buffer, sizeof buffer, "ABCDEF", 2);
    FAIL() << "an argument too long for its buffer was taken";
  } catch (const kvrtest::ProgramExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(streams.err, "Invalid parameter value!\nAn argument of 6 characters is too long here (at most 5).\n");
}

TEST(BuiltProgram, UnknownCommandWord) {
  kvrtest::TempDir work;
  // In first place even /Q and /? are taken as command words, so they get the same refusal and no
  // help text.
  for (const char* word : {"FROB", "initialise", "CAT", "/Q", "/?", "-?"}) {
    auto r = run_kvrutil({word}, work.path());
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.err, "Unknown command!\nkvrutil --help lists the commands.\n") << word;
    EXPECT_EQ(r.out, "") << word;
  }
}

TEST(BuiltProgram, CommandWordsInAnyCase) {
  kvrtest::TempDir work;
  // INITIALIZE refuses the drive C, which shows that the word was recognised.
  for (const char* word : {"initialize", "Initialize", "INIT", "iNiT"}) {
    auto r = run_kvrutil({word, "C"}, work.path());
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.err,
              "Invalid parameter value!\n\"C\" is not a floppy drive: A, B, 0 or 1.\n"
              "Usage: kvrutil INITIALIZE drive [/1 | /2 | /3] [/In]\n")
        << word;
  }
  // Every other command word and short form reaches its own command, which
  // then fails here (no arguments, nothing to work on, no input).
  for (const char* word : {"checkin", "Ci", "checkOut", "co", "Pack", "vtdcat", "Verify", "vtd2dos", "V2d",
                           "Dos2Vtd", "d2v", "dos2dos", "D2D"}) {
    auto r = run_kvrutil({word}, work.path());
    EXPECT_EQ(r.exit_code, 1) << word;
    // Needed beside the next check, which a run that failed silently would also pass.
    EXPECT_NE(r.err, "") << word;
    EXPECT_EQ(r.err.find("Unknown command!"), std::string::npos) << word;
  }
}

TEST(BuiltProgram, MenuWithoutTerminalIsRefused) {
  kvrtest::TempDir work;
  auto r = run_kvrutil({}, work.path());
  EXPECT_EQ(r.exit_code, 1);
  // Only one word of the message is fixed here; the empty output below shows that no menu was
  // printed.
  EXPECT_NE(r.err.find("terminal"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

}  // namespace
