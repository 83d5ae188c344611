// Files checked in and checked out again as a user runs the program: text
// comes back as DOS text with CR LF line ends, every other file as it was
// stored (padded to whole sectors).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kvrtest::read_file;
using kvrtest::run_kvrutil;

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    kvrtest::make_directory(work / "SRC");
    kvrtest::make_directory(work / "KVR");
    kvrtest::make_directory(work / "OUT");
  }
  // Runs the program in the work directory; the run must succeed.
  kvrtest::RunResult run(const std::vector<std::string>& args) {
    kvrtest::RunResult r = run_kvrutil(args, work.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }
  std::string text(const std::string& name) {
    Bytes b = read_file(work / name);
    return std::string(b.begin(), b.end());
  }
  kvrtest::TempDir work;
};

TEST_F(RoundTrip, TextComesBackWithCrLfLineEnds) {
  const struct {
    const char* label;
    std::string in;
    std::string out;
    std::string check_in_err;
  } cases[] = {
      {"CR LF lines, an empty one kept", "first\r\n\r\nsecond\r\n", "first\r\n\r\nsecond\r\n", ""},
      {"LF lines lose their empty lines", "first\n\nsecond\n", "first\r\nsecond\r\n", ""},
      {"CR lines and an unterminated last line", "first\rsecond", "first\r\nsecond\r\n", ""},
      {"lines past 1020 characters are cut", std::string(1500, 'x') + "\r\nY\r\n",
       std::string(1020, 'x') + "\r\nY\r\n", "Line too long truncating it.\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "NOTE" + std::to_string(++n);
    kvrtest::write_file(work / ("SRC/" + name + ".TXT"), c.in);

    kvrtest::RunResult in = run({"CI", "SRC\\" + name + ".TXT", "KVR", "/T", "/Q"});
    EXPECT_EQ(in.err, c.check_in_err);
    run({"CO", "KVR", name, "OUT", "/Q"});

    EXPECT_EQ(text("OUT/" + name + ".TXT"), c.out);
    EXPECT_FALSE(kvrtest::file_exists(work / ("KVR/" + name)));
  }
}

TEST_F(RoundTrip, BinaryComesBackPaddedToWholeSectors) {
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  kvrtest::write_file(work / "SRC/BIN.DAT", data);

  run({"CI", "SRC\\BIN.DAT", "KVR", "/B", "/Q"});
  run({"CO", "KVR", "BINDAT", "OUT", "/N", "/Q"});

  Bytes expected = data;
  expected.resize(1024, 0xFF);
  EXPECT_EQ(read_file(work / "OUT/BINDATB"), expected);
  EXPECT_FALSE(kvrtest::file_exists(work / "KVR/BINDAT"));
}

TEST_F(RoundTrip, AsciiRecordsKeptWithTheSwitches) {
  kvrtest::write_file(work / "SRC/LETTER.TXT", std::string("AB\r\nC\r\n"));
  run({"CI", "SRC\\LETTER.TXT", "KVR", "/T", "/Q"});
  const Bytes stored = read_file(work / "KVR/LETTER");

  // Unchanged and kept, with the switches apart and together.
  run({"CO", "KVR", "LETTER", "OUT", "/N", "/S", "/Q"});
  EXPECT_EQ(read_file(work / "OUT/LETTERA"), stored);
  run({"CO", "KVR", "LETTER", "OUT", "/NS", "/Q"});
  EXPECT_EQ(read_file(work / "OUT/LETTERAA"), stored) << "the first export is never overwritten";
  EXPECT_EQ(read_file(work / "KVR/LETTER"), stored);

  // Still in its subsystem: converted and removed at last.
  run({"CO", "KVR", "LETTER", "OUT", "/Q"});
  EXPECT_EQ(text("OUT/LETTER.TXT"), "AB\r\nC\r\n");
  EXPECT_FALSE(kvrtest::file_exists(work / "KVR/LETTER"));
  kvrtest::RunResult listing = run({"VTDCAT", "KVR"});
  EXPECT_NE(listing.out.find("NULL"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("LETTER    "), std::string::npos) << listing.out;
}

}  // namespace
