// Drives from KVRUTIL_<letter> at start-up: C: and its start directory,
// relative settings, floppy drives holding a DOS disc or a disc image, and
// settings that cannot be used, which are reported once and leave the drive
// absent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/dos.h"
#include "support/platform_harness.h"

namespace {

using kvr::DriveKind;

// The start-up mapping reads the working directory and environment of the process itself, so
// configure changes both around the call. The drives it maps stay in place afterwards for the test
// to examine.
class DriveEnvironment : public kvrtest::PlatformTest {
 protected:
  // Runs the start-up mapping in the working directory wd with the settings
  // given; returns what it wrote on standard error. Everything is put back.
  std::string configure(const std::string& wd, const std::map<char, std::string>& settings) {
    // With a null buffer getcwd allocates the string itself, so it has to be freed once the
    // directory has been restored.
    char* saved_wd = ::getcwd(nullptr, 0);
    EXPECT_EQ(::chdir(wd.c_str()), 0);
    for (const auto& [letter, value] : settings) ::setenv(variable(letter).c_str(), value.c_str(), 1);
    std::string err_path = scratch_ / "stderr.txt";
    // Text already waiting in the buffer belongs to the old standard error and must leave before
    // descriptor 2 is changed.
    std::fflush(stderr);
    // Keeps the real standard error under another number. Redirecting the descriptor catches
    // output whether it goes through stdio or not.
    int saved_err = ::dup(2);
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    kvr::configure_drives_from_environment();
    // Must come before descriptor 2 is put back, or buffered messages would go to the real
    // standard error and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved_err, 2);
    ::close(saved_err);
    // Some tests call configure more than once, so settings left behind would leak into the next
    // run.
    for (const auto& entry : settings) ::unsetenv(variable(entry.first).c_str());
    EXPECT_EQ(::chdir(saved_wd), 0);
    std::free(saved_wd);
    std::vector<std::uint8_t> err = kvrtest::read_file(err_path);
    return std::string(err.begin(), err.end());
  }
  static std::string variable(char letter) { return std::string("KVRUTIL_") + letter; }
  std::string current_dir(int drive) {
    char dir[65] = "?";
    // Failure becomes a text of its own, so an absent drive is not confused with the empty string
    // of a root.
    return kvr::get_current_dir(drive, dir) == 0 ? dir : "(fails)";
  }

