// Check out from the command line's request variables: where each kind of file
// goes and under which name, what is left of it in its subsystem, and the
// failures that leave everything as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checkio/checkio.h"
#include "checkio/checkout_fixture.h"
#include "console/input.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/records.h"

namespace cotest {
namespace {

using kvr::FileCall;
using kvr::FileFault;

// The order must be that of LibraryIndex: WhereEachFileGoes turns an entry index into a file name
// through this list, so place 1 has to be LETTER.
const std::vector<std::string> LIBRARY_FILES = {"PLOT", "LETTER", "SYSTEM", "DATA", "NOTES"};

// Runs check out inside the test process on the library. The bytes of each library file are kept
// beside library_, the directory file as made, so that a test can show that a refused or kept file
// was left alone.
class CheckOut : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    make_library();
    // start_afresh sets the fixture up again on the same object. Without the clear, the bytes of
    // an earlier row would stay at the front, where the lookups by index read.
    library_files_.clear();
    for (const std::string& name : LIBRARY_FILES) library_files_.push_back(file("KVR/" + name));
  }
  // Files made in C:\OUT (or elsewhere on C:) before the check out.
  void make_present(const std::vector<std::string>& names) {
    // Each file holds its own name, so expect_present_unchanged notices a file that was
    // overwritten and also one that changed places with another.
    for (const std::string& name : names) kvrtest::write_file(host(name), "old " + name);
  }
  void expect_present_unchanged(const std::vector<std::string>& names) {
    for (const std::string& name : names) EXPECT_EQ(text_of(file(name)), "old " + name) << name;
  }
  // The library as it was made: directory file, files and attributes.
  void expect_library_unchanged() {
    EXPECT_EQ(directory_file(), library_);
    EXPECT_TRUE(kvrtest::is_read_only(host("KVR/KVRVTD.DIR")));
    for (std::size_t i = 0; i < LIBRARY_FILES.size(); ++i) {
      EXPECT_EQ(file("KVR/" + LIBRARY_FILES[i]), library_files_[i]) << LIBRARY_FILES[i];
    }
  }
  // The text from the first occurrence of prefix in the output up to the end of that line, without
  // the line feed; empty when prefix does not occur. If no line feed follows, find gives npos and
  // substr simply stops at the end of the output.
  std::string line_starting(const std::string& prefix) const {
    std::size_t at = streams.out.find(prefix);
    if (at == std::string::npos) return "";
    return streams.out.substr(at, streams.out.find('\n', at) - at);
  }
  std::vector<Bytes> library_files_;
};

// The plain case, checked in full: PLOT and the type letter P give PLOTP, the typed c:\out is
// shown in upper case, and the 512 bytes of the file count as 2 blocks.
TEST_F(CheckOut, ProgToAnotherDirectory) {
  EXPECT_EQ(command_checkout("C:\\KVR\\", "PLOT", "c:\\out"), 0);

  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes()) << "whole sectors, padding included";
  // KVR files are read-only at rest, while an export is an ordinary DOS file that the user may
  // change.
  EXPECT_FALSE(kvrtest::is_read_only(host("OUT/PLOTP")));
  // Comparing the whole directory file shows that the purge changed entry 0 and its name record
  // and nothing else. The 4 is the number of directory sectors, which purged needs to find the
  // name record.
  EXPECT_EQ(directory_file(), purged(library_, 4, PLOT_INDEX));
  EXPECT_TRUE(kvrtest::is_read_only(host("KVR/KVRVTD.DIR")));
  EXPECT_FALSE(exists("KVR/PLOT"));
  EXPECT_EQ(streams.out,
            "Exporting KVR file: \"PLOT      \"\nDestination DOS file: C:\\OUT\\PLOTP\n"
            "Please note the following statistics of the source KVR file.\nFile type: PROG\nFile size: 2 blocks\n"
            "\nCheck out completed.\n");
  EXPECT_EQ(streams.err, "");
}

