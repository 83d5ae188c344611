// The transfers of check in, byte for byte: text into ASCII records, SYSTM
// with its load address, the BDAT header test, the padded copy.
#include <gtest/gtest.h>

#include "checkin_fixture.h"
#include "checkio/checkin_convert.h"
#include "core/state.h"
#include "platform/dos.h"

namespace citest {
namespace {

Bytes record(const std::string& text) { return kvrtest::ascii_record(text); }
using kvrtest::ascii_file;

// These tests call the transfer functions directly with DOS handles or paths, without running a
// whole check in, so no directory file is involved and the output can be compared byte for byte.
class Conversion : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode();  // messages land in streams.err
  }
  // Converts source bytes; the result and the file written.
  std::int32_t convert(const Bytes& source, Bytes* out) {
    make_file("SRC", source);
    int src = kvr::dos_open("C:\\SRC", kvr::DOS_READ);
    int dst = kvr::dos_create("C:\\DST", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
    std::int32_t sectors = kvr::text_to_ascii(src, dst);
    // The converter leaves both handles open for its caller. They are closed before DST is read
    // back, so the comparison sees the finished file.
    kvr::best_effort(kvr::dos_close(src));
    kvr::best_effort(kvr::dos_close(dst));
    *out = file("DST");
    return sectors;
  }
};

struct TextCase {
  const char* what;
  Bytes source;
  Bytes records;
  int long_lines;  // "Line too long" messages expected
};

const std::string LONG_1500(1500, 'x');
// Exactly at the limit of 1020 characters. The row using it expects the message although no
// character is lost.
const std::string EXACT_1020(1020, 'y');
const std::string SECTOR_LINE(252, 's');  // 2 + 252 + end word = 256

// The rows fix how line ends are counted. Two CR LF pairs in a row give an empty record, while two
// bare LFs count as a single line end, so "A\n\nB\n" gives only A and B. A SUB behind the last
// line end adds an empty record, and text without a final line end still becomes a record.
TEST_F(Conversion, TextBecomesAsciiRecords) {
  const std::vector<TextCase> cases = {
      {"CR LF line ends", bytes_of("AB\r\nC\r\n"), cat(record("AB"), record("C")), 0},
      {"empty lines between CR LF", bytes_of("\r\n\r\n"), cat(record(""), record("")), 0},
      {"LF only: the empty line is lost", bytes_of("A\n\nB\n"), cat(record("A"), record("B")), 0},
      {"CR alone ends a line", bytes_of("A\rB\r"), cat(record("A"), record("B")), 0},
      {"unterminated last line kept", bytes_of("A\r\nB"), cat(record("A"), record("B")), 0},
      {"1500 characters cut to 1020", bytes_of(LONG_1500 + "\r\nX\r\n"),
       cat(record(std::string(1020, 'x')), record("X")), 1},
      {"exactly 1020 characters", bytes_of(EXACT_1020 + "\r\n"), record(EXACT_1020), 1},
      {"over-long unterminated line", bytes_of(LONG_1500), record(std::string(1020, 'x')), 1},
      {"SUB after the last line end", bytes_of("A\r\n\x1a"), cat(record("A"), record("")), 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row compares the whole error text, so messages of the row before must be gone.
    streams.clear();
    Bytes out;
    std::int32_t sectors = convert(c.source, &out);
    Bytes expected = ascii_file(c.records);
    EXPECT_EQ(out, expected);
    // The returned count has to agree with the file length, which is a whole number of 256-byte
    // sectors.
    EXPECT_EQ(sectors, static_cast<std::int32_t>(expected.size() / 256));
    std::string messages;
    for (int i = 0; i < c.long_lines; ++i) messages += "Line too long truncating it.\n";
    EXPECT_EQ(streams.err, messages);
  }
}

// Two bytes and 252 characters make a record of 254 bytes, and the end word FF FF brings it to
// exactly 256. The result must be one sector, with no second sector of fill behind it.
TEST_F(Conversion, RecordsEndingOnASectorGetNoFill) {
  Bytes out;
  EXPECT_EQ(convert(bytes_of(SECTOR_LINE + "\r\n"), &out), 1);
  EXPECT_EQ(out, cat(record(SECTOR_LINE), {0xFF, 0xFF}));
}

TEST_F(Conversion, LinesRunAcrossReadBlocks) {
  // 1000-character lines, then a line whose CR ends the first read block and
  // whose LF begins the next.
  const int lines = (kvr::TEXT_BLOCK - 1) / 1002;
  std::string text, tail(static_cast<std::size_t>(kvr::TEXT_BLOCK - 1 - lines * 1002), 't');
  Bytes records;
  for (int n = 0; n < lines; ++n) {
    // The letter changes from line to line, so a line lost, repeated or swapped at a block border
    // shows up in the comparison.
    std::string line(1000, static_cast<char>('a' + n % 26));
    text += line + "\r\n";
    records = cat(records, record(line));
  }
  text += tail + "\r\nEND\r\n";
  records = cat(cat(records, record(tail)), record("END"));
  // These two checks prove that the text really splits the CR LF pair between two reads; without
  // that the test would pass without testing the border.
  ASSERT_EQ(text[kvr::TEXT_BLOCK - 1], '\r');
  ASSERT_EQ(text[kvr::TEXT_BLOCK], '\n');
  Bytes out;
  std::int32_t sectors = convert(bytes_of(text), &out);
  Bytes expected = ascii_file(records);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(sectors, static_cast<std::int32_t>(expected.size() / 256));
}

// A write that takes fewer bytes than asked, as DOS does on a full disk, is not an error of the
// call itself. The converter has to compare the count and return -1 in place of a sector count.
TEST_F(Conversion, AShortWriteFailsTheConversion) {
  kvr::inject_file_fault({kvr::FileCall::write, 1, kvr::FileFault::short_transfer, 0, 3});
  Bytes out;
  EXPECT_EQ(convert(bytes_of("AB\r\n"), &out), -1);
}

// The load address takes the place of the first four source bytes, high byte first, and is not put
// in front of them. So 100 source bytes stay 100 bytes and need 156 bytes of fill to complete the
// one sector returned.
TEST_F(Conversion, SystmCopyStoresTheLoadAddress) {
  Bytes source = counting(100, 1);
  make_file("SRC", source);
  // Opened for writing too, because the same handle is patched in place further down.
  int src = kvr::dos_open("C:\\SRC", kvr::DOS_READ_WRITE);
  int dst = kvr::dos_create("C:\\DST", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
  EXPECT_EQ(kvr::copy_systm_file(src, dst, 0xFFFBCEE2, 100, 0), 1);
  kvr::best_effort(kvr::dos_close(dst));
  Bytes expected = cat(cat({0xFF, 0xFB, 0xCE, 0xE2}, Bytes(source.begin() + 4, source.end())), filled(156, 0xFF));
  EXPECT_EQ(file("DST"), expected);

  // In place: only the first four bytes change, the length stays.
  EXPECT_EQ(kvr::copy_systm_file(src, 0, 0x00012345, 100, 1), 1);
  kvr::best_effort(kvr::dos_close(src));
  Bytes in_place = source;
  in_place[0] = 0x00;
  in_place[1] = 0x01;
  in_place[2] = 0x23;
  in_place[3] = 0x45;
  EXPECT_EQ(file("SRC"), in_place);
}

TEST_F(Conversion, ASystmSourceOfSeveralBlocksGetsOneAddress) {
  ASSERT_GE(kvr::work_buffer_size, 1024);
  // Two full buffers and a remainder make the copy go round more than once. The address belongs in
  // the first block only; storing it in each block would damage the data at every buffer border.
  const std::size_t size = std::size_t{kvr::work_buffer_size} * 2 + 100;
  Bytes source = counting(size, 7);
  make_file("SRC", source);
  int src = kvr::dos_open("C:\\SRC", kvr::DOS_READ);
  int dst = kvr::dos_create("C:\\DST", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
  std::int32_t sectors = kvr::copy_systm_file(src, dst, 0x01020304, static_cast<std::uint32_t>(size), 0);
  kvr::best_effort(kvr::dos_close(src));
  kvr::best_effort(kvr::dos_close(dst));
  Bytes expected = cat({1, 2, 3, 4}, Bytes(source.begin() + 4, source.end()));
  // Rounds up to whole sectors: with a buffer of 1024 the size is 2148, and (2148 + 255) / 256 *
  // 256 gives 2304.
  expected.resize((size + 255) / 256 * 256, 0xFF);
  EXPECT_EQ(file("DST"), expected);
  EXPECT_EQ(sectors, static_cast<std::int32_t>(expected.size() / 256));
}

// The size is rounded up to sectors before it is compared. 2560 bytes are 10 sectors, one too few;
// 2561 round up to 11 and 3072 are 12, both accepted; 3073 need 13 and are refused.
TEST_F(Conversion, BdatSizeAgainstItsHeader) {
  // 10 records of 256 bytes and the header sector: 11 sectors, or one more.
  const struct {
    std::size_t size;
    int result;
  } cases[] = {{2560, -1}, {2561, 0}, {3072, 0}, {3073, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    streams.clear();
    Bytes source = kvrtest::bdat_header(10);
    source.resize(c.size, 0x42);
    make_file("SRC", source);
    int src = kvr::dos_open("C:\\SRC", kvr::DOS_READ);
    EXPECT_EQ(kvr::check_bdat_size(src, static_cast<std::uint32_t>(c.size), 256), c.result);
    kvr::best_effort(kvr::dos_close(src));
    EXPECT_EQ(streams.err, c.result == 0 ? ""
                                         : "The record size and number of records do not match the source file "
                                           "size.\r\nThe source file is corrupt or not a BDAT file.\n");
  }
  // Fifteen bytes end before the header can be read, so the read error is reported and not the
  // mismatch.
  make_file("SHORT", counting(15));
  int src = kvr::dos_open("C:\\SHORT", kvr::DOS_READ);
  streams.clear();
  EXPECT_EQ(kvr::check_bdat_size(src, 15, 256), -1);
  kvr::best_effort(kvr::dos_close(src));
  EXPECT_EQ(streams.err, "Cannot read the source file.\n");
}

TEST_F(Conversion, CopyAndPadFillsToTheLength) {
  Bytes source = counting(1000);
  make_file("SRC", source);
  // The last argument is the total length wanted, not the amount of fill: 1000 source bytes and 24
  // bytes of 0xFF make 1024.
  EXPECT_EQ(kvr::copy_and_pad("C:\\SRC", "C:\\DST", 1024), 0);
  EXPECT_EQ(file("DST"), cat(source, filled(24, 0xFF)));
  EXPECT_TRUE(kvrtest::is_read_only(host("DST")));

  // A source of several copy blocks.
  make_file("BIG", counting(70000, 3));
  // 70144 is 274 sectors, so 144 bytes of fill follow the 70000 copied.
  EXPECT_EQ(kvr::copy_and_pad("C:\\BIG", "C:\\BIGCOPY", 70144), 0);
  EXPECT_EQ(file("BIGCOPY"), cat(counting(70000, 3), filled(144, 0xFF)));

  // A file that is there already is never written over.
  EXPECT_EQ(kvr::copy_and_pad("C:\\SRC", "C:\\DST", 1024), -1);
  EXPECT_EQ(file("DST"), cat(source, filled(24, 0xFF)));

  // A failed write leaves no partial file.
  kvr::inject_file_fault({kvr::FileCall::write, 1, kvr::FileFault::fail});
  EXPECT_EQ(kvr::copy_and_pad("C:\\SRC", "C:\\NEW", 1024), -1);
  EXPECT_FALSE(exists("NEW"));
}

// Here the second argument is the number of bytes to append, unlike the total length that
// copy_and_pad takes. Ten bytes and 246 of fill make one sector, and 0 leaves the file as it is.
TEST_F(Conversion, PadFileAppendsFill) {
  make_file("SRC", counting(10));
  EXPECT_EQ(kvr::pad_file("C:\\SRC", 0), 0);
  EXPECT_EQ(file("SRC").size(), 10u);
  EXPECT_EQ(kvr::pad_file("C:\\SRC", 246), 0);
  EXPECT_EQ(file("SRC"), cat(counting(10), filled(246, 0xFF)));
}

}  // namespace
}  // namespace citest
