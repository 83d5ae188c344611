// Verify: the status of every live entry, the repair dialogue with its P, N
// and C answers, what each answer leaves in the directory file and the
// directory, and the pages of the menu's listing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_fixture.h"
#include "platform/host.h"
#include "core/state.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::file_exists;
using kvrtest::is_read_only;
using kvrtest::read_file;
using kvrtest::row_text;
using kvrtest::row_trimmed;

const std::string VERIFY_HEADER = "FILE NAME PRO TYPE    Dos file name    Verify Status               ";

// Status lines are padded to 70 columns. The text must not be longer than that, as the subtraction
// is unsigned and would wrap.
std::string verify_line(const std::string& text) { return text + std::string(70 - text.size(), ' '); }

// The text shown for a missing file. The (C) line appears only for entries whose file can be
// created from what the directory says; without it the dialogue is one line shorter.
std::string missing_dialogue(const std::string& path, bool offers_create) {
  return "A DOS KVR file " + path + " is missing. You may have accidentally\n"
         "deleted this file or renamed it to some other name.\n"
         "Your options are:\n"
         "(P) Purge the file name from the KVRVTD.DIR directory file.\n"
         "(N) Do nothing at the moment. You may want to examine the directory.\n" +
         std::string(offers_create ? "(C) Create an empty data file. \n" : "") + "Please select an option.\n";
}

// The content verify gives the data sectors of a file it creates: every byte 0xFF.
std::vector<std::uint8_t> ff_sectors(int n) { return sectors(n, 0xFF); }

class Verify : public CatalogTest {};

// Covers the status line of each live type here, a protection mark and a generated name. The
// purged entry gets no line, and making ASCII1 read-only again must not count as a write.
TEST_F(Verify, EveryFilePresentIsOkAndNothingIsWritten) {
  Volume v(2);
  Entry bin{"BIN1", kvr::TYPE_BIN, 6, 1};
  bin.protect = {'P', 'W'};
  v.set_entry(0, Entry{"ASCII1", kvr::TYPE_ASCII, 4, 2});
  v.set_entry(1, bin);
  v.set_entry(2, Entry{"GONE", kvr::TYPE_PURGED, 7, 1});
  v.set_entry(3, Entry{"PROG", kvr::TYPE_PROG, 8, 1});
  v.set_name_record(3, "PROG____._03", 1);
  std::string dir = make_kvr_directory("LIB", v, {{"ASCII1", sectors(2)}, {"BIN1", sectors(1)}, {"PROG____._03", sectors(1)}});
  // Files that were left writable are read-only after the check.
  std::filesystem::permissions(dir + "/ASCII1", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // Counting starts after the set-up, so the zero writes checked below concern verify alone.
  kvr::reset_file_call_counts();

  EXPECT_EQ(command_verify("LIB\\"), 0);
  EXPECT_EQ(streams.out, "VOLUME LABEL: KVR_C \n" + VERIFY_HEADER + "\n\n" +
                             verify_line("ASCII1        ASCII   ASCII1            < OK >") + "\n" +
                             verify_line("BIN1       *  BIN     BIN1              < OK >") + "\n" +
                             verify_line("PROG          PROG    PROG____._03      < OK >") + "\n" + "\n\n");
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::write), 0);
  EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), v.bytes());
  for (const char* name : {"KVRVTD.DIR", "ASCII1", "BIN1", "PROG____._03"}) EXPECT_TRUE(is_read_only(dir + "/" + name)) << name;
}