// The last argument, false, asks to keep the file as /S does. For a PROG file the request only
// brings a notice on the error stream: check out still returns 0 and PLOT is purged as usual.
TEST_F(CheckOut, KeepingAnotherTypeThanTextIsNotSilentlyIgnored) {
  EXPECT_EQ(command_checkout("C:\\KVR\\", "PLOT", "c:\\out", true, false), 0);
  EXPECT_EQ(streams.err, "/S keeps ASCII and TEXT files only: PLOT       leaves the KVR file subsystem.\n");
  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes());
  EXPECT_FALSE(exists("KVR/PLOT"));
  EXPECT_EQ(directory_file(), purged(library_, 4, PLOT_INDEX));
}

// The leftover neither stops the check out nor outlives it, and its 0xFF bytes do not end up as
// the directory: PLOT is still found and exported.
TEST_F(CheckOut, PutsRightWhatAKilledRepairLeftBeforeOpening) {
  kvrtest::write_file(host("KVR/KVRVTD.TMP"), std::string(256, '\xFF'));  // left by a killed repair
  EXPECT_EQ(command_checkout("C:\\KVR\\", "PLOT", "c:\\out"), 0);
  EXPECT_FALSE(exists("KVR/KVRVTD.TMP"));
  EXPECT_EQ(file("OUT/PLOTP"), plot_bytes());
}

// One successful check out and the state it must leave. The expected content is a function object
// because some rows use a lambda, one kind of which captures the local bytes of SYSTEM.
struct ExportCase {
  const char* label;
  const char* name;
  const char* dest;  // "\r": the source directory
  bool convert;
  bool purge;
  std::vector<std::string> present;  // files on C: before
  const char* exported;              // the new DOS file on C:
  std::function<Bytes()> content;
  int index;
  // When false, the directory file must equal its state before the run and the KVR file must still
  // be there, read-only.
  bool entry_purged;
  // Compared with the end of the output only, so a row lists just as many of the last lines as
  // matter to it.
  std::vector<std::string> closing;  // lines after the statistics
};

