// The codecs byte for byte, without files: every case is run with the input
// whole, a byte at a time, in odd pieces into ample room and with one byte of
// output room at a time, so that a state lost between two steps shows as a
// wrong byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checkio/codec_input.h"
#include "checkio/codecs.h"
#include "support/volume_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kvr::Codec;
using kvr::LineEnd;

// A literal reaches this through std::string and so ends at its first NUL, which is why inputs
// holding a zero byte are written as brace lists instead.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A brace list among the parts is taken as the bytes themselves, so {0x80, 0x00} adds two bytes,
// while Bytes(252, 0xFF) in round brackets adds 252 of the same value.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) {
    for (std::uint8_t byte : p) b.push_back(byte);
  }
  return b;
}

Bytes record(const std::string& text) { return kvrtest::ascii_record(text); }
using kvrtest::ascii_file;

// The header is filled with 0xEE, a value found in no expected text, so a header byte let through
// by the decoder shows up in the output.
Bytes with_header(const Bytes& stream) { return cat({Bytes(1024, 0xEE), stream}); }

// When broken is set, out holds whatever was made before the break, and expect_cases does not
// compare it.
struct Outcome {
  Bytes out;
  bool broken;
};

// Feeds input in pieces of at most piece bytes into output room of at most
// room bytes, then closes.
Outcome run(Codec& codec, const Bytes& input, std::size_t piece, std::size_t room) {
  Outcome r{{}, false};
  std::uint8_t buffer[8192];
  // The codec is told it may write room bytes into buffer, so room must not exceed the array.
  room = std::min(room, sizeof buffer);
  std::size_t at = 0;
  // Input may be left over when the loop stops: a codec that has met its end word or its limit
  // reports ended, and the bytes behind it are not offered.
  while (at < input.size() && !codec.ended() && !codec.broken()) {
    const std::size_t n = std::min(piece, input.size() - at);
    // Bytes not taken are offered again at the start of the next piece, so a codec short of output
    // room can hand out what it holds and take nothing.
    const kvr::CodecStep s = codec.step(input.data() + at, n, buffer, room);
    // Taking without making is fine, and so is making without taking, but one of them has to
    // happen unless the codec ended; otherwise the next step would get the very same arguments.
    EXPECT_TRUE(s.taken > 0 || s.made > 0 || codec.ended()) << "a step that does nothing";
    at += s.taken;
    r.out.insert(r.out.end(), buffer, buffer + s.made);
  }
  if (!codec.broken()) {
    // The tail can be larger than the room, so close is called until it makes nothing. With one
    // byte of room, a sector fill of 200 bytes needs 200 calls. For empty input no step runs, and
    // the whole output, such as the 256 bytes of an empty SYSTM source, comes from here.
    for (std::size_t made; (made = codec.close(buffer, room)) > 0;) r.out.insert(r.out.end(), buffer, buffer + made);
  }
  // Asked only after close, because some breaks show only when the input is over, such as a length
  // word of which one byte arrived.
  r.broken = codec.broken();
  return r;
}

struct CodecCase {
  const char* what;
  // A codec carries state from step to step, so a case holds a way to make one rather than a
  // codec; each run then starts with a fresh one.
  std::function<std::unique_ptr<Codec>()> make;
  Bytes input;
  Bytes expected;
  bool broken;
};

template <typename T, typename... Args>
std::function<std::unique_ptr<Codec>()> make(Args... args) {
  // The arguments are captured by value and can be used for many codecs. A pointer argument is
  // copied as a pointer only, so what it points to must outlive the calls.
  return [=] { return std::make_unique<T>(args...); };
}

// The same codec read as a stream: the source gives pieces of at most piece
// bytes, and each read asks for at most room.
struct PieceSource {
  const Bytes* input;
  std::size_t at = 0;
  std::size_t piece;
  static int read(void* context, void* buffer, unsigned count) {
    auto* s = static_cast<PieceSource*>(context);
    // Once at reaches the size of the input, n is 0, and the returned 0 tells the reader that the
    // input is over.
    const std::size_t n = std::min({s->piece, static_cast<std::size_t>(count), s->input->size() - s->at});
    std::copy_n(s->input->data() + s->at, n, static_cast<std::uint8_t*>(buffer));
    s->at += n;
    return static_cast<int>(n);
  }
};

