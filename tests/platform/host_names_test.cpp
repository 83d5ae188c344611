// Names of host directories found without regard to case whatever the case
// the host's names are in: the exact name first, else the first match in name
// order; the program's own creates, renames and deletes seen by the next
// lookup of the same operation; other programs' changes seen once the
// operation ends.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/platform_harness.h"

namespace {

using kvrtest::make_directory;
using kvrtest::write_file;

class HostNames : public kvrtest::PlatformTest {
 protected:
  // Each file holds its own host name, so a read tells which one was found.
  void make_files(const std::string& dir, const std::vector<std::string>& names) {
    make_directory(host(dir));
    for (const std::string& n : names) write_file(host(dir + "/" + n), n);
  }
  // The host name of the file a DOS path reaches, or "(missing)".
  std::string found(const std::string& path) {
    int h = kvr::dos_open(path.c_str(), kvr::DOS_READ);
    if (h == -kvr::DOSERR_NOT_FOUND) return "(missing)";
    if (h < 0) return "error " + std::to_string(h);
    char buffer[64];
    int n = kvr::dos_read(h, buffer, sizeof buffer);
    kvr::best_effort(kvr::dos_close(h));
    return n < 0 ? "read error" : std::string(buffer, static_cast<std::size_t>(n));
  }
};

TEST_F(HostNames, LookupRulesInFoldersOfEveryCase) {
  // Many names around the ones looked for, so that a folder's index grows.
  std::vector<std::string> crowd;
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "file%04d.dat", i);
    crowd.push_back(name);
  }
  crowd.push_back("File0042.dat");
  struct Case {
    const char* folder;
    std::vector<std::string> names;
    const char* typed;
    const char* expected;
  } cases[] = {
      {"lower", {"data.txt", "notes"}, "DATA.TXT", "data.txt"},
      {"lower", {"data.txt", "notes"}, "Notes", "notes"},
      {"lower", {"data.txt", "notes"}, "DATA.TX", "(missing)"},
      {"mixed", {"Data.Txt", "ReadMe"}, "data.txt", "Data.Txt"},
      {"mixed", {"Data.Txt", "ReadMe"}, "README", "ReadMe"},
      // Two names differing only in case: the exact one, else the first in
      // name order (upper-case letters sort first).
      {"twins", {"data.txt", "Data.txt"}, "data.txt", "data.txt"},
      {"twins", {"data.txt", "Data.txt"}, "Data.txt", "Data.txt"},
      {"twins", {"data.txt", "Data.txt"}, "DATA.TXT", "Data.txt"},
      {"twins", {"data.txt", "Data.txt"}, "dATA.TXT", "Data.txt"},
      {"triplets", {"abc", "aBc", "ABc"}, "abC", "ABc"},
      {"pair", {"ab", "aB", "x1"}, "AB", "aB"},
      {"pair", {"ab", "aB", "x1"}, "X1", "x1"},
      {"upper", {"DATA.TXT", "data.txt"}, "Data.Txt", "DATA.TXT"},
      {"crowd", crowd, "FILE0042.DAT", "File0042.dat"},
      {"crowd", crowd, "file0042.dat", "file0042.dat"},
      {"crowd", crowd, "FILE2999.DAT", "file2999.dat"},
      {"crowd", crowd, "FILE3000.DAT", "(missing)"},
  };
  for (const Case& c : cases) {
    if (!kvrtest::file_exists(host(c.folder))) make_files(c.folder, c.names);
  }
  for (const Case& c : cases) {
    // The folder itself is named in upper case, so it is looked up too.
    std::string upper_folder;
    for (const char* p = c.folder; *p; ++p) upper_folder.push_back(static_cast<char>(*p - 'a' + 'A'));
    EXPECT_EQ(found(upper_folder + "\\" + c.typed), c.expected) << c.folder << "\\" << c.typed;
  }
}

TEST_F(HostNames, OwnChangesAreSeenByTheNextLookupOfTheOperation) {
  make_files("twins", {"data.txt", "Data.txt", "other"});
  ASSERT_EQ(found("TWINS\\DATA.TXT"), "Data.txt");

  ASSERT_EQ(kvr::dos_delete("TWINS\\DATA.TXT"), 0);
  EXPECT_EQ(found("TWINS\\DATA.TXT"), "data.txt") << "the deleted twin is gone, the other one found";

  ASSERT_EQ(kvr::dos_rename("TWINS\\DATA.TXT", "TWINS\\MOVED"), 0);
  EXPECT_EQ(found("TWINS\\Data.Txt"), "(missing)");
  EXPECT_EQ(found("twins\\moved"), "data.txt");

  int h = kvr::dos_create("twins\\data.txt", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(kvr::dos_write(h, "DATA.TXT", 8), 8);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_EQ(found("TWINS\\data.Txt"), "DATA.TXT");

  ASSERT_EQ(kvr::dos_rename("TWINS\\OTHER", "TWINS\\data.TXT"), -kvr::DOSERR_ACCESS_DENIED)
      << "the created name is there for a rename too";
  ASSERT_EQ(kvr::dos_delete("TWINS\\Other"), 0);
  EXPECT_EQ(found("TWINS\\OTHER"), "(missing)");
  EXPECT_EQ(kvr::dos_rename("TWINS\\MOVED", "TWINS\\other"), 0) << "the deleted name is free again";
  EXPECT_EQ(found("TWINS\\Other"), "data.txt");
}

TEST_F(HostNames, AnotherProgramsChangesAreSeenOnceTheOperationEnds) {
  make_files("dir", {"first.txt"});
  ASSERT_EQ(found("DIR\\FIRST.TXT"), "first.txt");
  write_file(host("dir/Second.txt"), "Second.txt");
  write_file(host("dir/FIRST.txt"), "FIRST.txt");
  kvr::drop_name_index();
  EXPECT_EQ(found("DIR\\SECOND.TXT"), "Second.txt");
  EXPECT_EQ(found("DIR\\first.TXT"), "FIRST.txt");
}

TEST_F(HostNames, ADirectoryRemovedAndMadeAgainIsFoundAfresh) {
  make_files("dir", {"old.txt"});
  ASSERT_EQ(found("DIR\\OLD.TXT"), "old.txt");
  std::filesystem::remove_all(host("dir"));
  make_files("dir", {"new.txt"});
  EXPECT_EQ(found("DIR\\NEW.TXT"), "new.txt");
  int h = kvr::dos_create("DIR\\MADE.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 0);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_TRUE(kvrtest::file_exists(host("dir/MADE.TXT"))) << "made in the directory that is there now";
  // A create that is the first call after the change.
  std::filesystem::remove_all(host("dir"));
  make_files("dir", {});
  h = kvr::dos_create("DIR\\AGAIN.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 0);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_TRUE(kvrtest::file_exists(host("dir/AGAIN.TXT"))) << "made in the directory that is there now";
  // A rename into it, first call after the change.
  make_files("other", {"moved.txt"});
  ASSERT_EQ(found("OTHER\\MOVED.TXT"), "moved.txt");
  std::filesystem::remove_all(host("dir"));
  make_files("dir", {});
  ASSERT_EQ(kvr::dos_rename("OTHER\\MOVED.TXT", "DIR\\MOVED.TXT"), 0);
  EXPECT_TRUE(kvrtest::file_exists(host("dir/MOVED.TXT"))) << "moved into the directory that is there now";
}

}  // namespace
