// The catalog's lines, compared character by character: the label line, the
// headers, every column of an entry line, the dates, the types, the DOS names
// from the name table, and the end of a listing.
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_fixture.h"
#include "core/state.h"
#include "console/input.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace cattest {
namespace {

using kvrtest::ProgramExit;

// A directory listing has a column for the DOS name and a disc listing has none, so the same entry
// gives two different lines and each form has its own header.
const std::string DIRECTORY_HEADER =
    "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS  Dos file name    DATE     TIME";
const std::string DISC_HEADER = "FILE NAME PRO TYPE  REC/FILE BYTE/REC ADDRESS     DATE     TIME";
// The date column is 15 wide: "31-Dec-24 23:59" fills it, and a day of one digit is led by a
// blank.
const std::string BLANK_DATE(15, ' ');

class ListingLines : public CatalogTest {};

// With no entries, the two empty lines that close a listing follow directly after the empty line
// below the header.
TEST_F(ListingLines, EmptyVolumeShowsLabelHeaderAndTwoEmptyLines) {
  make_kvr_directory("LIB", Volume(12));
  EXPECT_EQ(command_catalog("LIB\\"), 0);
  EXPECT_EQ(streams.out, "VOLUME LABEL: KVR_C \n" + DIRECTORY_HEADER + "\n\n" + "\n\n");
  EXPECT_EQ(streams.err, "");
}

// Each row pairs an entry with its whole line, so a column that shifts by one blank fails. Entries
// that set no created date show 5-Mar-89 14:07.
TEST_F(ListingLines, DirectoryEntryColumns) {
  Volume v(2);
  struct Row {
    Entry entry;
    std::string expected;
  };
  Entry protected_bin{"PROGRAM1", kvr::TYPE_BIN, 4, 4};
  protected_bin.protect = {'P', 'W'};
  Entry purged{"OLDFILE", kvr::TYPE_PURGED, 7, 2};
  // For BDAT the count and address do not come straight from the entry. 40 words give 80 bytes a
  // record, the 36 records are read from the header in the file, and the address is 21 because the
  // header takes sector 20.
  Entry bdat{"DATA1", kvr::TYPE_BDAT, 20, 10};
  bdat.record_words = 40;
  Entry text{"NOTES", kvr::TYPE_TEXT, 30, 1};
  text.protect = {'X', 'Y'};  // never a protection mark for TEXT
  // Dates are packed decimal, year, month and day first. Month 00 here and month 13 in LOG do not
  // exist, so both rows keep their other columns and leave the date blank.
  text.created = {0x89, 0x00, 0x05, 0x14, 0x07, 0x09};
  Entry log{"LOG", kvr::TYPE_ASCII, 31, 1};
  log.created = {0x89, 0x13, 0x05, 0x14, 0x07, 0x09};
  // A type without a name is printed as a signed 16-bit number in five columns. 0x1234 is 4660,
  // and 0x8001 is -32767, of which only "-3276" fits.
  Entry odd1{"ODD1", 0x1234, 32, 1};
  odd1.created = {0x24, 0x12, 0x31, 0x23, 0x59, 0x58};
  Entry odd2{"ODD2", 0x8001, 33, 1};
  Entry prog{"PROG", kvr::TYPE_PROG, 34, 1};
  const std::vector<Row> rows = {
      {protected_bin, "PROGRAM1   *  BIN          4      256       4  PROGRAM1        5-Mar-89 14:07"},
      {purged, "              NULL         2      256       7" + std::string(34, ' ')},
      {bdat, "DATA1         BDAT        36       80      21  DATA1           5-Mar-89 14:07"},
      {text, "NOTES         Text         1      256      30  NOTES          " + BLANK_DATE},
      {log, "LOG           ASCII        1      256      31  LOG            " + BLANK_DATE},
      {odd1, "ODD1           4660        1      256      32  ODD1           31-Dec-24 23:59"},
      {odd2, "ODD2          -3276        1      256      33  ODD2            5-Mar-89 14:07"},
      {prog, "PROG          PROG         1      256      34  PROG____._07    5-Mar-89 14:07"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) v.set_entry(static_cast<int>(i), rows[i].entry);
  v.set_name_record(0, "OTHER.B");             // another entry's record: ignored
  v.set_name_record(7, "PROG____._07", 1);     // a generated name
  // DATA1 is the one entry given a host file: the catalog lists the others without one, and only
  // the BDAT count depends on file contents.
  std::vector<std::uint8_t> data1 = bdat_header(36);
  data1.resize(10 * 256, 0);
  make_kvr_directory("LIB", v, {{"DATA1", data1}});

  EXPECT_EQ(command_catalog("LIB\\"), 0);
  std::vector<std::string> lines = out_lines();
  // Three lines before the entries (label, header, empty) and two empty ones after them.
  ASSERT_EQ(lines.size(), 3 + rows.size() + 2);
  EXPECT_EQ(lines[0], "VOLUME LABEL: KVR_C ");
  EXPECT_EQ(lines[1], DIRECTORY_HEADER);
  EXPECT_EQ(lines[2], "");
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[3 + i], rows[i].expected) << "entry " << i;
  EXPECT_EQ(lines[3 + rows.size()], "");
  EXPECT_EQ(lines[4 + rows.size()], "");
}

// GONE has no host file and SHORT has 12 bytes, too few for a header. Both show a count of 0 with
// the other columns intact, and the catalog still returns 0.
TEST_F(ListingLines, BdatCountIsZeroWhenItsFileCannotBeRead) {
  Volume v(2);
  Entry bdat{"GONE", kvr::TYPE_BDAT, 20, 10};
  bdat.record_words = 40;
  v.set_entry(0, bdat);
  Entry short_bdat{"SHORT", kvr::TYPE_BDAT, 30, 1};
  v.set_entry(1, short_bdat);
  make_kvr_directory("LIB", v, {{"SHORT", std::vector<std::uint8_t>(12, 0)}});

  EXPECT_EQ(command_catalog("LIB\\"), 0);
  std::vector<std::string> lines = out_lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "GONE          BDAT         0       80      21  GONE            5-Mar-89 14:07");
  EXPECT_EQ(lines[4], "SHORT         BDAT         0      256      31  SHORT           5-Mar-89 14:07");
}

