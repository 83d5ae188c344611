// DOS paths over host directories: drives and their current directories, "."
// and "..", names without regard to case, the 8 + 3 cut, refused characters,
// the existence test and the directory listing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/platform_harness.h"

namespace {

using kvrtest::make_directory;
using kvrtest::read_file;
using kvrtest::write_file;

// The helpers work through the DOS calls, so their answers depend on the current drive and
// directories at that moment. Host files are set up and checked separately through host().
class DosPaths : public kvrtest::PlatformTest {
 protected:
  std::string current_dir(int drive) {
    // Room for 64 characters and the closing zero. The "?" tells a call that wrote nothing from
    // the root, whose directory is the empty string.
    char dir[65] = "?";
    EXPECT_EQ(kvr::get_current_dir(drive, dir), 0);
    return dir;
  }
  // Contents of a file read through the DOS calls.
  std::string dos_contents(const char* path) {
    int h = kvr::dos_open(path, kvr::DOS_READ);
    // An error becomes text, so a comparison that fails shows the code in its message.
    if (h < 0) return "error " + std::to_string(h);
    char buffer[256];
    // One read of up to 256 bytes is enough for the short files used here; a longer file would be
    // cut.
    int n = kvr::dos_read(h, buffer, sizeof buffer);
    kvr::best_effort(kvr::dos_close(h));
    return n < 0 ? "error " + std::to_string(n) : std::string(buffer, static_cast<std::size_t>(n));
  }
};

// Drives are numbered from 0 for A:, so C: is 2 and D: is 3.
TEST_F(DosPaths, EachDriveKeepsItsOwnCurrentDirectory) {
  make_directory(host("WORK/DEEP"));
  std::string d = map_directory('D', c_drive_ / "ddrive");
  make_directory(d + "/SUB");
  write_file(d + "/SUB/NOTE.TXT", "on d");

  ASSERT_EQ(kvr::change_dir("WORK"), 0);
  ASSERT_EQ(kvr::change_dir("D:\\SUB"), 0);
  EXPECT_EQ(kvr::current_drive(), 2) << "a change of directory never changes the drive";
  EXPECT_EQ(current_dir(2), "WORK");
  EXPECT_EQ(current_dir(3), "SUB");
  // There is no backslash after the colon, so the path starts at SUB, the current directory of D:,
  // and not at its root.
  EXPECT_EQ(dos_contents("D:NOTE.TXT"), "on d") << "a drive-relative path starts at that drive's directory";
  // Starts from WORK on C:, goes down to DEEP, back up, down again and stays there. Both kinds of
  // slash are accepted in one path.
  ASSERT_EQ(kvr::change_dir("DEEP/../DEEP\\."), 0);
  EXPECT_EQ(current_dir(2), "WORK\\DEEP");
  ASSERT_EQ(kvr::change_dir("\\"), 0);
  EXPECT_EQ(current_dir(2), "");
  // A failed change leaves the current directory as it was, here the root.
  EXPECT_EQ(kvr::change_dir("NOWHERE"), -kvr::DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(current_dir(2), "");
}

TEST_F(DosPaths, DotDotAtTheRootStaysInsideTheDrive) {
  make_directory(host("SUB"));
  // The first ".." leaves SUB and the other three have no effect at the root, where a host path
  // would climb out of the drive.
  ASSERT_EQ(kvr::change_dir("SUB\\..\\..\\..\\.."), 0);
  EXPECT_EQ(current_dir(2), "");
  int h = kvr::dos_create("..\\..\\ESCAPE.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 0);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_TRUE(kvrtest::file_exists(host("ESCAPE.TXT")));
  // The host directory just above C:, found by cutting off the last part of its path.
  std::string parent = c_drive_.path().substr(0, c_drive_.path().rfind('/'));
  EXPECT_FALSE(kvrtest::file_exists(parent + "/ESCAPE.TXT"));
}

TEST_F(DosPaths, SymbolicLinksAreFollowedOnlyInsideTheDrive) {
  kvrtest::TempDir outside;
  write_file(outside / "SECRET.TXT", "outside");
  make_directory(host("INNER"));
  write_file(host("INNER/OK.TXT"), "inside");
  ASSERT_EQ(::symlink((outside / "SECRET.TXT").c_str(), host("SECRET.TXT").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), host("OUTDIR").c_str()), 0);
  // The target does not exist yet. A host create through this link would make NEW.TXT outside the
  // drive.
  ASSERT_EQ(::symlink((outside / "NEW.TXT").c_str(), host("DANGLE.TXT").c_str()), 0);
  // This link holds an absolute host path yet stays usable: what counts is where a link leads, not
  // how it is written.
  ASSERT_EQ(::symlink(host("INNER").c_str(), host("ALIAS").c_str()), 0);

  EXPECT_LT(kvr::dos_open("SECRET.TXT", kvr::DOS_READ), 0);
  EXPECT_LT(kvr::change_dir("OUTDIR"), 0);
  EXPECT_LT(kvr::dos_exists("OUTDIR\\SECRET.TXT"), 0);
  EXPECT_LT(kvr::dos_create("DANGLE.TXT", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), 0);
  EXPECT_FALSE(kvrtest::file_exists(outside / "NEW.TXT")) << "a create must never go through a link out of the drive";
  EXPECT_EQ(dos_contents("ALIAS\\OK.TXT"), "inside");
}

// Needs a host file system that keeps data.txt and Data.txt as two entries.
TEST_F(DosPaths, NamesMatchWithoutRegardToCaseExactMatchFirst) {
  write_file(host("data.txt"), "lower");
  write_file(host("Data.txt"), "mixed");
  make_directory(host("Sub"));
  write_file(host("Sub/x.bin"), "in sub");

  EXPECT_EQ(dos_contents("data.txt"), "lower");
  EXPECT_EQ(dos_contents("Data.txt"), "mixed");
  // No exact match: the first case-insensitive one in name order ("D" < "d").
  EXPECT_EQ(dos_contents("DATA.TXT"), "mixed");
  // Each part of the path is matched by itself: "sub" finds Sub, then "X.BIN" finds x.bin.
  EXPECT_EQ(dos_contents("sub\\X.BIN"), "in sub");
  ASSERT_EQ(kvr::change_dir("SUB"), 0);
  EXPECT_EQ(current_dir(2), "Sub") << "the current directory keeps the host's own name";
}

TEST_F(DosPaths, CreatedNamesAreUpperCaseAndCutToEightPlusThree) {
  // The base is cut to eight characters and the extension to three. A second dot ends the
  // extension, so "archive.tar.gz" gives ARCHIVE.TAR, and a last dot with nothing after it is
  // dropped.
  struct Case {
    const char* typed;
    const char* host_name;
  } cases[] = {
      {"notes.txt", "NOTES.TXT"},
      {"longfilename.text", "LONGFILE.TEX"},
      {"archive.tar.gz", "ARCHIVE.TAR"},
      {"trail.", "TRAIL"},
  };
  for (const Case& c : cases) {
    int h = kvr::dos_create(c.typed, kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
    ASSERT_GE(h, 0) << c.typed;
    kvr::best_effort(kvr::dos_close(h));
    EXPECT_TRUE(kvrtest::file_exists(host(c.host_name))) << c.typed;
    // The lookup has to cut the typed name in the same way as the create did, or
    // "longfilename.text" would not find LONGFILE.TEX.
    EXPECT_EQ(kvr::dos_exists(c.typed), 0) << c.typed << " is found again by the name typed";
  }
  // Nothing stands before the dot, so there is no base name to create.
  EXPECT_EQ(kvr::dos_create(".txt", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_INVALID_NAME);
  // An existing host name is found whatever its length. (Made behind the
  // layer's back: a new operation sees it.)
  write_file(host("a-rather-long-host-name.data"), "long");
  kvr::drop_name_index();
  EXPECT_EQ(dos_contents("A-RATHER-LONG-HOST-NAME.DATA"), "long");
}

TEST_F(DosPaths, RefusedCharactersFailTheCall) {
  // The last two are control characters. Zero is left out because it would end the C string.
  for (char c : std::string("\"*+,:;<=>?[]|\x01\x1f")) {
    std::string name = std::string("AB") + c + "C.TXT";
    EXPECT_EQ(kvr::dos_create(name.c_str(), kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_INVALID_NAME)
        << name;
    // SUB does not exist, yet the result is the name error and not a missing path: a refused
    // character is reported ahead of the failed lookup.
    EXPECT_EQ(kvr::dos_exists(("SUB\\" + name + "\\.").c_str()), -kvr::DOSERR_INVALID_NAME) << name;
  }
  // A colon in second place marks a drive, so a digit before it gives the drive error instead of
  // the name error.
  EXPECT_EQ(kvr::dos_create("1:\\X.TXT", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_INVALID_DRIVE);
  EXPECT_TRUE(std::filesystem::is_empty(c_drive_.path())) << "nothing was created";
}

TEST_F(DosPaths, CurrentDirectoryDeeperThan64CharactersFailsTheQuery) {
  // 20 + 1 + 20 + 1 + 22 = 64 characters, the longest directory the query can report.
  std::string sixty_four = std::string(20, 'A') + "/" + std::string(20, 'B') + "/" + std::string(22, 'C');
  make_directory(host(sixty_four + "/D"));
  ASSERT_EQ(kvr::change_dir(sixty_four.c_str()), 0);
  char dir[65];
  ASSERT_EQ(kvr::get_current_dir(2, dir), 0);
  EXPECT_EQ(std::string(dir).size(), 64u);
  // Adding "\D" makes 66 characters. The change itself succeeds and only the query fails, with a
  // plain -1 instead of a negated DOS code.
  ASSERT_EQ(kvr::change_dir("D"), 0);
  EXPECT_EQ(kvr::get_current_dir(2, dir), -1);
}

TEST_F(DosPaths, ExistenceTestOfDirectoriesAndFiles) {
  make_directory(host("SUB"));
  write_file(host("FILE.TXT"), "x");
  map_directory('A', c_drive_ / "floppy");
  // A closing "\." asks for a directory: "SUB\." exists while "FILE.TXT\." does not, though
  // FILE.TXT alone does. The empty path exists nowhere, but "C:." names the current directory.
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {
      {"SUB\\.", true},     {"C:\\SUB\\.", true}, {"C:\\.", true},       {"A:\\.", true},
      {"C:.", true},        {"FILE.TXT", true},   {"SUB", true},         {"FILE.TXT\\.", false},
      {"NOSUCH\\.", false}, {"NOSUCH", false},    {"FILE.TXT\\", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kvr::dos_exists(c.path) == 0, c.exists) << c.path;
}

TEST_F(DosPaths, HostPathOfNamesTheEntryACreateWouldMake) {
  make_directory(host("sub"));
  // Parts that exist keep the host's spelling, here "sub"; the missing last name takes the DOS
  // form a create would give it.
  EXPECT_EQ(kvr::host_path_of("C:\\SUB\\newfile.txt"), host("sub/NEWFILE.TXT"));
  EXPECT_EQ(kvr::host_path_of("SUB"), host("sub"));
  // A missing directory leaves no place for the entry, so the result is empty.
  EXPECT_EQ(kvr::host_path_of("NOSUCH\\X"), "");
  EXPECT_EQ(kvr::host_path_of("B:\\X"), "") << "B: is empty";
}

// Holds its own copy of an entry, so the results can be compared as one list after the listing
// call has returned.
struct Listed {
  std::string name;
  bool fits, dir, read_only;
  std::uint64_t size;
  bool operator==(const Listed&) const = default;
};

// GoogleTest prints through this when two lists differ; without it a mismatch would show raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.name << (l.fits ? "" : " long") << (l.dir ? " dir" : "") << (l.read_only ? " ro" : "") << " " << l.size;
}

// The context comes back as an untyped pointer, so callers must pass the address of a vector of
// Listed; nothing checks the cast.
void collect(const kvr::DosDirEntry& e, void* context) {
  static_cast<std::vector<Listed>*>(context)->push_back({e.name, e.fits_8_3, e.is_directory, e.read_only, e.size});
}

TEST_F(DosPaths, DirectoryListingShowsDosNamesInNameOrder) {
  make_directory(host("DATA/inner"));
  write_file(host("DATA/zeta.txt"), "12345");
  write_file(host("DATA/Alpha"), "");
  write_file(host("DATA/KVRVTD.DIR"), std::string(512, 'x'));
  kvrtest::make_read_only(host("DATA/KVRVTD.DIR"));
  write_file(host("DATA/long name here.text"), "abc");
  // This file, bad+name, back\slash and PIPE must be missing from the listing. The name with
  // spaces does appear, in the host's spelling and marked as not fitting 8 + 3.
  write_file(host("DATA/.hidden"), "h");
  write_file(host("DATA/bad+name"), "b");
  make_directory(host("DATA/back\\slash"));
  ASSERT_EQ(::mkfifo(host("DATA/PIPE").c_str(), 0600), 0);
  // Sizes past 4 GiB are not cut (a sparse file takes no room).
  write_file(host("DATA/HUGE.BIN"), "");
  // The size is 5368709121; cut to 32 bits it would read 1073741825.
  ASSERT_EQ(::truncate(host("DATA/HUGE.BIN").c_str(), 5LL * 1024 * 1024 * 1024 + 1), 0);

  std::vector<Listed> listed;
  // Ten entries were made and four are left out; "." and ".." bring the count to 8.
  EXPECT_EQ(kvr::dos_list_directory("C:\\data", collect, &listed), 8);
  // The order goes by character code of the names as shown: Alpha sorts as ALPHA, and the
  // lower-case long name comes after ZETA.TXT.
  std::vector<Listed> expected = {
      {".", true, true, false, 0},          {"..", true, true, false, 0},       {"ALPHA", true, false, false, 0},
      {"HUGE.BIN", true, false, false, 5368709121u},
      {"INNER", true, true, false, 0},      {"KVRVTD.DIR", true, false, true, 512},
      {"ZETA.TXT", true, false, false, 5},  {"long name here.text", false, false, false, 3},
  };
  EXPECT_EQ(listed, expected);

  listed.clear();
  // "C:" alone means its current directory, which is the root here, and DATA is the one entry in
  // it.
  EXPECT_EQ(kvr::dos_list_directory("C:", collect, &listed), 1) << "the root has no . and ..";
  EXPECT_EQ(kvr::dos_list_directory("NOSUCH\\.", collect, &listed), -kvr::DOSERR_PATH_NOT_FOUND);
}

}  // namespace
