// Whether two directory texts name the same directory, with every drive and
// directory current as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "support/harness.h"

namespace {

// Calls kvr::same_directory on real directories and then checks that no current drive or directory
// moved. SetUp lays out C:\DATA\SUB, C:\OTHER and A:\WORK, which the tests name in varied
// spellings. A result of 1 means the same directory, 0 different ones, -1 an unusable first text
// and -2 an unusable second.
class SameDirectoryTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    kvrtest::make_directory(host("DATA/SUB"));
    kvrtest::make_directory(host("OTHER"));
    a_drive_ = map_directory('A', host_dir_ / "floppy");
    kvrtest::make_directory(a_drive_ + "/WORK");
  }
  std::string current_dir(int drive) {
    // Preset to "?" so that a failed call can't pass for the root, whose text is empty.
    char dir[65] = "?";
    EXPECT_EQ(kvr::get_current_dir(drive, dir), 0);
    return dir;
  }
  kvrtest::TempDir host_dir_;
  std::string a_drive_;
};

struct SameCase {
  const char* a;
  const char* b;
  int expected;
};

TEST_F(SameDirectoryTest, ComparesDrivesAndFullPaths) {
  const SameCase cases[] = {
      {"c:\\data\\", "C:\\DATA", 1},
      {"C:\\DATA", "C:\\DATA\\SUB\\..", 1},
      {"DATA", "C:\\DATA\\", 1},
      {"C:DATA", "c:\\data", 1},
      {"C:\\DATA", "C:\\OTHER", 0},
      {"C:\\", "C:", 1},
      {"A:", "A:\\", 1},
      {"A:\\", "C:\\", 0},
      {"a:\\work\\", "A:WORK", 1},
      {"C:\\NONE", "C:\\", -1},
      {"C:\\", "C:\\NONE\\", -2},
      {"Q:", "C:\\", -1},
      {"C:\\", "Q:\\X", -2},
      {"1:", "C:\\", -1},
      {"", "C:\\", -1},
  };
  for (const SameCase& c : cases) {
    // Writable copies, because same_directory converts its arguments in place.
    char a[80];
    char b[80];
    std::strcpy(a, c.a);
    std::strcpy(b, c.b);
    EXPECT_EQ(kvr::same_directory(a, b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(kvr::current_drive(), 2) << c.a << " / " << c.b;
    // Drives count from 0, so 2 is C: and 0 is A:.
    EXPECT_EQ(current_dir(2), "") << c.a << " / " << c.b;
    EXPECT_EQ(current_dir(0), "") << c.a << " / " << c.b;
  }
}

TEST_F(SameDirectoryTest, ConvertsBothTextsToUpperCaseAndKeepsEachDrivesDirectory) {
  kvr::select_disk(0);
  // Leaves A:'s root first; otherwise a call that stayed in "A:\" would go unnoticed below.
  ASSERT_EQ(kvr::change_dir("\\WORK"), 0);
  kvr::select_disk(2);

  char a[80] = "a:\\";
  char b[80] = "data\\sub";
  EXPECT_EQ(kvr::same_directory(a, b), 0);
  EXPECT_STREQ(a, "A:\\");
  EXPECT_STREQ(b, "DATA\\SUB");
  EXPECT_EQ(kvr::current_drive(), 2);
  EXPECT_EQ(current_dir(0), "WORK");  // changed into its root and back
}

}  // namespace