// Each case types its keys in advance and checks that all were consumed, so an answer that is
// ignored must still be read. Lower-case answers count like capitals.
TEST_F(Verify, AnswersToAMissingFile) {
  struct Case {
    const char* what;
    Entry entry;
    std::string keys;
    bool offers_create;
    std::optional<std::vector<std::uint8_t>> created;
  };
  Entry ascii{"LOG", kvr::TYPE_ASCII, 4, 4};
  Entry bdat{"DATA", kvr::TYPE_BDAT, 4, 5};
  bdat.record_words = 64;
  Entry prog{"PROG", kvr::TYPE_PROG, 4, 3};
  // A record size of 0 gives no number of records for a header, so C is neither offered nor
  // accepted.
  Entry bdat_no_records{"DATA", kvr::TYPE_BDAT, 4, 5};
  bdat_no_records.record_words = 0;
  // The 5 sectors of the entry are one header and 4 of data. 64 words are 128 bytes, and 4 * 256 /
  // 128 gives the 8 records in the header.
  std::vector<std::uint8_t> bdat_file = bdat_header(8);
  std::vector<std::uint8_t> rest = ff_sectors(4);
  bdat_file.insert(bdat_file.end(), rest.begin(), rest.end());
  const std::vector<Case> cases = {
      {"ASCII, C", ascii, "C", true, ff_sectors(4)},
      {"BDAT, c", bdat, "c", true, bdat_file},
      {"PROG: C is ignored", prog, "Cn", false, std::nullopt},
      {"BDAT without a record size: C is ignored", bdat_no_records, "CN", false, std::nullopt},
      {"ASCII, N", ascii, "N", true, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory of its own for each case keeps a file created in one from being found in the
    // next.
    std::string name = "D" + std::to_string(n++);
    Volume v(2);
    v.set_entry(0, c.entry);
    std::string dir = make_kvr_directory(name, v);
    std::string dos_name = c.entry.name;
    streams.clear();
    keys.type(c.keys);

    EXPECT_EQ(command_verify(name + "\\"), 0);
    std::string type_text = c.entry.type == kvr::TYPE_ASCII ? "ASCII" : c.entry.type == kvr::TYPE_BDAT ? "BDAT " : "PROG ";
    // The name is padded to 14 columns and the DOS name to 18, which puts the status at column 40,
    // counted from 0.
    std::string line = verify_line(dos_name + std::string(14 - dos_name.size(), ' ') + type_text + "   " + dos_name +
                                   std::string(18 - dos_name.size(), ' ') + "< MISSING >");
    // The dialogue is expected once even for "Cn": an ignored key neither repeats the question nor
    // prints a message.
    EXPECT_EQ(streams.out, "VOLUME LABEL: KVR_C \n" + VERIFY_HEADER + "\n\n" + line + "\n" +
                               missing_dialogue(name + "\\" + dos_name, c.offers_create) + "\n\n");
    EXPECT_EQ(keys.remaining(), 0u);
    // Neither C nor N changes the directory file; a created file is fitted to the entry, not the
    // entry to the file.
    EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), v.bytes());
    if (c.created) {
      EXPECT_EQ(read_file(dir + "/" + dos_name), *c.created);
      EXPECT_TRUE(is_read_only(dir + "/" + dos_name));
      // The next verify finds the file as the entry describes it.
      streams.clear();
      EXPECT_EQ(command_verify(name + "\\"), 0);
      EXPECT_NE(streams.out.find("< OK >"), std::string::npos);
    } else {
      EXPECT_FALSE(file_exists(dir + "/" + dos_name));
    }
  }
}

// An empty file is reported as SIZE 0 and gets its own opening text. Answering p purges the entry
// and deletes the file, and verify goes on to ASCII2.
TEST_F(Verify, PurgeOfAnEmptyFile) {
  Volume v(2);
  v.set_entry(0, Entry{"ASCII1", kvr::TYPE_ASCII, 4, 1});
  v.set_entry(1, Entry{"BIN1", kvr::TYPE_BIN, 5, 1});
  v.set_entry(2, Entry{"ASCII2", kvr::TYPE_ASCII, 6, 1});
  v.set_name_record(0, "ASCII1");
  v.set_name_record(1, "BIN1");
  std::string dir = make_kvr_directory("LIB", v, {{"ASCII1", sectors(1)}, {"BIN1", {}}, {"ASCII2", sectors(1)}});
  keys.type("p");

  EXPECT_EQ(command_verify("LIB\\"), 0);
  EXPECT_NE(streams.out.find(verify_line("BIN1          BIN     BIN1              < SIZE 0 >") + "\n" +
                             "A DOS KVR file LIB\\BIN1's size is 0. This file may have been\n"
                             "accidentally truncated.\n"
                             "Your options are:\n"),
            std::string::npos);
  EXPECT_NE(streams.out.find("ASCII2            < OK >"), std::string::npos);  // the listing went on

  // The expected directory file is the original with two changes: the type of entry 1 and its
  // emptied name record. The comparison covers the whole file, so the neighbours' entries and
  // records must stay as they were.
  Volume purged = v;
  Entry was_bin{"BIN1", kvr::TYPE_PURGED, 5, 1};
  purged.set_entry(1, was_bin);
  purged.set_name_record(1, "");
  EXPECT_EQ(read_file(dir + "/KVRVTD.DIR"), purged.bytes());
  EXPECT_TRUE(is_read_only(dir + "/KVRVTD.DIR"));
  EXPECT_FALSE(file_exists(dir + "/BIN1"));

  streams.clear();
  EXPECT_EQ(command_catalog("LIB\\"), 0);
  std::vector<std::string> lines = out_lines();
  ASSERT_GE(lines.size(), 5u);
  // The purged entry keeps its sector count and address, 1 and 5, and loses its name, DOS name and
  // date in the listing.
  EXPECT_EQ(lines[4], "              NULL         1      256       5" + std::string(34, ' '));
}