TEST_F(ListingLines, DiscEntryColumns) {
  Volume v(14, "KVR_A ");
  Entry bin{"PROGRAM1", kvr::TYPE_BIN, 16, 4};
  bin.protect = {'P', 'W'};
  Entry bdat{"DATA1", kvr::TYPE_BDAT, 20, 10};
  bdat.record_words = 40;
  Entry purged{"OLDFILE", kvr::TYPE_PURGED, 30, 2};
  Entry unreadable{"BROKEN", kvr::TYPE_BDAT, 200, 2};  // header beyond the disc's end
  unreadable.record_words = 40;
  v.set_entry(0, bin);
  v.set_entry(1, bdat);
  v.set_entry(2, purged);
  v.set_entry(3, unreadable);
  // 32 sectors take in DATA1's header at sector 20 but not BROKEN's at 200, so BROKEN shows 0
  // records and the listing still succeeds.
  v.resize_sectors(32);
  v.set_sector(20, bdat_header(36));
  insert_image(v);

  enter_cmd_mode();
  // The test calls detect_medium and catalog_volume directly instead of command_catalog, so it
  // sets the mode and drive they work with itself.
  kvr::verify_mode = 0;
  kvr::drive_number = 0;
  int kind = kvr::detect_medium(0);
  ASSERT_GT(kind, 0);
  EXPECT_EQ(kvr::catalog_volume(kind), 0);
  // The purged row ends in the same 34 blanks as in a directory listing, which makes it longer
  // than the live rows here.
  EXPECT_EQ(streams.out, "VOLUME LABEL: KVR_A \n" + DISC_HEADER + "\n\n" +
                             "PROGRAM1   *  BIN          4      256      16    5-Mar-89 14:07\n"
                             "DATA1         BDAT        36       80      21    5-Mar-89 14:07\n"
                             "              NULL         2      256      30" + std::string(34, ' ') + "\n" +
                             "BROKEN        BDAT         0       80     201    5-Mar-89 14:07\n"
                             "\n\n");
}

// Two directory sectors of 8 entries are filled by the 16 entries, F10 at sector 3 to F25 at
// sector 18. No slot is left for an end marker, and the two closing empty lines are missing as
// well.
TEST_F(ListingLines, FullDirectoryWithoutEndMarkerEndsAfterItsLastEntry) {
  Volume v(2);
  for (int i = 0; i < 16; ++i) {
    v.set_entry(i, Entry{"F" + std::to_string(10 + i), kvr::TYPE_ASCII, static_cast<std::uint32_t>(3 + i), 1});
  }
  make_kvr_directory("LIB", v);

  EXPECT_EQ(command_catalog("LIB\\"), 0);
  std::vector<std::string> lines = out_lines();
  ASSERT_EQ(lines.size(), 3u + 16u);
  EXPECT_EQ(lines.back(), "F25           ASCII        1      256      18  F25             5-Mar-89 14:07");
  EXPECT_NE(streams.out.substr(streams.out.size() - 2), "\n\n");
}

// The zero byte is printed as a blank in the name column and becomes an underscore in the DOS
// name, while the blanks after it are dropped there: AB_.
TEST_F(ListingLines, ZeroByteInANameDoesNotCutTheLine) {
  Volume v(2);
  std::vector<std::uint8_t> raw = Entry{"AB", kvr::TYPE_ASCII, 3, 1}.bytes();
  raw[2] = 0;  // "AB", a zero byte, blanks
  v.set_entry_bytes(0, raw);
  make_kvr_directory("LIB", v);

  EXPECT_EQ(command_catalog("LIB\\"), 0);
  std::vector<std::string> lines = out_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "AB            ASCII        1      256       3  AB_             5-Mar-89 14:07");
}

}  // namespace
}  // namespace cattest