Outcome read_as_stream(Codec& codec, const Bytes& input, std::size_t piece, std::size_t room) {
  // The stream gets the address of source as its context, so source is declared first and outlives
  // it.
  PieceSource source{&input, 0, piece};
  kvr::CodecInput stream(codec, kvr::ConvertInput{PieceSource::read, &source});
  Outcome r{{}, false};
  std::vector<std::uint8_t> buffer(room);
  for (;;) {
    const long got = stream.read(buffer.data(), buffer.size());
    // PieceSource::read has no negative result, so a failed read here can only stem from the
    // codec, and broken must say so.
    if (got < 0) {
      r.broken = stream.broken();
      EXPECT_TRUE(r.broken) << "a stream over memory that fails to read";
      return r;
    }
    if (got == 0) return r;
    r.out.insert(r.out.end(), buffer.begin(), buffer.begin() + got);
  }
}

void expect_cases(const std::vector<CodecCase>& cases) {
  const struct {
    // A piece of 1 << 20 is larger than any input here and so means the whole input. The pair 3
    // and 7 makes piece and room limits fall at shifting places within records and line ends.
    std::size_t piece, room;
  } ways[] = {{1 << 20, 8192}, {1, 8192}, {1 << 20, 1}, {3, 7}, {1 << 20, 100}, {61, 8192}};
  for (const CodecCase& c : cases) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(way.piece) + ", room " +
                   std::to_string(way.room));
      std::unique_ptr<Codec> codec = c.make();
      const Outcome r = run(*codec, c.input, way.piece, way.room);
      EXPECT_EQ(r.broken, c.broken);
      // How much was made before a break is left open: the cut length word case lists no output
      // although a whole record precedes the cut.
      if (!c.broken) {
        EXPECT_EQ(r.out, c.expected);
      }
      std::unique_ptr<Codec> streamed = c.make();
      const Outcome s = read_as_stream(*streamed, c.input, way.piece, way.room);
      EXPECT_EQ(s.broken, c.broken) << "read as a stream";
      if (!c.broken) {
        EXPECT_EQ(s.out, c.expected) << "read as a stream";
      }
    }
  }
}

