// The options a Linux user tries first (--help, -h, --version), and the
// problems of the drive settings at start-up: on the screen before the menu,
// on standard error for a command.
#include <sstream>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "core/state.h"
#include "shell/startup_notice.h"
#include "shell/usage.h"
#include "support/harness.h"
#include "support/volume_builder.h"

namespace {

using kvrtest::run_kvrutil;

TEST(BuiltProgram, HelpAndVersionOptions) {
  kvrtest::TempDir work;
  const std::string version = "kvrutil (KVR utility program) version 3.00. 12-13-1989\n";
  struct Case {
    const char* word;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {"--help", 0, kvr::USAGE_TEXT, ""},
      {"-h", 0, kvr::USAGE_TEXT, ""},
      {"--version", 0, version, ""},
      {"--HELP", 1, "", "Unknown command!\nkvrutil --help lists the commands.\n"},
      {"-H", 1, "", "Unknown command!\nkvrutil --help lists the commands.\n"},
      {"-help", 1, "", "Unknown command!\nkvrutil --help lists the commands.\n"},
      {"--helpme", 1, "", "Unknown command!\nkvrutil --help lists the commands.\n"},
      {"--versions", 1, "", "Unknown command!\nkvrutil --help lists the commands.\n"},
      {"help", 0, kvr::USAGE_TEXT, ""},
      {"HELP", 0, kvr::USAGE_TEXT, ""},
  };
  for (const Case& tc : cases) {
    // A broken drive setting is no concern of the options.
    auto r = run_kvrutil({tc.word}, work.path(), {{"KVRUTIL_D", "missing"}});
    EXPECT_EQ(r.exit_code, tc.exit_code) << tc.word;
    EXPECT_EQ(r.out, tc.out) << tc.word;
    if (tc.exit_code == 0) {
      EXPECT_EQ(r.err, tc.err) << tc.word;
    } else {
      EXPECT_NE(r.err.find(tc.err), std::string::npos) << tc.word << ": " << r.err;
    }
  }
}

// The usage names every command word with its short form and switches, the
// drive settings and the keys, in lines that fit an 80-column terminal.
TEST(Usage, NamesEveryCommandTheDrivesAndTheKeys) {
  const std::string usage = kvr::USAGE_TEXT;
  const char* needed[] = {
      "CHECKIN, CI", "CHECKOUT, CO", "PACK", "VTDCAT", "VERIFY", "VTD2DOS, V2D", "DOS2VTD, D2V",
      "DOS2DOS, D2D", "INITIALIZE, INIT", "/A ASCII", "/B BIN", "/C CODE", "/D [size] BDAT", "/DATA DATA",
      "/P PROG", "/S load exec SYSTM", "/TEXT TEXT", "/T DOS text", "/U OMRA", "/Nname", "/R", "[/N] [/S]",
      "[/1 | /2 | /3] [/In]", "/Q", "/W", "KVRUTIL_<letter>", "C:", "A: and B:", "F8", "Shift-F1",
      "ESC then 1-9 or 0", "! @ # $ % ^ & * ( )", "Ctrl-C", "NO_COLOR", "--version", "CONVERT", "[/F:format]",
  };
  for (const char* text : needed) EXPECT_NE(usage.find(text), std::string::npos) << text;
  std::istringstream lines(usage);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 79u) << line;
}

TEST(BuiltProgram, DriveSettingProblemsGoToStandardErrorForACommand) {
  kvrtest::TempDir work;
  auto r = run_kvrutil({"VTDCAT", "D:"}, work.path(), {{"KVRUTIL_D", "missing"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("kvrutil: KVRUTIL_D=missing cannot be used: no such file or directory\n", 0), 0u) << r.err;
}

class StartupNotice : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    KvrTest::SetUp();
    kvr::set_display(&recorder);
  }
  void TearDown() override {
    kvr::set_display(nullptr);
    KvrTest::TearDown();
  }
  // Row r of the screen at the n-th wait, without trailing blanks.
  std::string shown(std::size_t n, int r) const {
    std::string text = recorder.rows(n).at(static_cast<std::size_t>(r));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  kvrtest::ScreenRecorder recorder;
};

TEST_F(StartupNotice, ProblemsInTheMessageAreaUntilAKey) {
  keys.type("x");
  kvr::show_startup_notice({"kvrutil: KVRUTIL_A=nowhere/a.imd cannot be used: its directory does not exist\n",
                            "kvrutil: KVRUTIL_D=/srv cannot be used: not a directory\n"});
  ASSERT_EQ(recorder.waits(), 1u);
  EXPECT_EQ(shown(0, 17), "kvrutil: KVRUTIL_A=nowhere/a.imd cannot be used: its directory does not exist");
  EXPECT_EQ(shown(0, 18), "kvrutil: KVRUTIL_D=/srv cannot be used: not a directory");
  EXPECT_EQ(shown(0, 19), "");
  EXPECT_EQ(shown(0, 23), "Hit any key to continue.");
  EXPECT_EQ(shown(0, 2), "");
  EXPECT_EQ(kvrtest::attr_at(0, 17, 0), kvr::attr_message);
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(StartupNotice, NothingToShowWaitsForNothing) {
  keys.type("x");
  kvr::show_startup_notice({});
  EXPECT_EQ(recorder.waits(), 0u);
  EXPECT_EQ(keys.remaining(), 1u);
}

// Four rows hold the problems: more go on a further page, a line of 80
// characters takes one row, a longer one wraps, and one too long for the area
// is cut. Host names in UTF-8 show in the PC's characters; control codes
// cannot move the pen.
TEST_F(StartupNotice, MoreThanTheAreaHoldsGoesOnFurtherPages) {
  keys.type("xyz");
  const std::string eighty(80, 'e');
  const std::string wrapped = std::string(85, 'w');
  const std::string huge(500, 'h');
  kvr::show_startup_notice({"one\n", eighty + "\n", "caf\xC3\xA9\tbell\a\n", "four\n", wrapped + "\n", huge + "\n"});
  ASSERT_EQ(recorder.waits(), 3u);
  EXPECT_EQ(shown(0, 17), "one");
  EXPECT_EQ(shown(0, 18), eighty);
  EXPECT_EQ(shown(0, 19), "caf\x82?bell?");
  EXPECT_EQ(shown(0, 20), "four");
  EXPECT_EQ(shown(1, 17), std::string(80, 'w'));
  EXPECT_EQ(shown(1, 18), "wwwww");
  EXPECT_EQ(shown(1, 19), "");
  EXPECT_EQ(shown(2, 17), std::string(80, 'h'));
  EXPECT_EQ(shown(2, 20), std::string(77, 'h') + "...");
  EXPECT_FALSE(kvr::take_bell());
}

}  // namespace
