// The decoders of check out on KVR data from the input: the first byte
// chooses ASCII or TEXT and the line end, the next two the sectors an ASCII
// entry claims, the next two the sizes of the pieces the decoder is fed in,
// the rest is the data. Whole and in pieces, the text is the same.
#include "checkio/codecs.h"
#include "fuzz/fuzz_support.h"

namespace {

kvrfuzz::Bytes decode(std::uint8_t choice, std::uint16_t sectors, const kvrfuzz::Bytes& source, std::size_t piece,
                      std::size_t room, bool* broken) {
  const kvr::LineEnd end = (choice & 2) != 0 ? kvr::LineEnd::lf : kvr::LineEnd::crlf;
  if (choice & 1) {
    kvr::TextStreamDecoder codec(end);
    return kvrfuzz::run_codec(codec, source, piece, room, broken);
  }
  const std::int64_t limit = std::min<std::int64_t>(static_cast<std::int64_t>(source.size()), sectors * 256);
  kvr::AsciiDecoder codec(limit, end);
  return kvrfuzz::run_codec(codec, source, piece, room, broken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  std::uint8_t choice = in.byte();
  std::uint16_t sectors = in.word();
  std::uint8_t piece = in.byte();
  std::uint8_t room = in.byte();
  kvrfuzz::Bytes source = in.rest();
  bool whole_broken = false, pieces_broken = false;
  const kvrfuzz::Bytes whole = decode(choice, sectors, source, 1 << 20, 4096, &whole_broken);
  const kvrfuzz::Bytes pieces = decode(choice, sectors, source, 1u + piece, 1u + room, &pieces_broken);
  if (whole != pieces || whole_broken != pieces_broken) kvrfuzz::fail("the text depends on the pieces it was fed in");
  return 0;
}