// Each row runs one check out on a fresh library. The export is named after the KVR file with a
// type letter added (P for PROG, A for ASCII); SYSTM files go without one, and converted text gets
// .TXT instead. If LETTER.TXT is taken, the letter comes back before the extension: LETTERA.TXT.
TEST_F(CheckOut, WhereEachFileGoes) {
  const std::string done = "Check out completed.";
  // Has to equal what make_library stores as SYSTEM. It is declared before the table because the
  // lambdas in the rows refer to it.
  Bytes system(256, 0x5A);
  // How a taken name moves on in the rows below: PLOTP, PLOTPP, PLOTPPP and PLOTPPPP fill the 8
  // characters, then PLOTPPPP.P, .PP and .PPP fill the extension. With those seven present, the
  // eighth character goes from P to Q, giving PLOTPPPQ.PPP. A typed name follows the same path:
  // COPY is taken, so COPYP is used.
  const ExportCase cases[] = {
      {"PROG to its own directory", "PLOT", "\r", true, true, {}, "KVR/PLOTP", plot_bytes, PLOT_INDEX, true,
       {"The file C:\\KVR\\PLOTP is now writable and can be modified.", "", done}},
      {"SYSTM to its own directory keeps its name", "SYSTEM", "\r", true, true, {}, "KVR/SYSTEM",
       [&] { return system; }, SYSTEM_INDEX, true,
       {"The file C:\\KVR\\SYSTEM is now writable and can be modified.", "", done}},
      {"SYSTM to another directory keeps its name", "SYSTEM", "C:\\OUT\\", true, true, {}, "OUT/SYSTEM",
       [&] { return system; }, SYSTEM_INDEX, true, {"", done}},
      {"ASCII converted, purged", "LETTER", "C:\\OUT", true, true, {}, "OUT/LETTER.TXT",
       [] { return bytes_of(letter_text()); }, LETTER_INDEX, true,
       {"The KVR ASCII file LETTER     has been copied to the DOS text file C:\\OUT\\LETTER.TXT.",
        "LETTER     has been purged from the KVR file subsystem.", "", done}},
      {"ASCII converted, kept", "LETTER", "C:\\OUT", true, false, {}, "OUT/LETTER.TXT",
       [] { return bytes_of(letter_text()); }, LETTER_INDEX, false,
       {"The KVR ASCII file LETTER     has been copied to the DOS text file C:\\OUT\\LETTER.TXT.",
        "LETTER     remains in the KVR file subsystem.", "", done}},
      {"ASCII unchanged", "LETTER", "C:\\OUT", false, true, {}, "OUT/LETTERA", letter_bytes, LETTER_INDEX, true,
       {"", done}},
      {"TEXT converted", "NOTES", "C:\\OUT", true, true, {}, "OUT/NOTES.TXT", [] { return bytes_of("HI\r\n"); },
       NOTES_INDEX, true, {"File type: Text", "File size: 5 blocks", "", done}},
      {"ASCII converted into its own directory", "LETTER", "\r", true, true, {}, "KVR/LETTER.TXT",
       [] { return bytes_of(letter_text()); }, LETTER_INDEX, true,
       {"The KVR ASCII file LETTER     has been copied to the DOS text file C:\\KVR\\LETTER.TXT.",
        "LETTER     has been purged from the KVR file subsystem.", "", done}},
      {"names taken: one more letter each time", "PLOT", "C:\\OUT", true, true, {"OUT/PLOTP", "OUT/PLOTPP"},
       "OUT/PLOTPPP", plot_bytes, PLOT_INDEX, true, {"", done}},
      {"a name taken in its own directory", "PLOT", "\r", true, true, {"KVR/PLOTP"}, "KVR/PLOTPP", plot_bytes,
       PLOT_INDEX, true, {"The file C:\\KVR\\PLOTPP is now writable and can be modified.", "", done}},
      {"an eight-character name gets a dot first", "PLOT", "C:\\OUT", true, true,
       {"OUT/PLOTP", "OUT/PLOTPP", "OUT/PLOTPPP", "OUT/PLOTPPPP"}, "OUT/PLOTPPPP.P", plot_bytes, PLOT_INDEX, true,
       {"", done}},
      // With the type letters spent, letters take the places of the last
      // characters of the 8-character part, the extension kept.
      {"all type-letter names taken", "PLOT", "C:\\OUT", true, true,
       {"OUT/PLOTP", "OUT/PLOTPP", "OUT/PLOTPPP", "OUT/PLOTPPPP", "OUT/PLOTPPPP.P", "OUT/PLOTPPPP.PP",
        "OUT/PLOTPPPP.PPP"},
       "OUT/PLOTPPPQ.PPP", plot_bytes, PLOT_INDEX, true, {"", done}},
      {"a converted text whose .TXT is taken", "LETTER", "C:\\OUT", true, true, {"OUT/LETTER.TXT"},
       "OUT/LETTERA.TXT", [] { return bytes_of(letter_text()); }, LETTER_INDEX, true,
       {"LETTER     has been purged from the KVR file subsystem.", "", done}},
      {"a bare file name goes into the source directory", "PLOT", "saved.bas", true, true, {}, "KVR/SAVED.BAS",
       plot_bytes, PLOT_INDEX, true, {"The file C:\\KVR\\SAVED.BAS is now writable and can be modified.", "", done}},
      {"a file name in another directory", "PLOT", "C:\\OUT\\COPY.BAS", true, true, {}, "OUT/COPY.BAS", plot_bytes,
       PLOT_INDEX, true, {"", done}},
      {"a typed name that is taken", "PLOT", "C:\\OUT\\COPY", true, true, {"OUT/COPY"}, "OUT/COPYP", plot_bytes,
       PLOT_INDEX, true, {"", done}},
      {"the source directory typed out", "PLOT", "C:\\KVR", true, true, {}, "KVR/PLOTP", plot_bytes, PLOT_INDEX,
       true, {"The file C:\\KVR\\PLOTP is now writable and can be modified.", "", done}},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.label);
    start_afresh();
    // Must follow start_afresh, which empties C: and would remove these files too.
    make_present(c.present);
    const Bytes before = directory_file();

    EXPECT_EQ(command_checkout("C:\\KVR\\", c.name, c.dest, c.convert, c.purge), 0);

    EXPECT_EQ(file(c.exported), c.content());
    EXPECT_FALSE(kvrtest::is_read_only(host(c.exported)));
    expect_present_unchanged(c.present);
    EXPECT_EQ(directory_file(), c.entry_purged ? purged(before, 4, c.index) : before);
    const std::string kvr_file = "KVR/" + LIBRARY_FILES[static_cast<std::size_t>(c.index)];
    // A purged entry normally takes its DOS file along. SYSTEM exported into its own directory is
    // different: the export is the same file, KVR/SYSTEM, so it stays and loses only its entry and
    // its read-only attribute.
    const bool stays = !c.entry_purged || kvr_file == c.exported;
    EXPECT_EQ(exists(kvr_file), stays);
    if (!c.entry_purged) {
      EXPECT_TRUE(kvrtest::is_read_only(host(kvr_file)));
    }
    // The table writes paths with a slash for the host; turning the first one into a backslash
    // makes OUT/PLOTP the expected C:\OUT\PLOTP.
    EXPECT_EQ(line_starting("Destination DOS file: "), "Destination DOS file: C:\\" + std::string(c.exported).replace(
                                                           std::string(c.exported).find('/'), 1, "\\"));
    std::string closing;
    for (const std::string& line : c.closing) closing += line + "\n";
    // The min holds the start at 0 when less was printed than expected. With 20 characters of
    // output and 50 expected, 20 - 50 would wrap round and substr would throw; this way the
    // comparison fails and shows both texts.
    EXPECT_EQ(streams.out.substr(streams.out.size() - std::min(closing.size(), streams.out.size())), closing);
    EXPECT_EQ(streams.err, "");
  }
}

