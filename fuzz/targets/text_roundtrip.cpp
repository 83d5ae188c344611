// DOS text checked in as KVR ASCII data and checked out again comes back
// byte for byte. The text is made from the input: lines at each LF, the line
// end bytes (CR, LF, SUB) taken out of them and each line cut to the longest
// an ASCII record holds, every line ended by CR LF.
#include <string>

#include "checkio/codecs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Bytes text;
  kvrfuzz::Bytes line;
  auto end_line = [&] {
    if (line.size() > static_cast<std::size_t>(kvr::ASCII_RECORD_LIMIT)) line.resize(kvr::ASCII_RECORD_LIMIT);
    text.insert(text.end(), line.begin(), line.end());
    text.push_back('\r');
    text.push_back('\n');
    line.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      end_line();
    } else if (data[i] != '\r' && data[i] != 0x1A) {
      line.push_back(data[i]);
    }
  }
  if (!line.empty()) end_line();

  bool broken = false;
  kvr::TextEncoder encoder(false);
  const kvrfuzz::Bytes ascii = kvrfuzz::run_codec(encoder, text, 1 + size % 977, 1 + size % 613, &broken);
  if (broken) kvrfuzz::fail("the check in of a text failed");
  if (ascii.size() % 256 != 0) kvrfuzz::fail("ASCII data does not fill its sectors exactly");
  kvr::AsciiDecoder decoder(static_cast<std::int64_t>(ascii.size()), kvr::LineEnd::crlf);
  if (kvrfuzz::run_codec(decoder, ascii, 1 + size % 331, 1 + size % 257, &broken) != text || broken) {
    kvrfuzz::fail("the text did not come back as it was");
  }
  return 0;
}
