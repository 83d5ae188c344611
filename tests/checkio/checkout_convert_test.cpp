// The conversions of check out byte for byte: KVR ASCII records and KVR TEXT
// streams into DOS text, and the failures that make a conversion give up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "checkio/check_out.h"
#include "checkio/checkout_convert.h"
#include "checkio/checkout_fixture.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace cotest {
namespace {

using kvr::FileCall;
using kvr::FileFault;

// The 1024 bytes in front are 0xEE, a value none of the expected texts hold, so a converter that
// starts too early shows header bytes in the output at once.
Bytes with_text_header(const Bytes& stream) {
  Bytes b(1024, 0xEE);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

Bytes record(const std::string& text) { return kvrtest::ascii_record(text); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Selects which of the two converters convert() runs; both take the same handles and the size of
// the DOS file.
enum class Kind { ascii, text };

// Runs one converter at a time on real files on the test's C: drive, so opening, seeking, reading
// and writing are exercised along with the bytes, and file faults can be placed in any of them.
class CheckOutConversion : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    enter_cmd_mode();  // messages on standard error
  }
  // Converts the source bytes (an ASCII entry of sector_count sectors, or a
  // TEXT file) into C:\OUT.TXT: the result, and the text in *out.
  int convert(Kind kind, const Bytes& source, std::uint32_t sector_count, std::string* out) {
    // The create below is exclusive, so an OUT.TXT left by an earlier row of a table would make it
    // fail.
    std::remove(host("OUT.TXT").c_str());  // from the case before
    kvrtest::write_file(host("SRC"), source);
    // The sector count reaches the ASCII converter through this global, not as an argument. It
    // must be set before the call, or the limit of the previous case would apply.
    kvr::checkout_entry.sector_count = sector_count;
    const int in = kvr::dos_open("C:\\SRC", kvr::DOS_READ);
    const int dest = kvr::dos_create("C:\\OUT.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // be used in a function that returns int.
    EXPECT_GT(in, 0);
    EXPECT_GT(dest, 0);
    // The whole DOS file, the header of a TEXT file included. An ASCII conversion stops at this
    // size or at sector_count * 256 bytes, whichever comes first.
    const auto size = static_cast<std::int32_t>(source.size());
    int result = kind == Kind::ascii ? kvr::ascii_to_dos_text(in, dest, size) : kvr::text_to_dos_text(in, dest, size);
    // Both handles are closed whatever the result was, and before OUT.TXT is read back, so that a
    // failing case leaves none open for the next one.
    kvr::best_effort(kvr::dos_close(in));
    kvr::best_effort(kvr::dos_close(dest));
    *out = text_of(file("OUT.TXT"));
    return result;
  }
};

struct ConversionCase {
  const char* label;
  Kind kind;
  Bytes source;
  std::uint32_t sector_count;  // ASCII only
  std::string expected;
};

// An ASCII record is a length word, high byte first, then the data, then a pad byte if the length
// is odd. So 00 02 A B 00 01 C and a blank give "AB" and "C", the blank being padding. In the case
// of the longer DOS file, record "A" takes 4 bytes and the 250 x's take 252, which fills the one
// sector of 256 exactly; "LOST" lies behind the limit.
TEST_F(CheckOutConversion, BytesOfTheDosText) {
  const std::string long_line(5000, 'q');
  // With 4095 letters in front, the 0x10 is byte 4096 of the text and its count 0x25 falls into
  // the next block. The converter has to remember the 0x10 across the read, or the five blanks
  // would be lost.
  Bytes dle_at_block_end(4095, 'a');
  dle_at_block_end.insert(dle_at_block_end.end(), {0x10, 0x25, 'X'});
  // In a TEXT stream 0x0D becomes CR LF and 0x10 announces a blank count stored with 0x20 added:
  // 0x25 - 0x20 gives 5 blanks. A file with nothing behind its header converts to an empty text
  // and still counts as success.
  const ConversionCase cases[] = {
      {"ASCII records, the pad byte left out", Kind::ascii, {0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C', ' ', 0xFF, 0xFF}, 1,
       "AB\r\nC\r\n"},
      {"ASCII empty record", Kind::ascii, {0x00, 0x00, 0xFF, 0xFF}, 1, "\r\n"},
      {"ASCII any length with its high bit set ends", Kind::ascii, join({record("A"), {0x80, 0x00}, record("B")}), 1,
       "A\r\n"},
      // Only the entry's one sector counts; the second begins with a record of its own.
      {"ASCII DOS file longer than the entry", Kind::ascii,
       join({record("A"), record(std::string(250, 'x')), record("LOST"), {0xFF, 0xFF}}), 1,
       "A\r\n" + std::string(250, 'x') + "\r\n"},
      {"ASCII without an end word", Kind::ascii, join({record("AB"), record("CD")}), 1, "AB\r\nCD\r\n"},
      // A record the data ends inside keeps its bytes but gets no line end:
      // the line was never ended in the data.
      {"ASCII record cut by the limit", Kind::ascii, {0x00, 0x09, 'A', 'B', 'C'}, 1, "ABC"},
      {"ASCII odd file ends inside its second record", Kind::ascii, {0x00, 0x02, 'A', 'B', 0x00, 0x05, 'C', 'D', 'E'},
       1, "AB\r\nCDE"},
      {"ASCII one byte left of a cut record", Kind::ascii, {0x00, 0x02, 'A', 'B', 0x00, 0x05, 'C'}, 1, "AB\r\nC"},
      {"ASCII record cut by the entry's sectors", Kind::ascii,
       join({record(std::string(250, 'x')), {0x00, 0x08, 'A', 'B'}, Bytes(300, 'y')}), 1,
       std::string(250, 'x') + "\r\nAB"},
      {"ASCII last record whole but without its pad byte", Kind::ascii, {0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C'}, 1,
       "AB\r\nC\r\n"},
      {"ASCII record of 5000 bytes", Kind::ascii, join({record(long_line), {0xFF, 0xFF}}), 20, long_line + "\r\n"},
      {"TEXT CR and a blank run", Kind::text, with_text_header({'H', 'I', 0x0D, 0x10, 0x25, 'X', 0x0D}), 0,
       "HI\r\n     X\r\n"},
      {"TEXT CR LF pairs keep a bare LF", Kind::text, with_text_header({'A', 0x0D, 0x0A, 'B', 0x0D, 0x0A}), 0,
       "A\r\n\nB\r\n\n"},
      {"TEXT counts of 0x20 or less give no blanks", Kind::text, with_text_header({'A', 0x10, 0x20, 'B', 0x10, 0x03, 'C'}),
       0, "ABC"},
      {"TEXT NUL dropped, 0xFF kept", Kind::text, with_text_header({0x00, 'A', 0x00, 0x0D, 0xFF, 0xFF}), 0,
       "A\r\n\xFF\xFF"},
      {"TEXT DLE as the last byte of a block", Kind::text, with_text_header(dle_at_block_end), 0,
       std::string(4095, 'a') + "     X"},
      {"TEXT of no more than its header", Kind::text, Bytes(1024, 'H'), 0, ""},
      {"TEXT shorter than its header", Kind::text, Bytes(100, 'H'), 0, ""},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out;
    EXPECT_EQ(convert(c.kind, c.source, c.sector_count, &out), 0);
    EXPECT_EQ(out, c.expected);
  }
  // The error stream is not cleared between the rows, so this one check covers all of them.
  EXPECT_EQ(streams.err, "");
}

// Line lengths run from 0 to 96, which mixes empty, padded and unpadded records. Length and letter
// repeat as a pair only after 97 * 26 = 2522 lines, so a block lost or written twice shifts the
// text visibly.
TEST_F(CheckOutConversion, LargeOutputKeepsEveryByte) {
  // More text than the output gathers at once, in records of every length.
  Bytes source;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string line(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    Bytes r = record(line);
    source.insert(source.end(), r.begin(), r.end());
    expected += line + "\r\n";
  }
  source.insert(source.end(), {0xFF, 0xFF});
  std::string out;
  // The division plus one puts the sector limit past the last byte, 512 bytes giving 3 sectors, so
  // the end word ends the conversion and not the limit.
  ASSERT_EQ(convert(Kind::ascii, source, static_cast<std::uint32_t>(source.size() / 256 + 1), &out), 0);
  EXPECT_EQ(out, expected);
}

// The source has 2 + 5000 + 2 = 5004 bytes and the entry allows 20 * 256 = 5120, so neither limit
// can end the text early; only the injected short reads do.
TEST_F(CheckOutConversion, ReadEndingInsideARecordEndsWithoutError) {
  // The first read brings 4096 bytes and the second nothing: the text that
  // arrived stays, without a line end.
  const std::string long_line(5000, 'q');
  kvr::inject_file_fault(FileFault{FileCall::read, 1, FileFault::short_transfer, 0, 4096});
  kvr::inject_file_fault(FileFault{FileCall::read, 2, FileFault::short_transfer, 0, 0});
  std::string out;
  EXPECT_EQ(convert(Kind::ascii, join({record(long_line), {0xFF, 0xFF}}), 20, &out), 0);
  // The 4096 bytes that arrived begin with the length word, which leaves 4094 of the line.
  EXPECT_EQ(out, std::string(4094, 'q'));
  EXPECT_EQ(streams.err, "");
}

struct FailureCase {
  const char* label;
  Kind kind;
  FileFault fault;
  const char* message;
};

// Any failing host call must give -1 and exactly one message, chosen by the kind of conversion. A
// first read that brings nothing is a failure, unlike data that ends inside a record. A short
// write is one too: "A" and its line end are 3 bytes, of which the fault lets 1 through.
TEST_F(CheckOutConversion, FailuresShowTheirMessage) {
  const Bytes ascii = join({record("AB"), {0xFF, 0xFF}});
  const Bytes text = with_text_header({'A', 0x0D});
  const char* ascii_message = "An error has occurred while converting KVR ASCII to DOS text.\n";
  const char* text_message = "An error has occurred while converting KVR TEXT to DOS text.\n";
  const FailureCase cases[] = {
      {"ASCII seek", Kind::ascii, {FileCall::seek, 1, FileFault::fail}, ascii_message},
      {"ASCII read", Kind::ascii, {FileCall::read, 1, FileFault::fail}, ascii_message},
      {"ASCII length word missing", Kind::ascii, {FileCall::read, 1, FileFault::short_transfer, 0, 0}, ascii_message},
      {"ASCII write refused", Kind::ascii, {FileCall::write, 1, FileFault::fail}, ascii_message},
      {"ASCII disc full", Kind::ascii, {FileCall::write, 1, FileFault::disc_full}, ascii_message},
      {"TEXT seek", Kind::text, {FileCall::seek, 1, FileFault::fail}, text_message},
      {"TEXT read", Kind::text, {FileCall::read, 2, FileFault::fail}, text_message},
      {"TEXT part written", Kind::text, {FileCall::write, 1, FileFault::short_transfer, 0, 1}, text_message},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The message is compared with the whole error stream, so the text of the previous case has to
    // go first.
    streams.clear();
    kvr::clear_file_faults();
    kvr::inject_file_fault(c.fault);
    std::string out;
    EXPECT_EQ(convert(c.kind, c.kind == Kind::ascii ? ascii : text, 1, &out), -1);
    // A fault that did not fire must not stay armed for the next case.
    kvr::clear_file_faults();
    EXPECT_EQ(streams.err, c.message);
  }
}

}  // namespace
}  // namespace cotest
