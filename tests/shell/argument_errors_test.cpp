// Argument errors as a user meets them: the message, then a line naming the
// argument and why, then the command's usage line; switches written together
// ("/T/Q") read as switches; help on one command.
#include <cctype>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"

namespace cattest {
namespace {

using kvrtest::files_in;
using kvrtest::run_kvrutil;

// Runs the built program with one argument list after another and compares exit code, standard
// error and standard output with what a user should see. SetUp puts a KVR directory LIB and a host
// file notes.txt on drive C, and run starts the program there, so plain names in the arguments are
// found on that drive. Each run is a new process; what one leaves for the next is only the files
// on the drive, which matters where a later check-in meets the entry of an earlier one. The help
// test needs neither and stands outside the fixture.
class ArgumentErrors : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The volume gets no entries, so LIB starts with its directory file alone; the check after the
    // refused calls relies on that.
    Volume v(2);
    make_kvr_directory("LIB", v);
    kvrtest::write_file(c_drive_ / "notes.txt", std::string("Hello\r\n"));
  }
  kvrtest::RunResult run(const std::vector<std::string>& args) { return run_kvrutil(args, c_drive_.path()); }
};

TEST_F(ArgumentErrors, NameTheArgumentAndShowTheUsage) {
  // The usage lines are spelled out, not taken from the program, so a change to one has to be made
  // here as well.
  const std::string list_usage = "Usage: kvrutil LIST [source] [pattern] [/C | /J] [/A] [/Q] [/W]\n";
  const std::string init_usage = "Usage: kvrutil INITIALIZE drive [/1 | /2 | /3] [/In]\n";
  const std::string checkin_usage = "Usage: kvrutil CHECKIN file [directory] /type [/Nname] [/R] [/Q]\n";
  // Short forms such as D2V, INIT and CI are typed, but the messages name the full command. What
  // follows a type switch is read as its value first: after /D a record size is due, so "/R" is
  // reported as a bad size although /R is a switch of CHECKIN. After /S two addresses are due, so
  // "100" alone leaves exec missing.
  const struct {
    std::vector<std::string> args;
    // The whole of standard error, compared exactly. The last case has no usage line, since its
    // message already says how to name the file.
    std::string err;
  } cases[] = {
      {{"LIST", "--json"}, "Invalid parameter value!\n\"--json\" is not a switch of LIST.\n" + list_usage},
      {{"LIST", "LIB", "/C", "/J"}, "Invalid parameter value!\n/C and /J do not go together.\n" + list_usage},
      {{"LIST", "LIB", "*", "more"}, "Invalid parameter value!\n\"more\" is one argument too many.\n" + list_usage},
      {{"D2V", "A:", "LIB"},
       "Invalid parameter value!\n\"LIB\" is not a drive: a letter and a colon, such as A:.\n"
       "Usage: kvrutil DOS2VTD directory drive: [/Q] [/W]\n"},
      {{"V2D", "LIB", "A:"},
       "Invalid parameter value!\n\"LIB\" is not a drive: a letter and a colon, such as A:.\n"
       "Usage: kvrutil VTD2DOS drive: [directory] [/Q] [/W]\n"},
      {{"D2V"}, "Missing parameter!\nThe argument directory is missing.\n"
                "Usage: kvrutil DOS2VTD directory drive: [/Q] [/W]\n"},
      {{"INIT", "A", "/4"}, "Invalid parameter value!\n\"/4\" is not a switch of INITIALIZE.\n" + init_usage},
      {{"INIT", "A", "-q"}, "Invalid parameter value!\n\"-q\" is not a switch of INITIALIZE.\n" + init_usage},
      {{"INIT", "c"}, "Invalid parameter value!\n\"c\" is not a floppy drive: A, B, 0 or 1.\n" + init_usage},
      {{"INIT"}, "Missing parameter!\nThe argument drive is missing.\n" + init_usage},
      {{"CI"}, "Missing parameter!\nThe argument file is missing.\n" + checkin_usage},
      {{"CI", "notes.txt"}, "Missing parameter!\nThe argument /type is missing.\n" + checkin_usage},
      {{"CI", "notes.txt", "LIB"}, "Invalid parameter value!\nThe type switch is missing after the directory.\n" +
                                       checkin_usage},
      {{"CI", "notes.txt", "/S", "100"}, "Missing parameter!\nThe argument exec is missing.\n" + checkin_usage},
      {{"CI", "notes.txt", "/S", "100", "xyz"},
       "Invalid parameter value!\n\"xyz\" is no hexadecimal address.\n" + checkin_usage},
      {{"CI", "notes.txt", "/D", "/R"}, "Invalid parameter value!\n\"/R\" is no record size.\n" + checkin_usage},
      {{"CI", "notes.txt", "/W"}, "Invalid parameter value!\n\"/W\" is not a switch of CHECKIN.\n" + checkin_usage},
      {{"CO", "LIB"}, "Missing parameter!\nThe argument name is missing.\n"
                      "Usage: kvrutil CHECKOUT directory name [destination] [/N] [/S] [/Q] [/W]\n"},
      {{"PUT", "notes.txt", "/T"}, "Missing parameter!\nThe argument target is missing.\n"
                                   "Usage: kvrutil PUT file target /type [/Nname] [/R] [/Q]\n"},
      {{"RENAME", "LIB", "OLD"}, "Missing parameter!\nThe argument new is missing.\n"
                                 "Usage: kvrutil RENAME target old new [/Q] [/W]\n"},
      {{"GET", "LIB", "*", "/T", "/L"}, "Invalid parameter value!\n/L and /T do not go together.\n"
                                        "Usage: kvrutil GET source pattern [directory] [/T | /L] [/Q] [/W]\n"},
      {{"MOUNT", "LIB"}, "Missing parameter!\nThe argument mountpoint is missing.\n"
                         "Usage: kvrutil MOUNT source mountpoint [/E] [/F] [/Q] [/W]\n"},
      // Switches written together are switches, each letter checked.
      {{"D2V", "LIB", "/T/Q"},
       "Invalid parameter value!\n"
       "\"/T/Q\" is not a switch of DOS2VTD, and no host file or directory has that name.\n"
                               "Usage: kvrutil DOS2VTD directory drive: [/Q] [/W]\n"},
      {{"LIST", "LIB", "/A/X"},
       "Invalid parameter value!\n\"/A/X\" is not a switch of LIST, and no host file or directory has that name.\n" +
           list_usage},
      // A path under a host directory that is there stays a host path.
      {{"LIST", "/usr/nosuch"},
       "/usr/nosuch is outside every drive: set KVRUTIL_D=/usr and name it D:\\nosuch instead.\n"},
  };
  for (const auto& c : cases) {
    // A command without arguments is named once; back() would only repeat it.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args.back() : c.args[0]);
    kvrtest::RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    // Errors go to standard error alone, so output sent to a file or another program stays empty.
    EXPECT_EQ(r.out, "");
  }
  // The refused check-ins stored nothing: their arguments were judged before LIB was touched.
  EXPECT_EQ(files_in(c_drive_ / "LIB"), std::vector<std::string>{"KVRVTD.DIR"});
}

