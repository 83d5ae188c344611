// A codec read as a byte stream: each read takes input from the source as the
// codec needs it and gives what the codec made, then its closing bytes, then
// the end. What a place stores from a conversion (PUT of a text, a text file
// written through a mount) is read this way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checkio/codecs.h"
#include "place/place.h"

namespace kvr {

class CodecInput : public ByteInput {
 public:
  CodecInput(Codec& codec, const ConvertInput& source) : codec_(codec), source_(source) {}
  // Up to count bytes of the codec's output, 0 at the end, -1 when the source
  // could not be read or broke the codec's format (read_failed / broken say
  // which).
  long read(std::uint8_t* buffer, std::size_t count) override;
  bool read_failed() const { return read_failed_; }
  bool broken() const { return codec_.broken(); }

 private:
  static constexpr std::size_t IN_SIZE = 65536;
  Codec& codec_;
  ConvertInput source_;
  std::uint8_t in_[IN_SIZE];
  std::size_t in_used_ = 0;   // bytes of in_ the codec took
  std::size_t in_count_ = 0;  // bytes in in_
  bool input_done_ = false;   // the source is at its end, or the codec ended
  bool closed_ = false;       // the codec has given its closing bytes
  bool read_failed_ = false;
};

}  // namespace kvr