// The 12 cannot be worked out from the file size: 12 records of 128 bytes would take 1536 bytes,
// and the file has 2 blocks, 512 bytes. The type letter of a BDAT file is D.
TEST_F(CheckOut, BdatStatistics) {
  EXPECT_EQ(command_checkout("C:\\KVR\\", "DATA", "C:\\OUT"), 0);
  EXPECT_NE(streams.out.find("File type: BDAT\nFile size: 2 blocks\nRecord Size: 128\nNumber of logical records: 12.\n"),
            std::string::npos)
      << streams.out;
  EXPECT_TRUE(exists("OUT/DATAD"));
}

// TINY's DOS file has 15 bytes, all zero, although its entry claims a whole sector. Check out
// still succeeds and shows 256 both as record size and as number of records.
TEST_F(CheckOut, BdatShorterThanItsHeaderShows256Records) {
  // Two directory sectors, counted from sector 2, make sector 4 the first one for data, which is
  // the start given to TINY.
  Volume v(2);
  Entry data{"TINY", kvr::TYPE_BDAT, 4, 1};
  v.set_entry(0, data);
  make_kvr_directory("SHORT", v, {{"TINY", Bytes(15, 0)}});
  EXPECT_EQ(command_checkout("C:\\SHORT\\", "TINY", "C:\\OUT"), 0);
  EXPECT_NE(streams.out.find("Record Size: 256\nNumber of logical records: 256.\n"), std::string::npos) << streams.out;
}

// Fills the request variables by hand and calls check_out directly, because command_checkout has
// no argument for quiet. The "\r" means the source directory, so PLOT becomes KVR/PLOTP.
TEST_F(CheckOut, QuietPrintsNothing) {
  enter_cmd_mode(true);
  std::strcpy(kvr::src_dir, "C:\\KVR\\");
  std::strcpy(kvr::line_buffer, "PLOT");
  std::strcpy(kvr::dest_dir, "\r");
  EXPECT_EQ(kvr::check_out(), 0);
  EXPECT_TRUE(exists("KVR/PLOTP"));
  EXPECT_EQ(streams.out, "");
}