TEST(Codecs, AsciiRecordsBecomeText) {
  const std::string long_line(5000, 'q');
  // The limit counts input bytes, with length words and pad bytes included. With 9, the record of
  // "A" uses 4 and the next length word 2, so 3 bytes are left: "BCD" comes out, without a line
  // end because its record is not complete.
  auto ascii = [](std::int64_t limit, LineEnd end = LineEnd::crlf) { return make<kvr::AsciiDecoder>(limit, end); };
  // Input that stops inside a record's data is accepted and simply gets no line end. Input that
  // stops where a length word is due, or halfway through one, is a break, unless the limit itself
  // leaves no room for the word, as with a limit of 1.
  expect_cases({
      {"the pad byte left out", ascii(256), {0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C', ' ', 0xFF, 0xFF},
       bytes_of("AB\r\nC\r\n"), false},
      {"LF line ends", ascii(256, LineEnd::lf), cat({record("AB"), record(""), {0xFF, 0xFF}}), bytes_of("AB\n\n"),
       false},
      {"any length with its high bit set ends", ascii(256), cat({record("A"), {0x80, 0x00}, record("B")}),
       bytes_of("A\r\n"), false},
      {"only the limit counts", ascii(256), cat({record("A"), record(std::string(250, 'x')), record("LOST")}),
       bytes_of("A\r\n" + std::string(250, 'x') + "\r\n"), false},
      {"no end word", ascii(8), cat({record("AB"), record("CD")}), bytes_of("AB\r\nCD\r\n"), false},
      {"a record cut by the limit gets no line end", ascii(5), {0x00, 0x09, 'A', 'B', 'C'}, bytes_of("ABC"), false},
      {"the input ends inside a record", ascii(256), {0x00, 0x02, 'A', 'B', 0x00, 0x05, 'C'}, bytes_of("AB\r\nC"),
       false},
      {"the last record without its pad byte", ascii(7), {0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C'},
       bytes_of("AB\r\nC\r\n"), false},
      {"a record of 5000 bytes", ascii(5120), cat({record(long_line), {0xFF, 0xFF}}), bytes_of(long_line + "\r\n"),
       false},
      {"a limit below one length word", ascii(1), record("A"), {}, false},
      {"an empty record whose length word takes the last of the limit", ascii(6), cat({record("AB"), record("")}),
       bytes_of("AB\r\n"), false},
      {"a pad byte counts against the limit", ascii(9), cat({record("A"), record("BCDE")}), bytes_of("A\r\nBCD"),
       false},
      {"a length word cut by the end of the input", ascii(256), cat({record("AB"), {0x00}}), {}, true},
      {"no input where the limit wants a length word", ascii(256), {}, {}, true},
  });
}

TEST(Codecs, TextStreamsBecomeText) {
  // The DLE is byte 4096 of the text, with no count byte behind it.
  Bytes dle_last(4095, 'a');
  dle_last.push_back(0x10);
  auto text = [](LineEnd end = LineEnd::crlf) { return make<kvr::TextStreamDecoder>(end); };
  // The byte after a DLE gives the blanks as its value less 0x20: 0x25 gives 5 and 0xFF gives 223.
  // The count byte is swallowed even when it yields none. Each CR becomes a line end and an LF
  // passes through as it is, so CR LF comes out as a line end plus an LF.
  expect_cases({
      {"CR and a blank run", text(), with_header({'H', 'I', 0x0D, 0x10, 0x25, 'X', 0x0D}),
       bytes_of("HI\r\n     X\r\n"), false},
      {"LF line ends", text(LineEnd::lf), with_header({'A', 0x0D, 'B', 0x0D}), bytes_of("A\nB\n"), false},
      {"CR LF pairs keep a bare LF", text(), with_header({'A', 0x0D, 0x0A}), bytes_of("A\r\n\n"), false},
      {"counts of 0x20 or less give no blanks", text(), with_header({'A', 0x10, 0x20, 'B', 0x10, 0x03, 'C'}),
       bytes_of("ABC"), false},
      {"NUL dropped, 0xFF kept", text(), with_header({0x00, 'A', 0x00, 0x0D, 0xFF, 0xFF}), bytes_of("A\r\n\xFF\xFF"),
       false},
      {"a DLE as the last byte gives no blanks", text(), with_header(dle_last), Bytes(4095, 'a'), false},
      {"the widest blank run", text(), with_header({0x10, 0xFF}), Bytes(223, ' '), false},
      {"no more than the header", text(), Bytes(1024, 'H'), {}, false},
      {"shorter than the header", text(), Bytes(100, 'H'), {}, false},
  });
}

// Text back into a TEXT stream behind a header of its own: what the decoder
// above reads as the same lines.
TEST(Codecs, TextBecomesATextStream) {
  // Being static, the header can be used by the lambdas without a capture, and the pointer given
  // to the encoders stays valid.
  static const Bytes header(1024, 'H');
  auto stream = [](const Bytes& body) {
    Bytes b = cat({header, body});
    // Rounds up to whole sectors of 256 bytes, filled with zeros, which the decoder drops. 1033
    // bytes become 1280, while the bare header of 1024 stays as it is.
    b.resize((b.size() + 255) / 256 * 256, 0x00);
    return b;
  };
  auto text = [] { return make<kvr::TextStreamEncoder>(header.data()); };
  // CR LF, CR and LF each become one CR, and an unterminated last line gets one too. A DLE in the
  // text has to go, since in the stream it would start a blank run.
  expect_cases({
      {"every kind of line end, empty lines kept", text(), bytes_of("A\r\nB\rC\n\nD"), stream(bytes_of("A\rB\rC\r\rD\r")),
       false},
      {"NUL dropped, DLE a blank", text(), Bytes{'A', 0x00, 'B', 0x10, 'C', '\n'}, stream(bytes_of("AB C\r")), false},
      {"a CR LF at the very end", text(), bytes_of("X\r\n"), stream(bytes_of("X\r")), false},
      {"no text: the header alone", text(), {}, header, false},
  });
}

TEST(Codecs, DosTextBecomesAsciiRecords) {
  const std::string long_line(1500, 'x');
  // Lines of every length from 1 to 91 with mixed line ends: whole lines, lines
  // cut by the end of a piece and by the output room.
  std::string many_text;
  Bytes many_records;
  // The length repeats every 91 lines and the line end every 3, so within 273 lines each length
  // meets all three line ends. No line is empty, so a CR is never followed by the LF of another
  // line and the dropping of empty LF lines plays no part.
  for (int k = 0; k < 300; ++k) {
    const std::string line(static_cast<std::size_t>(k % 91 + 1), static_cast<char>('a' + k % 26));
    many_text += line + (k % 3 == 0 ? "\n" : k % 3 == 1 ? "\r\n" : "\r");
    many_records = cat({many_records, record(line)});
  }
  auto text = [](bool every_line = false) { return make<kvr::TextEncoder>(every_line); };
  // An empty line survives between CR LF pairs but is lost between bare LFs unless every_line is
  // set. In the sector case, 2 + 252 bytes and the end word make exactly 256, so no fill follows.
  expect_cases({
      {"CR LF line ends", text(), bytes_of("AB\r\nC\r\n"), ascii_file(cat({record("AB"), record("C")})), false},
      {"empty lines between CR LF", text(), bytes_of("\r\n\r\n"), ascii_file(cat({record(""), record("")})), false},
      {"LF only: the empty line is lost", text(), bytes_of("A\n\nB\n"), ascii_file(cat({record("A"), record("B")})),
       false},
      {"LF only, every line kept", text(true), bytes_of("A\n\nB\n"),
       ascii_file(cat({record("A"), record(""), record("B")})), false},
      {"CR alone ends a line", text(), bytes_of("A\rB\r"), ascii_file(cat({record("A"), record("B")})), false},
      {"an unterminated last line kept", text(), bytes_of("A\r\nB"), ascii_file(cat({record("A"), record("B")})),
       false},
      {"a long line cut to 1020", text(), bytes_of(long_line + "\r\nX\r\n"),
       ascii_file(cat({record(std::string(1020, 'x')), record("X")})), false},
      {"SUB after the last line end", text(), bytes_of("A\r\n\x1a"), ascii_file(cat({record("A"), record("")})),
       false},
      {"records ending on a sector get no fill", text(), bytes_of(std::string(252, 's') + "\r\n"),
       cat({record(std::string(252, 's')), {0xFF, 0xFF}}), false},
      {"no text at all", text(), {}, ascii_file({}), false},
      {"lines of every length, mixed line ends", text(), bytes_of(many_text), ascii_file(many_records), false},
      {"control bytes that end no line stay in it", text(), bytes_of("tab\there\x01\x1b\x7f and on\r\nB\n"),
       ascii_file(cat({record("tab\there\x01\x1b\x7f and on"), record("B")})), false},
      {"a line of 1019 bytes is whole", text(), bytes_of(std::string(1019, 'w') + "\r\nX\r\n"),
       ascii_file(cat({record(std::string(1019, 'w')), record("X")})), false},
  });
}

TEST(Codecs, TheTextEncoderCountsCutLines) {
  // A line of 1020 bytes or more is cut, one of 1019 is not: in small pieces
  // and with the whole input at once.
  const Bytes input = bytes_of(std::string(1500, 'x') + "\r\n" + std::string(1020, 'y') + "\r\n" +
                               std::string(1019, 'z') + "\r\nshort\r\n");
  for (std::size_t piece : {std::size_t{100}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    // Held by its own type rather than through a case, so that its counters can be read after the
    // run.
    kvr::TextEncoder codec(false);
    const Outcome r = run(codec, input, piece, piece == 100 ? 50 : 8192);
    EXPECT_EQ(codec.cut_lines(), 2);
    // Three records of 1020 or 1019 bytes with the pad, "short" with its pad
    // byte, the end word; the fill is not counted.
    EXPECT_EQ(codec.bytes_made(), 1022u + 1022u + 1022u + 8u + 2u);
    // The 3076 bytes counted above are filled up to 13 sectors of 256.
    EXPECT_EQ(r.out.size(), 3328u);
  }
}

TEST(Codecs, CopiesWithAnAddressOrPadding) {
  // Many times the output buffer, so even input offered whole needs several steps, and the address
  // must go in at the start of the file only, not at each step.
  Bytes blocks(70000);
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 7);
  Bytes systm_blocks = blocks;
  systm_blocks[0] = 0xFF, systm_blocks[1] = 0xFB, systm_blocks[2] = 0xCE, systm_blocks[3] = 0xE2;
  // 70000 bytes round up to 274 sectors of 256, which leaves 144 bytes of 0xFF fill.
  systm_blocks.resize(70144, 0xFF);
  auto systm = make<kvr::SystmEncoder>(0xFFFBCEE2u);
  auto pad = [](std::uint64_t length) { return make<kvr::PadEncoder>(length); };
  // The address is written high byte first and replaces source bytes instead of pushing them
  // along; a source of two bytes vanishes under it. PadEncoder does not shorten: one byte over the
  // length is a break.
  expect_cases({
      {"SYSTM: the address over the first four bytes", systm, blocks, systm_blocks, false},
      {"SYSTM: the address whole in a shorter source", systm, {0x01, 0x02},
       cat({{0xFF, 0xFB, 0xCE, 0xE2}, Bytes(252, 0xFF)}), false},
      {"SYSTM: an empty source", systm, {}, cat({{0xFF, 0xFB, 0xCE, 0xE2}, Bytes(252, 0xFF)}), false},
      {"padded to the length", pad(512), Bytes(300, 7), cat({Bytes(300, 7), Bytes(212, 0xFF)}), false},
      {"exactly the length", pad(300), Bytes(300, 7), Bytes(300, 7), false},
      {"more than the length", pad(256), Bytes(257, 7), {}, true},
  });
}

}  // namespace
