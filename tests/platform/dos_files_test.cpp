// DOS file calls on host files: handles, create modes, transfers and seeks,
// rename that never replaces, and the read-only attribute enforced even for
// root, whom the kernel lets write anything.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/platform_harness.h"

namespace {

using kvrtest::is_read_only;
using kvrtest::make_read_only;
using kvrtest::read_file;
using kvrtest::write_file;

// Built from the iterator range, so zero bytes inside the data stay in the string; the seek test
// depends on that.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives the nine permission bits with the file type masked off, so the result compares directly
// with values such as 0444. The struct starts zeroed, so a path that cannot be looked up gives
// mode 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class DosFiles : public kvrtest::PlatformTest {};

// Handles are numbered from 5 and the lowest free number is given, so fifteen opens of one file
// take 5 to 19. Errors come back as negated DOS codes, which is why a result below 0 can never be
// mistaken for a handle.
TEST_F(DosFiles, HandlesStartAtFiveAndFifteenCanBeOpen) {
  write_file(host("F.TXT"), "x");
  std::vector<int> open;
  for (int i = 0; i < 15; ++i) {
    int h = kvr::dos_open("F.TXT", kvr::DOS_READ);
    // ASSERT and not EXPECT: the steps below index the list and depend on the table being exactly
    // full.
    ASSERT_EQ(h, 5 + i);
    open.push_back(h);
  }
  EXPECT_EQ(kvr::dos_open("F.TXT", kvr::DOS_READ), -kvr::DOSERR_TOO_MANY_FILES);
  // The full table must be noticed before the host file is made, or the failed create would leave
  // an empty NEW.TXT behind.
  EXPECT_EQ(kvr::dos_create("NEW.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_TOO_MANY_FILES);
  EXPECT_FALSE(kvrtest::file_exists(host("NEW.TXT"))) << "a create without a handle leaves no file";
  // open[3] is handle 8. With the other fourteen still open it is the one free number, so the next
  // open has to return 8 again.
  ASSERT_EQ(kvr::dos_close(open[3]), 0);
  EXPECT_EQ(kvr::dos_open("F.TXT", kvr::DOS_READ), open[3]);
  // Handle 8 was closed and given out again under the same number, so the list still names each of
  // the fifteen open handles once.
  for (int h : open) kvr::best_effort(kvr::dos_close(h));
  char byte;
  // 0, 1 and 4 lie below the first handle, 20 is one above the last (5 + 14 = 19), -1 is no handle
  // at all, and open[0] is in range but already closed.
  for (int bad : {0, 1, 4, 20, -1, open[0]}) {
    EXPECT_EQ(kvr::dos_read(bad, &byte, 1), -kvr::DOSERR_BAD_HANDLE) << bad;
    EXPECT_EQ(kvr::dos_close(bad), -kvr::DOSERR_BAD_HANDLE) << bad;
  }
}

// Each of the 256 byte values is sent once, so a translation of line ends or a stop at the Ctrl-Z
// byte (0x1A) would show.
TEST_F(DosFiles, BytesGoThroughUnchanged) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  int h = kvr::dos_create("BIN.DAT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 5);
  ASSERT_EQ(kvr::dos_write(h, all.data(), 256), 256);
  ASSERT_EQ(kvr::dos_close(h), 0);
  // Read from the host without the DOS calls: a change made on writing and undone on reading would
  // otherwise cancel out unseen.
  EXPECT_EQ(read_file(host("BIN.DAT")), all);
  h = kvr::dos_open("BIN.DAT", kvr::DOS_READ);
  // The buffer is larger than the file, so the first read must report the 256 bytes it found and
  // not the 300 asked for.
  std::vector<std::uint8_t> back(300);
  EXPECT_EQ(kvr::dos_read(h, back.data(), 300), 256);
  EXPECT_EQ(kvr::dos_read(h, back.data(), 300), 0) << "at the end a read gives 0";
  // Comparing after the second read also shows that a read at the end leaves the earlier bytes in
  // the buffer alone.
  back.resize(256);
  EXPECT_EQ(back, all);
  kvr::best_effort(kvr::dos_close(h));
}

// A seek returns the new position counted from the start of the file, whichever origin was used.
TEST_F(DosFiles, SeekFromEachOriginAndPastTheEnd) {
  write_file(host("S.DAT"), "0123456789");
  int h = kvr::dos_open("S.DAT", kvr::DOS_READ_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(kvr::dos_seek(h, 0, kvr::DOS_SEEK_END), 10);
  EXPECT_EQ(kvr::dos_seek(h, 4, kvr::DOS_SEEK_SET), 4);
  // Two back from 4 is 2, so the two-byte read that follows must give "23".
  EXPECT_EQ(kvr::dos_seek(h, -2, kvr::DOS_SEEK_CUR), 2);
  char two[2];
  ASSERT_EQ(kvr::dos_read(h, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "23");
  // Position 12 is two past the end of the ten-byte file. The seek is accepted, and the write of
  // one byte there makes the file 13 bytes long, with zeros at 10 and 11.
  EXPECT_EQ(kvr::dos_seek(h, 12, kvr::DOS_SEEK_SET), 12);
  ASSERT_EQ(kvr::dos_write(h, "E", 1), 1);
  // A position before the start and an origin of 7 are both refused. Just the sign is checked, so
  // the exact code is not fixed here.
  EXPECT_LT(kvr::dos_seek(h, -1, kvr::DOS_SEEK_SET), 0);
  EXPECT_LT(kvr::dos_seek(h, 0, 7), 0);
  kvr::best_effort(kvr::dos_close(h));
  // The length 13 is given because the literal holds zero bytes; without it the expected string
  // would end after the "9".
  EXPECT_EQ(text_of(read_file(host("S.DAT"))), std::string("0123456789\0\0E", 13));
}

// Two handles are open on one file at the same time, each with its own mode, so the refusal has to
// come from the handle and not from the file.
TEST_F(DosFiles, OpenModesLimitTheTransfers) {
  write_file(host("M.TXT"), "abc");
  char c;
  int r = kvr::dos_open("M.TXT", kvr::DOS_READ);
  EXPECT_EQ(kvr::dos_write(r, "z", 1), -kvr::DOSERR_ACCESS_DENIED);
  int w = kvr::dos_open("M.TXT", kvr::DOS_WRITE);
  EXPECT_EQ(kvr::dos_read(w, &c, 1), -kvr::DOSERR_ACCESS_DENIED);
  // Writing starts at position 0 and replaces one byte, which turns "abc" into "zbc".
  EXPECT_EQ(kvr::dos_write(w, "z", 1), 1);
  kvr::best_effort(kvr::dos_close(r));
  kvr::best_effort(kvr::dos_close(w));
  EXPECT_EQ(text_of(read_file(host("M.TXT"))), "zbc") << "an open for writing keeps the contents";
  // The file exists and is writable, so the code here can only come from the mode value 3.
  EXPECT_EQ(kvr::dos_open("M.TXT", 3), -kvr::DOSERR_INVALID_ACCESS);
}

// The name is typed in lower case while the host entry is in upper case, so both create modes must
// search without regard to case before they decide that the file is new.
TEST_F(DosFiles, CreateTruncatesOrRefusesAnExistingFile) {
  write_file(host("OLD.TXT"), "old contents");
  EXPECT_EQ(kvr::dos_create("old.txt", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_FILE_EXISTS);
  EXPECT_EQ(text_of(read_file(host("OLD.TXT"))), "old contents");
  // The new text is shorter than the old: if the file were opened without being cut to length 0,
  // the tail of "old contents" would remain after "new".
  int h = kvr::dos_create("old.txt", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 0);
  kvr::best_effort(kvr::dos_write(h, "new", 3));
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_EQ(text_of(read_file(host("OLD.TXT"))), "new");
  EXPECT_FALSE(kvrtest::file_exists(host("old.txt"))) << "the existing entry is reused, not a second one made";
}

// The permission bits do not stop root, so each refusal here must come from the DOS layer looking
// at the attribute itself. Reading and renaming stay allowed; opening for writing, creating over
// the file and deleting it do not.
TEST_F(DosFiles, ReadOnlyFilesRefuseEveryChangeEvenForRoot) {
  write_file(host("RO.TXT"), "keep");
  make_read_only(host("RO.TXT"));
  EXPECT_EQ(kvr::dos_open("RO.TXT", kvr::DOS_WRITE), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_open("RO.TXT", kvr::DOS_READ_WRITE), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_create("RO.TXT", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_ACCESS_DENIED);
  // The read-only attribute takes precedence over the file's existence: the same call on a
  // writable file gives DOSERR_FILE_EXISTS.
  EXPECT_EQ(kvr::dos_create("RO.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_delete("RO.TXT"), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(text_of(read_file(host("RO.TXT"))), "keep");
  int h = kvr::dos_open("RO.TXT", kvr::DOS_READ);
  EXPECT_GE(h, 0);
  kvr::best_effort(kvr::dos_close(h));
  // The attribute protects the contents and the entry's existence, not its name. It goes along
  // with the file, so MOVED.TXT is still read-only.
  EXPECT_EQ(kvr::dos_rename("RO.TXT", "MOVED.TXT"), 0) << "a read-only file can be renamed";
  EXPECT_TRUE(is_read_only(host("MOVED.TXT")));
  // A delete succeeds only after the attribute is taken off; the same call on the read-only file
  // was refused above.
  ASSERT_EQ(kvr::dos_set_attr("MOVED.TXT", kvr::ATTR_READ_WRITE), 0);
  EXPECT_EQ(kvr::dos_delete("MOVED.TXT"), 0);
  EXPECT_FALSE(kvrtest::file_exists(host("MOVED.TXT")));
}

TEST_F(DosFiles, SetAttributeRemovesEveryWriteBitAndRestoresTheOwners) {
  write_file(host("A.TXT"), "a");
  // The mode is set outright so that the test does not depend on the umask. Read-only then clears
  // the write bits of owner, group and others: 0666 becomes 0444.
  ASSERT_EQ(::chmod(host("A.TXT").c_str(), 0666), 0);
  ASSERT_EQ(kvr::dos_set_attr("A.TXT", kvr::ATTR_READ_ONLY), 0);
  EXPECT_EQ(mode_of(host("A.TXT")), 0444u);
  // Starting from mode 0 shows what read-write adds by itself: read and write for the owner, 0600,
  // and nothing for group or others.
  ASSERT_EQ(::chmod(host("A.TXT").c_str(), 0), 0);
  ASSERT_EQ(kvr::dos_set_attr("A.TXT", kvr::ATTR_READ_WRITE), 0);
  EXPECT_EQ(mode_of(host("A.TXT")), 0600u);
  EXPECT_EQ(kvr::dos_set_attr("NONE.TXT", kvr::ATTR_READ_ONLY), -kvr::DOSERR_NOT_FOUND);
}

TEST_F(DosFiles, SetAttributeThroughAHandleKeepsItWritable) {
  int h = kvr::dos_create("NEW.DAT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 0);
  // Fixes the starting mode whatever the umask, so that the exact modes below can be compared.
  ASSERT_EQ(::chmod(host("NEW.DAT").c_str(), 0666), 0);
  EXPECT_EQ(kvr::dos_write(h, "ab", 2), 2);
  ASSERT_EQ(kvr::dos_set_handle_attr(h, kvr::ATTR_READ_ONLY), 0);
  EXPECT_EQ(mode_of(host("NEW.DAT")), 0444u);
  // The host checks permission when a file is opened, not at each write, so a descriptor opened
  // earlier keeps its right to write.
  EXPECT_EQ(kvr::dos_write(h, "cd", 2), 2) << "the handle still writes";
  // A fault leaves the mode alone.
  kvr::inject_file_fault({kvr::FileCall::set_attr, 1, kvr::FileFault::fail});
  // The fault is laid on the first set_attr call from here, so this one fails and the same call
  // repeated below goes through without any clearing.
  EXPECT_LT(kvr::dos_set_handle_attr(h, kvr::ATTR_READ_WRITE), 0);
  EXPECT_EQ(mode_of(host("NEW.DAT")), 0444u);
  ASSERT_EQ(kvr::dos_set_handle_attr(h, kvr::ATTR_READ_WRITE), 0);
  // Only the owner's write bit is added to what is there: 0444 becomes 0644, with the read bits of
  // group and others kept.
  EXPECT_EQ(mode_of(host("NEW.DAT")), 0644u);
  ASSERT_EQ(kvr::dos_close(h), 0);
  EXPECT_EQ(text_of(read_file(host("NEW.DAT"))), "abcd");
  EXPECT_EQ(kvr::dos_set_handle_attr(h, kvr::ATTR_READ_ONLY), -kvr::DOSERR_BAD_HANDLE);
}

// The attribute given to a create holds for later opens, not for the handle the create returns. A
// caller can therefore fill a file that is read-only from the start.
TEST_F(DosFiles, ReadOnlyCreateKeepsTheHandleWritable) {
  int h = kvr::dos_create("CHECKED.DAT", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_ONLY);
  ASSERT_GE(h, 0);
  EXPECT_EQ(kvr::dos_write(h, "data", 4), 4);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_TRUE(is_read_only(host("CHECKED.DAT")));
  EXPECT_EQ(text_of(read_file(host("CHECKED.DAT"))), "data");
}

TEST_F(DosFiles, RenameNeverReplaces) {
  write_file(host("A.TXT"), "a");
  write_file(host("b.txt"), "b");
  EXPECT_EQ(kvr::dos_rename("A.TXT", "b.txt"), -kvr::DOSERR_ACCESS_DENIED);
  // The host would see B.TXT as a free name beside b.txt. The target has to be looked up without
  // regard to case, as the source is.
  EXPECT_EQ(kvr::dos_rename("A.TXT", "B.TXT"), -kvr::DOSERR_ACCESS_DENIED) << "a name differing only in case exists";
  EXPECT_EQ(text_of(read_file(host("A.TXT"))), "a");
  EXPECT_EQ(text_of(read_file(host("b.txt"))), "b");
  EXPECT_EQ(kvr::dos_rename("NONE.TXT", "C.TXT"), -kvr::DOSERR_NOT_FOUND);
  // D: is mapped to a directory below that of C:, so a host rename between them would normally
  // work; the refusal rests on the drive letters.
  map_directory('D', c_drive_ / "d");
  EXPECT_EQ(kvr::dos_rename("A.TXT", "D:\\A.TXT"), -kvr::DOSERR_NOT_SAME_DEVICE);
  kvrtest::make_directory(host("KEPT"));
  EXPECT_EQ(kvr::dos_rename("KEPT", "K"), -kvr::DOSERR_ACCESS_DENIED) << "directories are not renamed";
  EXPECT_TRUE(kvrtest::file_exists(host("KEPT")));
  EXPECT_FALSE(kvrtest::file_exists(host("K")));
}

TEST_F(DosFiles, RenameOfAnOpenFileIntoAnotherDirectory) {
  kvrtest::make_directory(host("SUB"));
  write_file(host("OPEN.TXT"), "still here");
  int h = kvr::dos_open("OPEN.TXT", kvr::DOS_READ);
  ASSERT_GE(h, 0);
  // The directory is found as SUB although typed in lower case. The new name is put in upper case
  // and cut to 8 + 3, so "renamed-file.text" becomes RENAMED-.TEX.
  ASSERT_EQ(kvr::dos_rename("OPEN.TXT", "sub\\renamed-file.text"), 0);
  EXPECT_TRUE(kvrtest::file_exists(host("SUB/RENAMED-.TEX"))) << "the new name is a DOS name";
  char buffer[16];
  // The handle follows the file and not its name, so the ten characters of "still here" are read
  // after the move.
  EXPECT_EQ(kvr::dos_read(h, buffer, sizeof buffer), 10);
  kvr::best_effort(kvr::dos_close(h));
}

// Each file call on an existing directory gives access denied rather than not found. The root is
// tried as well, since its path has no last name to look up.
TEST_F(DosFiles, DirectoriesAreNotFiles) {
  kvrtest::make_directory(host("DIR"));
  EXPECT_EQ(kvr::dos_open("DIR", kvr::DOS_READ), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_open("C:\\", kvr::DOS_READ), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_create("DIR", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_delete("DIR"), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(kvr::dos_set_attr("DIR", kvr::ATTR_READ_ONLY), -kvr::DOSERR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(host("DIR")));
}

// The code depends on which part is missing: the last name, a directory before it, or the drive
// itself. A create does not make missing directories.
TEST_F(DosFiles, MissingFileAndMissingDirectoryAreToldApart) {
  EXPECT_EQ(kvr::dos_open("NONE.TXT", kvr::DOS_READ), -kvr::DOSERR_NOT_FOUND);
  EXPECT_EQ(kvr::dos_open("NODIR\\NONE.TXT", kvr::DOS_READ), -kvr::DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(kvr::dos_create("NODIR\\NEW.TXT", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE), -kvr::DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(kvr::dos_delete("NONE.TXT"), -kvr::DOSERR_NOT_FOUND);
  EXPECT_EQ(kvr::dos_open("Q:\\NONE.TXT", kvr::DOS_READ), -kvr::DOSERR_INVALID_DRIVE);
}

}  // namespace

// Replace is the counterpart of rename: rename refuses an existing target, while replace requires
// one, and it must be a file other than the source. A read-only target is no obstacle.
TEST_F(DosFiles, ReplaceSwapsInAReplacementOnlyOverAnotherFile) {
  struct Case {
    const char* name;
    const char* dir;  // each case in a directory of its own
    bool target_file;
    bool target_dir;
    bool onto_itself;
    bool sync_fails;
    int expected;
  };
  const Case cases[] = {
      {"over a read-only file", "R1", true, false, false, false, 0},
      {"onto a missing name", "R2", false, false, false, false, -kvr::DOSERR_ACCESS_DENIED},
      {"onto a directory", "R3", false, true, false, false, -kvr::DOSERR_ACCESS_DENIED},
      {"onto itself", "R4", false, false, true, false, -kvr::DOSERR_ACCESS_DENIED},
      {"in place, its directory not durable", "R5", true, false, false, true, kvr::DOS_REPLACED_NOT_DURABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.dir;
    kvrtest::make_directory(host(dir));
    write_file(host(dir + "/NEW.TMP"), "new");
    if (c.target_file) {
      write_file(host(dir + "/OLD.DAT"), "old");
      make_read_only(host(dir + "/OLD.DAT"));
    }
    if (c.target_dir) kvrtest::make_directory(host(dir + "/OLD.DAT"));
    const std::string from = dir + "\\NEW.TMP";
    // Typed as new.tmp, the target finds the same entry as NEW.TMP. Comparing the two paths as
    // text would miss that they are one file.
    const std::string to = dir + (c.onto_itself ? "\\new.tmp" : "\\OLD.DAT");
    // Laid after the directory and files of the case are set up, so that the first directory sync
    // counted is the one made by the replace.
    if (c.sync_fails) kvr::inject_host_fault({kvr::DirCall::sync, 1, kvr::HostFault::fail});
    EXPECT_EQ(kvr::dos_replace(from.c_str(), to.c_str()), c.expected);
    // A fault that was not used up must not carry over into the next case.
    kvr::clear_host_faults();
    // DOS_REPLACED_NOT_DURABLE is counted with success: the swap has happened and NEW.TMP is gone,
    // though syncing the directory failed.
    if (c.expected >= 0) {
      EXPECT_EQ(text_of(read_file(host(dir + "/OLD.DAT"))), "new");
      EXPECT_FALSE(kvrtest::file_exists(host(dir + "/NEW.TMP")));
    } else {
      EXPECT_EQ(text_of(read_file(host(dir + "/NEW.TMP"))), "new") << "a refused swap leaves the replacement";
    }
  }
}

TEST_F(DosFiles, CommitNeedsAnOpenHandle) {
  int h = kvr::dos_create("C.DAT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
  ASSERT_GE(h, 5);
  ASSERT_EQ(kvr::dos_write(h, "abc", 3), 3);
  EXPECT_EQ(kvr::dos_commit(h), 0);
  ASSERT_EQ(kvr::dos_close(h), 0);
  EXPECT_EQ(kvr::dos_commit(h), -kvr::DOSERR_BAD_HANDLE);
  // The fault waits for the first commit, so the open in between is not affected by it.
  kvr::inject_file_fault({kvr::FileCall::commit, 1, kvr::FileFault::fail});
  h = kvr::dos_open("C.DAT", kvr::DOS_READ_WRITE);
  EXPECT_EQ(kvr::dos_commit(h), -kvr::DOSERR_ACCESS_DENIED) << "an injected failure reaches the caller";
  kvr::best_effort(kvr::dos_close(h));
}

// The size and attribute of a file from one look at its directory: what each
// kind of name gives, and a fault laid on the call.
TEST_F(DosFiles, FileInfoTellsSizeAndAttributeOrWhyNot) {
  kvrtest::make_directory(host("D"));
  write_file(host("D/PLAIN.DAT"), "12345");
  write_file(host("D/lower.dat"), "abc");
  write_file(host("D/RO.DAT"), "x");
  make_read_only(host("D/RO.DAT"));
  kvrtest::make_directory(host("D/SUB"));
  // The link text is relative and is resolved from D, the directory that holds the link.
  ASSERT_EQ(::symlink("PLAIN.DAT", host("D/LINK.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("/", host("D/OUT.DAT").c_str()), 0);
  // Opening a pipe for reading would wait for a writer, so the answer must come from the entry's
  // type without an open.
  ASSERT_EQ(::mkfifo(host("D/PIPE.DAT").c_str(), 0600), 0);
  struct Case {
    const char* path;
    int result;
    std::uint64_t size;
    bool read_only;
  } cases[] = {
      {"D\\PLAIN.DAT", 0, 5, false},
      {"D\\LOWER.DAT", 0, 3, false},  // found in another case
      {"d\\ro.dat", 0, 1, true},
      {"D\\LINK.DAT", 0, 5, false},   // a link inside the drive: its file
      {"D\\NONE.DAT", -kvr::DOSERR_NOT_FOUND, 0, false},
      {"NODIR\\PLAIN.DAT", -kvr::DOSERR_PATH_NOT_FOUND, 0, false},
      {"D\\SUB", -kvr::DOSERR_ACCESS_DENIED, 0, false},
      {"D\\", -kvr::DOSERR_ACCESS_DENIED, 0, false},
      {"D\\OUT.DAT", -kvr::DOSERR_ACCESS_DENIED, 0, false},  // leaves the drive
      {"D\\PIPE.DAT", -kvr::DOSERR_ACCESS_DENIED, 0, false},
      {"D\\A+B.DAT", -kvr::DOSERR_INVALID_NAME, 0, false},
  };
  // Counting starts here, so the totals below belong to the calls of this loop.
  kvr::reset_file_call_counts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kvr::DosFileInfo info;
    // No case has the size 99, so a call that reports success without filling in the size is
    // caught.
    info.size = 99;
    EXPECT_EQ(kvr::dos_file_info(c.path, &info), c.result);
    if (c.result == 0) {
      EXPECT_EQ(info.size, c.size);
      EXPECT_EQ(info.read_only, c.read_only);
    }
  }
  // One stat is counted for each call, including those refused for a bad name or a missing
  // directory.
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::stat), static_cast<long>(std::size(cases)));
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::open), 0) << "no file is opened";

  // The number 2 lets the first call through and fails the second; the third works again. The last
  // field chooses the DOS code that the caller gets.
  kvr::inject_file_fault({kvr::FileCall::stat, 2, kvr::FileFault::fail, kvr::DOSERR_CRITICAL});
  kvr::DosFileInfo info;
  EXPECT_EQ(kvr::dos_file_info("D\\PLAIN.DAT", &info), 0);
  EXPECT_EQ(kvr::dos_file_info("D\\PLAIN.DAT", &info), -kvr::DOSERR_CRITICAL);
  EXPECT_EQ(kvr::dos_file_info("D\\PLAIN.DAT", &info), 0);
}

// A size beyond 32 bits comes through uncut.
TEST_F(DosFiles, FileInfoKeepsTheHostsWholeSize) {
  write_file(host("BIG.DAT"), "");
  // The size is 5368709127; cut to 32 bits it would read 1073741831.
  ASSERT_EQ(::truncate(host("BIG.DAT").c_str(), (5LL << 30) + 7), 0);  // sparse
  kvr::DosFileInfo info;
  ASSERT_EQ(kvr::dos_file_info("BIG.DAT", &info), 0);
  EXPECT_EQ(info.size, (5ULL << 30) + 7);
}