struct RefusalCase {
  const char* label;
  const char* name;
  const char* dest;
  // Called once the library and the present files exist. It damages the library or arms a fault
  // for the check out that follows.
  std::function<void()> prepare;
  std::vector<std::string> present;
  std::string message;
};

// Whatever the reason for the refusal, check out returns -1 and no part of an export remains. A
// fault row picks its call by number: write 1 belongs to the intent record, so write 2 is the copy
// of PLOT or, in the row for LETTER, the conversion.
TEST_F(CheckOut, RefusalsLeaveEverythingAsItWas) {
  const RefusalCase cases[] = {
      {"a file's name used as a directory", "PLOT", "C:\\KVR\\PLOT\\X", [] {}, {}, "Invalid pathname.\n"},
      {"a name ending in a dot", "PLOT", "X.", [] {}, {}, "Invalid pathname.\n"},
      {"a missing directory", "PLOT", "C:\\NOSUCH\\F", [] {}, {}, "Invalid pathname.\n"},
      {"a missing directory with its backslash", "PLOT", "C:\\NOSUCH\\", [] {}, {}, "Invalid pathname.\n"},
      {"a name in lower case", "plot", "\r", [] {}, {}, "Cannot find plot      .\n"},
      {"a name behind the end marker", "GHOST", "\r",
       [this] {
         // Puts a complete entry where the search must not reach: the library fills entries 0 to
         // 4, the end marker follows at 5, and GHOST goes to 6. Entries start at sector 2 and take
         // 32 bytes each, so it lands at byte 2 * 256 + 6 * 32 = 704.
         Bytes dir = library_;
         Bytes ghost = Entry{"GHOST", kvr::TYPE_PROG, 20, 1}.bytes();
         std::copy(ghost.begin(), ghost.end(), dir.begin() + 2 * 256 + 6 * 32);
         // The directory file is read-only at rest, so it is made writable for this change only;
         // the loop later expects the attribute to be back.
         kvr::best_effort(kvr::dos_set_attr("C:\\KVR\\KVRVTD.DIR", kvr::ATTR_READ_WRITE));
         kvrtest::write_file(host("KVR/KVRVTD.DIR"), dir);
         kvrtest::make_read_only(host("KVR/KVRVTD.DIR"));
         // The loop compares the directory file with library_, so this has to be the version with
         // GHOST in it.
         library_ = dir;
       },
       {}, "Cannot find GHOST     .\n"},
      {"the KVR file's DOS file missing", "PLOT", "C:\\OUT",
       [] {
         // DOS does not delete a read-only file, so the attribute has to go first.
         kvr::best_effort(kvr::dos_set_attr("C:\\KVR\\PLOT", kvr::ATTR_READ_WRITE));
         kvr::best_effort(kvr::dos_delete("C:\\KVR\\PLOT"));
       },
       {}, "Cannot access \"C:\\KVR\\PLOT\".\n"},
      {"an empty DOS file", "PLOT", "C:\\OUT",
       [this] {
         // Here the file stays but loses its contents, while its entry still claims 2 sectors: the
         // refusal comes from the length of the DOS file, not from the entry.
         kvr::best_effort(kvr::dos_set_attr("C:\\KVR\\PLOT", kvr::ATTR_READ_WRITE));
         kvrtest::write_file(host("KVR/PLOT"), Bytes{});
       },
       {}, "The file size is 0!\n"},
      {"a write-protected directory file", "PLOT", "C:\\OUT",
       [] { kvr::inject_file_fault(FileFault{FileCall::set_attr, 1, FileFault::fail, 19}); }, {},
       "Cannot access C:\\KVR\\KVRVTD.DIR! Is this disc write-protected?\n"},
      {"a directory file that cannot be opened", "PLOT", "C:\\OUT",
       [] { kvr::inject_file_fault(FileFault{FileCall::open, 1, FileFault::fail}); }, {},
       "Cannot access C:\\KVR\\KVRVTD.DIR! Is this disc write-protected?\n"},
      // A typed name whose last three places are ZZZ has no further name.
      {"no free name left", "PLOT", "C:\\OUT\\ZZZZZZZZ.ZZZ", [] {}, {"OUT/ZZZZZZZZ.ZZZ"},
       "Cannot create C:\\OUT\\ZZZZZZZZ.ZZZ: that file is there already, and so is every other name made from it.\n"},
      {"no free name left in its own directory", "PLOT", "zzzzzzzz.zzz", [] {}, {"KVR/ZZZZZZZZ.ZZZ"},
       "Cannot create C:\\KVR\\ZZZZZZZZ.ZZZ: that file is there already, and so is every other name made from it.\n"},
      {"not enough space", "PLOT", "C:\\OUT", [] { kvr::set_free_space(2, 256); }, {},
       "There is not enough disc space left.\n"},
      // The first write and commit are those of the intent record that names
      // the export's temporary file.
      {"the copy fails", "PLOT", "C:\\OUT", [] { kvr::inject_file_fault(FileFault{FileCall::write, 2, FileFault::fail}); },
       {}, "Export failed. No new file created.\n"},
      {"the copy runs out of space", "PLOT", "C:\\OUT",
       [] { kvr::inject_file_fault(FileFault{FileCall::write, 2, FileFault::short_transfer, 0, 100}); }, {},
       "Export failed. No new file created.\n"},
      {"the copy cannot be made durable", "PLOT", "C:\\OUT",
       [] { kvr::inject_file_fault(FileFault{FileCall::commit, 2, FileFault::fail}); }, {},
       "Export failed. No new file created.\n"},
      {"the conversion fails", "LETTER", "C:\\OUT",
       [] { kvr::inject_file_fault(FileFault{FileCall::write, 2, FileFault::fail}); }, {},
       "An error has occurred while converting KVR ASCII to DOS text.\nExport failed. No new file created.\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    start_afresh();
    make_present(c.present);
    c.prepare();
    // Taken after prepare, since some rows delete or empty PLOT themselves. A missing file is
    // recorded as empty bytes, and the comparison after the run reads the files by the same rule.
    const std::vector<Bytes> files_before = [this] {
      std::vector<Bytes> v;
      for (const std::string& name : LIBRARY_FILES) v.push_back(exists("KVR/" + name) ? file("KVR/" + name) : Bytes{});
      return v;
    }();

    EXPECT_EQ(command_checkout("C:\\KVR\\", c.name, c.dest), -1);
    // Cleared at once so that a fault still waiting for its call cannot disturb the checks below
    // or the next row.
    kvr::clear_file_faults();

    EXPECT_EQ(streams.err, c.message);
    EXPECT_EQ(directory_file(), library_);
    EXPECT_TRUE(kvrtest::is_read_only(host("KVR/KVRVTD.DIR")));
    for (std::size_t i = 0; i < LIBRARY_FILES.size(); ++i) {
      const std::string name = "KVR/" + LIBRARY_FILES[i];
      EXPECT_EQ(exists(name) ? file(name) : Bytes{}, files_before[i]) << name;
    }
    expect_present_unchanged(c.present);
    // Nothing new anywhere: no partial destination is left.
    for (const char* made : {"OUT/PLOTP", "OUT/LETTER.TXT", "KVR/PLOTP"}) {
      // A name that the row itself put on the disc may exist; expect_present_unchanged has already
      // looked at its contents.
      if (std::find(c.present.begin(), c.present.end(), made) == c.present.end()) {
        EXPECT_FALSE(exists(made)) << made;
      }
    }
  }
}

// One check out whose export succeeds and whose removal of the KVR file goes wrong at the given
// fault. Each name in files must hold the whole of PLOT afterwards.
struct PartialCase {
  const char* label;
  const char* dest;
  FileFault fault;
  std::string message;
  // Tells whether the fault came after the purge had been written. If so, the entry is gone from
  // the directory file even where the DOS file could not follow.
  bool entry_purged;
  std::vector<std::string> files;  // on C: afterwards
  // Last and with a default so that rows can leave it out. The one row that gives -1 is the purge
  // that was written but not made durable; the other failures still return 0.
  int rc = 0;
};

// Once the file is exported, a removal that fails leaves the file in at least
// one place and still ends the check out normally.
TEST_F(CheckOut, RemovalThatFailsLosesNothing) {
  // Into C:\OUT the intent record of the export is written, made durable and
  // removed (made writable first) before the purge.
  // The purge is journaled (made durable) before it is written.
  const PartialCase cases[] = {
      {"the purge cannot be journaled", "C:\\OUT", {FileCall::commit, 3, FileFault::fail},
       "The source KVR file name cannot be deleted from C:\\KVR\\KVRVTD.DIR.\n", false, {"OUT/PLOTP", "KVR/PLOT"}},
      {"the purge cannot be written", "C:\\OUT", {FileCall::write, 4, FileFault::fail},
       "The source KVR file name cannot be deleted from C:\\KVR\\KVRVTD.DIR.\n", false, {"OUT/PLOTP", "KVR/PLOT"}},
      {"the purge cannot be made durable", "C:\\OUT", {FileCall::commit, 4, FileFault::fail},
       "C:\\KVR\\PLOT is purged from C:\\KVR\\KVRVTD.DIR, but the change could not be made durable.\n", true,
       {"OUT/PLOTP", "KVR/PLOT"}, -1},
      {"the KVR file cannot be deleted", "C:\\OUT", {FileCall::remove, 2, FileFault::fail},
       "KVR file C:\\KVR\\PLOT cannot be deleted from the source directory.\n", true, {"OUT/PLOTP", "KVR/PLOT"}},
      {"the KVR file stays read-only", "C:\\OUT", {FileCall::set_attr, 3, FileFault::fail},
       "KVR file C:\\KVR\\PLOT cannot be deleted from the source directory.\n", true, {"OUT/PLOTP", "KVR/PLOT"}},
      {"the rename fails", "\r", {FileCall::rename, 1, FileFault::fail},
       "File C:\\KVR\\PLOT cannot be renamed to C:\\KVR\\PLOTP.\n", true, {"KVR/PLOT"}},
      {"the renamed file stays read-only", "\r", {FileCall::set_attr, 2, FileFault::fail},
       "The file C:\\KVR\\PLOTP may not be writable.\n", true, {"KVR/PLOTP"}},
  };
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.label);
    start_afresh();
    // How the calls count when exporting to C:\OUT: writes and commits are 1 the intent record, 2
    // the copy, 3 the purge journal, 4 the directory file. set_attr is 1 the directory file, 2 the
    // intent record, 3 KVR/PLOT; remove is 1 the intent record, 2 KVR/PLOT. In the source
    // directory the file is renamed instead of copied, so set_attr 2 is already PLOTP. An added or
    // dropped call in check out shifts these numbers.
    kvr::inject_file_fault(c.fault);

    EXPECT_EQ(command_checkout("C:\\KVR\\", "PLOT", c.dest), c.rc);
    kvr::clear_file_faults();

    EXPECT_EQ(streams.err, c.message);
    // Two names in a row mean that the export and the KVR file's DOS file both exist for now, each
    // of them whole.
    for (const std::string& name : c.files) EXPECT_EQ(file(name), plot_bytes()) << name;
    if (c.entry_purged) {
      EXPECT_EQ(directory_file(), purged(library_, 4, PLOT_INDEX));
    } else {
      EXPECT_EQ(directory_file(), library_);
    }
    EXPECT_TRUE(kvrtest::is_read_only(host("KVR/KVRVTD.DIR")));
    // The closing line with the empty line before it is 22 characters long. It is expected in
    // every row, even the one that returns -1.
    EXPECT_EQ(streams.out.substr(streams.out.size() - 22), "\nCheck out completed.\n");
    // The next run finishes what the purge left: the KVR file's DOS file goes
    // (or takes its export name).
    kvr::recover_directory("C:\\KVR\\");
    EXPECT_FALSE(exists("KVR/KVRPG.JNL"));
    // Where the purge failed, PLOT is still a KVR file with a live entry, so recovery has no
    // reason to remove it and nothing is asked of it here.
    if (c.entry_purged) {
      EXPECT_FALSE(exists("KVR/PLOT"));
    }
  }
}