// A directory stands where the file SUB should be. That is neither missing nor empty, so there is
// no status line and no dialogue, only the message; verify goes on and returns 0.
TEST_F(Verify, FileThatCannotBeReachedIsReportedAndSkipped) {
  Volume v(2);
  v.set_entry(0, Entry{"SUB", kvr::TYPE_ASCII, 4, 1});
  v.set_entry(1, Entry{"ASCII1", kvr::TYPE_ASCII, 5, 1});
  std::string dir = make_kvr_directory("LIB", v, {{"ASCII1", sectors(1)}});
  kvrtest::make_directory(dir + "/SUB");

  EXPECT_EQ(command_verify("LIB\\"), 0);
  EXPECT_EQ(streams.err, "Cannot access file LIB\\SUB.\n");
  EXPECT_EQ(streams.out, "VOLUME LABEL: KVR_C \n" + VERIFY_HEADER + "\n\n" +
                             verify_line("ASCII1        ASCII   ASCII1            < OK >") + "\n\n\n");
}

// Records the screen while the menu runs, so that a page can be checked after later output has
// replaced it.
class VerifyMenu : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    kvr::set_display(&recorder);
  }
  // The recorder is a member of the fixture, so it is detached here before it is destroyed.
  void TearDown() override {
    kvr::set_display(nullptr);
    CatalogTest::TearDown();
  }
  ScreenRecorder recorder;
};

// 13 live files need two pages of 12. HOLE sits in slot 5, between F05 and F06; if it took a line,
// F12 would no longer be the last on page one.
TEST_F(VerifyMenu, TwelveLinesToAPageAndPurgedEntriesTakeNone) {
  Volume v(2);
  std::map<std::string, std::vector<std::uint8_t>> files;
  int slot = 0;
  for (int i = 1; i <= 13; ++i) {
    if (slot == 5) v.set_entry(slot++, Entry{"HOLE", kvr::TYPE_PURGED, 3, 1});
    char name[16];
    std::snprintf(name, sizeof name, "F%02d", i);
    v.set_entry(slot++, Entry{name, kvr::TYPE_ASCII, static_cast<std::uint32_t>(3 + i), 1});
    files[name] = sectors(1);
  }
  make_kvr_directory("LIB", v, files);
  // The first keys answer the question for the directory, and x ends the pause after page one.
  keys.type("LIB\r").type("x");

  EXPECT_EQ(menu_verify(), 0);
  int pause = recorder.find(22, "-- MORE --");
  ASSERT_NE(pause, -1);
  std::vector<std::string> page1 = recorder.rows(static_cast<std::size_t>(pause));
  EXPECT_EQ(page1[2].substr(0, 20), "VOLUME LABEL: KVR_C ");
  EXPECT_EQ(page1[3], VERIFY_HEADER + std::string(80 - VERIFY_HEADER.size(), ' '));
  EXPECT_EQ(page1[5].substr(0, 3), "F01");
  EXPECT_EQ(page1[16].substr(0, 3), "F12");
  EXPECT_EQ(page1[22].substr(35, 10), "-- MORE --");
  // The second page does not repeat the label, so the header and the first entry stand one row
  // higher than on page one, at rows 2 and 4.
  EXPECT_EQ(row_trimmed(0, 2), "FILE NAME PRO TYPE    Dos file name    Verify Status");
  EXPECT_EQ(row_text(0, 4).substr(0, 3), "F13");
  // A key other than Escape at the pause continues the listing and does not count as breaking it
  // off.
  EXPECT_EQ(kvr::escape_hit, 0);
}

// The dialogue with its (C) line is seven lines long and fills rows 17 to 23. It has to be looked
// up in the recording, since the rows are blank again once the menu returns.
TEST_F(VerifyMenu, RepairDialogueBelowTheListingThenCleared) {
  Volume v(2);
  v.set_entry(0, Entry{"LOG", kvr::TYPE_ASCII, 4, 4});
  std::string dir = make_kvr_directory("LIB", v);
  keys.type("LIB\r").type("N");

  EXPECT_EQ(menu_verify(), 0);
  int ask = recorder.find(23, "Please select an option.");
  ASSERT_NE(ask, -1);
  std::vector<std::string> shown = recorder.rows(static_cast<std::size_t>(ask));
  EXPECT_TRUE(shown[2].starts_with("VOLUME LABEL: KVR_C ")) << shown[2];
  EXPECT_TRUE(shown[5].starts_with("LOG           ASCII   LOG               < MISSING >")) << shown[5];
  EXPECT_TRUE(shown[17].starts_with("A DOS KVR file LIB\\LOG is missing. You may have accidentally")) << shown[17];
  EXPECT_TRUE(shown[22].starts_with("(C) Create an empty data file. ")) << shown[22];
  // After the answer the dialogue rows are blank and the listing stays.
  for (int row = 17; row <= 23; ++row) EXPECT_EQ(row_trimmed(0, row), "") << row;
  EXPECT_EQ(row_text(0, 5).substr(0, 3), "LOG");
  EXPECT_FALSE(file_exists(dir + "/LOG"));
}

}  // namespace
}  // namespace cattest