TEST_F(ArgumentErrors, SwitchesWrittenTogetherAct) {
  // T is the type and Q quiet (no progress lines); R replaces the file of that
  // name, which without it is refused.
  for (const char* switches : {"/T/Q", "/T/Q/R", "-T-Q"}) {
    SCOPED_TRACE(switches);
    // The order of the runs matters. "/T/Q" finds the name free and stores it, "/T/Q/R" replaces
    // it, and "-T-Q" meets it again without R and is refused, so the exit codes are 0, 0 and 1.
    kvrtest::RunResult r = run({"CI", "notes.txt", "LIB", switches});
    const bool replaces = std::string(switches).find('R') != std::string::npos;
    const bool first = std::string(switches) == "/T/Q";
    EXPECT_EQ(r.exit_code, first || replaces ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Quiet silences progress, not errors: the refusal must still be printed.
    if (!first && !replaces) {
      EXPECT_NE(r.err.find("Duplicate"), std::string::npos) << r.err;
    }
  }
  // The two switch signs may be mixed in one word: this reads as /A and -Q.
  kvrtest::RunResult listed = run({"LIST", "LIB", "/A-Q"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // No /N was given, so the entry took its name from the host file: notes.txt became NOTES. ASCII
  // is the type that T chose.
  EXPECT_NE(listed.out.find("NOTES      ASCII"), std::string::npos) << listed.out;
}

TEST(CommandHelp, EveryCommandHasItsUsageSwitchesAndAnExample) {
  kvrtest::TempDir work;
  // Full names only; short forms are tried below. A new command is covered only once it is added
  // to this list.
  const char* words[] = {"INITIALIZE", "VTD2DOS", "DOS2VTD", "DOS2DOS", "VTDCAT", "VERIFY", "CHECKIN", "CHECKOUT",
                         "PACK",       "LIST",    "GET",     "PUT",     "PURGE",  "RENAME", "LABEL",   "MOUNT"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    kvrtest::RunResult help = run_kvrutil({"help", word}, work.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // text begins. The space after the word keeps a longer command name from passing.
    EXPECT_EQ(help.out.rfind(std::string("Usage: kvrutil ") + word + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nExample:\n  "), std::string::npos) << help.out;
    // Every line fits an 80-column terminal.
    for (std::size_t start = 0, end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
      // The newline is not counted. A limit of 79 leaves the last of the 80 columns free, so a
      // full line does not wrap.
      EXPECT_LE(end - start, 79u) << help.out.substr(start, end - start);
    }
    // The same from the command's own --help, in any case and among other arguments.
    std::string lower = word;
    // tolower is undefined for negative values, and a plain char may be negative, hence the cast
    // to unsigned char.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The help request wins over the other arguments: X: must not change the text.
    EXPECT_EQ(run_kvrutil({lower, "X:", "--help"}, work.path()).out, help.out);
    EXPECT_EQ(run_kvrutil({"help", lower}, work.path()).out, help.out);
  }
  // A short form shows the command it stands for.
  kvrtest::RunResult co = run_kvrutil({"CO", "--help"}, work.path());
  // Only the beginning is compared: the note on the short form has to come right after the usage
  // line, before the rest of the help.
  EXPECT_EQ(co.out.rfind("Usage: kvrutil CHECKOUT directory name [destination] [/N] [/S] [/Q] [/W]\n"
                         "  (CO is short for CHECKOUT)\n",
                         0),
            0u)
      << co.out;
  // Asking for help on an unknown word is an error, with exit code 1 and the text on standard
  // error, while real help goes to standard output with 0.
  kvrtest::RunResult unknown = run_kvrutil({"help", "FROB"}, work.path());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unknown command!\nkvrutil --help lists the commands.\n");
}

}  // namespace
}  // namespace cattest