// Same directory, no conversion, kept: nothing moves.
TEST_F(CheckOut, KeptUnchangedInItsOwnDirectoryMovesNothing) {
  // The two false arguments stand for /N and /S together, and "\r" for the source directory. The
  // name LETTERA is still derived and printed as the destination, but no such file is made and the
  // library keeps its bytes and attributes.
  EXPECT_EQ(command_checkout("C:\\KVR\\", "LETTER", "\r", false, false), 0);
  expect_library_unchanged();
  EXPECT_FALSE(exists("KVR/LETTERA"));
  EXPECT_EQ(line_starting("Destination DOS file: "), "Destination DOS file: C:\\KVR\\LETTERA");
}

// The name record decides the DOS file when it begins with the derived name.
TEST_F(CheckOut, StoredNameOfTheKvrFile) {
  Volume v(2);
  v.set_entry(0, Entry{"REPORT", kvr::TYPE_PROG, 4, 1});
  // The 1 marks the DOS name as a generated one, different from the KVR name REPORT.
  v.set_name_record(0, "REPORT__.001", 1);
  // The second file is a decoy with the plain name and other bytes: 0x42 in the export shows that
  // the name record was followed, 0x43 would mean that the DOS name was guessed from the KVR name.
  make_kvr_directory("GEN", v, {{"REPORT__.001", Bytes(256, 0x42)}, {"REPORT", Bytes(256, 0x43)}});

  EXPECT_EQ(command_checkout("C:\\GEN\\", "REPORT", "C:\\OUT"), 0);
  // The export is named after the KVR file, REPORT and P, and not after the generated DOS name it
  // was read from.
  EXPECT_EQ(file("OUT/REPORTP"), Bytes(256, 0x42));
  EXPECT_FALSE(exists("GEN/REPORT__.001"));
  EXPECT_EQ(file("GEN/REPORT"), Bytes(256, 0x43)) << "a file of another name is not touched";
}

// A SYSTM file kept in its own directory is named by the name it has there.
TEST_F(CheckOut, SystmKeepsItsStoredName) {
  // For a SYSTM file that stays in its directory, source and destination are the same file, here
  // BOOT___.002. Nothing is copied or renamed to BOOT: the entry is purged, the file becomes
  // writable, and the message shows the stored name.
  Volume v(2);
  v.set_entry(0, Entry{"BOOT", kvr::TYPE_SYSTM, 4, 1});
  v.set_name_record(0, "BOOT___.002", 1);
  make_kvr_directory("GEN", v, {{"BOOT___.002", Bytes(256, 0x42)}});

  EXPECT_EQ(command_checkout("C:\\GEN\\", "BOOT", "\r"), 0);
  EXPECT_EQ(file("GEN/BOOT___.002"), Bytes(256, 0x42));
  EXPECT_FALSE(kvrtest::is_read_only(host("GEN/BOOT___.002")));
  EXPECT_EQ(type_at(directory_file("GEN"), 0), kvr::TYPE_PURGED);
  EXPECT_EQ(line_starting("Destination DOS file: "), "Destination DOS file: C:\\GEN\\BOOT___.002");
}

}  // namespace
}  // namespace cotest