  // A directory apart from C:, so the captured output does not add a file to the drive under test.
  kvrtest::TempDir scratch_;
};

TEST_F(DriveEnvironment, WorkingDirectoryIsDriveCAtItsRoot) {
  std::string err = configure(c_drive_.path(), {});
  EXPECT_EQ(err, "");
  EXPECT_EQ(kvr::drive_mapping(2).kind, DriveKind::directory);
  // The mapping holds the resolved host path, so the expected one is resolved too; the temporary
  // directory may itself be reached through a link.
  EXPECT_EQ(kvr::drive_mapping(2).host_path, std::filesystem::canonical(c_drive_.path()).string());
  EXPECT_EQ(kvr::current_drive(), 2);
  EXPECT_EQ(current_dir(2), "");
  EXPECT_EQ(kvr::drive_mapping(0).kind, DriveKind::absent);
  EXPECT_EQ(kvr::drive_mapping(3).kind, DriveKind::absent);
}

TEST_F(DriveEnvironment, DriveCHoldingTheWorkingDirectoryStartsAtItsPlace) {
  kvrtest::make_directory(host("proj/Work"));
  std::string err = configure(host("proj/Work"), {{'C', c_drive_.path()}});
  EXPECT_EQ(err, "");
  // The part of the working directory below the drive's root becomes the current directory, with
  // the host's case kept and "/" turned into a backslash.
  EXPECT_EQ(current_dir(2), "proj\\Work");
  EXPECT_EQ(current_dir(3), "(fails)");

  // Elsewhere the start directory is the root, and the user is told so.
  kvrtest::TempDir other;
  // Being outside C: is only a warning: the start goes on at the root. A place inside C: that DOS
  // cannot name is refused instead, as a later test shows.
  err = configure(other.path(), {{'C', c_drive_.path()}});
  EXPECT_EQ(current_dir(2), "");
  EXPECT_FALSE(kvr::start_refused());
  EXPECT_EQ(err, "kvrutil: the working directory " + std::filesystem::canonical(other.path()).string() +
                     " is not inside drive C: (" + std::filesystem::canonical(c_drive_.path()).string() +
                     "); the program starts at C:\\\n");
}

// A path the DOS layer cannot follow gives its reason once the command fails.
TEST_F(DriveEnvironment, AFailedCommandSaysWhyItsPathWentAstray) {
  kvrtest::TempDir work;
  kvrtest::make_directory(work / "start");
  kvrtest::make_directory(work / "KLIB");
  kvrtest::write_file(work / "a+b.txt", "text\r\n");
  kvrtest::make_directory(work / "LIB");
  const std::string root = std::filesystem::canonical(work / "start").string();
  // No setting is given, so start becomes the root of C:. KLIB exists beside it on the host, but
  // ".." does not leave the root and the path looks for KLIB inside start.
  auto above = kvrtest::run_kvrutil({"VTDCAT", "../KLIB"}, work / "start");
  EXPECT_EQ(above.exit_code, 1);
  EXPECT_EQ(above.err, "Cannot open file ../KLIB\\KVRVTD.DIR.\nkvrutil: \"..\" in ../KLIB\\KVRVTD.DIR stays at the root "
                       "of drive C: (" + root + "); nothing above a drive's root can be reached.\n");
  // The file exists on the host, so without the added reason the message would puzzle the user:
  // "+" is a character the DOS layer refuses.
  auto name = kvrtest::run_kvrutil({"CI", "a+b.txt", "LIB", "/T"}, work.path());
  EXPECT_EQ(name.exit_code, 1);
  EXPECT_EQ(name.err, "Cannot access a+b.txt.\nkvrutil: \"a+b.txt\" is not a name DOS can hold, so no host file of "
                      "that name can be reached.\n");
  // The command failed before it put anything into the library.
  EXPECT_EQ(kvrtest::files_in(work / "LIB"), std::vector<std::string>{});
}

// Starting anywhere else would make the commands act on a directory the user
// is not in (the parent's directory file listed, its entries purged).
TEST_F(DriveEnvironment, WorkingDirectoryNoDosPathReachesRefusesTheStart) {
  // C: is mapped to the top directory, so each place is a path below its root. The last is 30 + 1
  // + 30 + 1 + 3 = 65 characters, one more than allowed.
  struct Case {
    const char* place;
    const char* reason;
  } cases[] = {
      {"my+dir", "\"my+dir\" is not a name DOS can use"},
      {"proj/back\\slash/Work", "\"back\\slash\" is not a name DOS can use"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/ccc", "its place in drive C: is longer than 64 characters"},
  };
  for (const Case& c : cases) {
    kvrtest::make_directory(host(c.place));
    std::string wd = std::filesystem::canonical(host(c.place)).string();
    std::string err = configure(host(c.place), {{'C', c_drive_.path()}});
    EXPECT_EQ(err, "kvrutil: the working directory " + wd + " cannot be reached as a DOS path: " + c.reason + "\n");
    EXPECT_TRUE(kvr::start_refused()) << c.place;
  }
  // The refusal goes where the problems of the drive settings go.
  std::vector<std::string> collected;
  // The function holds a reference to the local list, so it must be taken out again before the
  // test ends.
  kvr::set_startup_report([&collected](const std::string& line) { collected.push_back(line); });
  // Two problems are raised at once. The drive setting is reported first and the refusal second,
  // which is why the refusal is looked for at index 1.
  std::string err = configure(host("my+dir"), {{'C', c_drive_.path()}, {'D', "nowhere"}});
  kvr::set_startup_report(nullptr);
  // With a report function set, the lines go there and not to standard error as well.
  EXPECT_EQ(err, "");
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_NE(collected[1].find("cannot be reached as a DOS path"), std::string::npos) << collected[1];
  EXPECT_TRUE(kvr::start_refused());

  // 64 characters are still a place DOS names.
  kvrtest::make_directory(host("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/cc"));
  // 30 + 1 + 30 + 1 + 2 = 64 characters, just within the limit. The start before this one was
  // refused, so this also shows that a good start resets that state.
  EXPECT_EQ(configure(host("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/cc"), {{'C', c_drive_.path()}}), "");
  EXPECT_FALSE(kvr::start_refused());
}

TEST_F(DriveEnvironment, TheProgramRefusesToRunInADirectoryNoDosPathReaches) {
  // A directory file at the root of C: is what the command would list if it fell back to the root,
  // so empty output proves that it did not run there.
  kvrtest::write_file(host("KVRVTD.DIR"), std::string(512, '\0'));
  kvrtest::make_directory(host("my+dir"));
  kvrtest::RunResult r = kvrtest::run_kvrutil({"VTDCAT"}, host("my+dir"), {{"KVRUTIL_C", c_drive_.path()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "") << "nothing of the parent directory is listed";
  EXPECT_NE(r.err.find("cannot be reached as a DOS path"), std::string::npos) << r.err;
}

TEST_F(DriveEnvironment, SettingsOfEachKind) {
  kvrtest::make_directory(host("archive"));
  kvrtest::make_directory(host("dosdisc"));
  // A regular file, used for E: to show that an image is turned down on a drive other than A: and
  // B:.
  kvrtest::write_file(host("existing.img"), std::string(256, '\0'));
  std::string err = configure(c_drive_.path(), {
                                                   {'A', "new.imd"},
                                                   {'B', "dosdisc"},
                                                   {'D', "archive/"},
                                                   {'E', host("existing.img")},
                                                   {'F', "missing-dir"},
                                                   {'G', "../" + c_drive_.path().substr(c_drive_.path().rfind('/') + 1)},
                                               });
  std::string root = std::filesystem::canonical(c_drive_.path()).string();
  // The image file does not exist yet and is still accepted; a setting whose directory is missing
  // is refused in the next test.
  EXPECT_EQ(kvr::drive_mapping(0).kind, DriveKind::image);
  EXPECT_EQ(kvr::drive_mapping(0).host_path, root + "/new.imd") << "relative to the working directory";
  EXPECT_EQ(kvr::drive_mapping(1).kind, DriveKind::directory) << "a DOS disc in B:";
  EXPECT_EQ(kvr::drive_mapping(1).host_path, root + "/dosdisc");
  EXPECT_EQ(kvr::drive_mapping(3).kind, DriveKind::directory);
  // The closing slash of the setting is not kept in the mapping.
  EXPECT_EQ(kvr::drive_mapping(3).host_path, root + "/archive");
  EXPECT_EQ(kvr::drive_mapping(4).kind, DriveKind::absent) << "only A: and B: take disc images";
  EXPECT_EQ(kvr::drive_mapping(5).kind, DriveKind::absent);
  // The setting goes up one level and back into the same directory, so once resolved it equals the
  // root of C:.
  EXPECT_EQ(kvr::drive_mapping(6).host_path, root);
  // Each line repeats the setting as it was given, not as resolved. The five usable settings add
  // nothing to the output.
  EXPECT_EQ(err, "kvrutil: KVRUTIL_E=" + host("existing.img") + " cannot be used: not a directory\n" +
                     "kvrutil: KVRUTIL_F=missing-dir cannot be used: no such file or directory\n");
}

TEST_F(DriveEnvironment, FloppySettingsThatCannotBeUsed) {
  // A pipe is neither a directory nor a regular file, so it can serve neither as a DOS disc nor as
  // an image.
  ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0600), 0);
  std::string err = configure(c_drive_.path(), {{'A', "no/such/dir/disc.img"}, {'B', "pipe"}});
  EXPECT_EQ(kvr::drive_mapping(0).kind, DriveKind::absent);
  EXPECT_EQ(kvr::drive_mapping(1).kind, DriveKind::absent);
  EXPECT_NE(err.find("KVRUTIL_A=no/such/dir/disc.img"), std::string::npos) << err;
  EXPECT_NE(err.find("KVRUTIL_B=pipe"), std::string::npos) << err;
  // Counting line ends catches a setting that is reported twice, which the searches above would
  // not notice.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "one line for each setting";
}

TEST_F(DriveEnvironment, UnusableDriveCStaysAbsent) {
  // The working directory would do as C: if there were no setting, but a setting that cannot be
  // used does not fall back to it.
  std::string err = configure(c_drive_.path(), {{'C', "nowhere"}});
  EXPECT_EQ(err, "kvrutil: KVRUTIL_C=nowhere cannot be used: no such file or directory\n");
  EXPECT_EQ(kvr::drive_mapping(2).kind, DriveKind::absent);
  // Paths on the absent drive fail with the drive error, not as a missing file or directory.
  EXPECT_EQ(kvr::dos_exists("C:\\."), -kvr::DOSERR_INVALID_DRIVE);
}

}  // namespace
