// The text view of a KVR ASCII or TEXT file: the file converted to text with
// LF line ends by the decoders of check out, produced as it is read, a block at a time, so that memory does
// not grow with the file. Reading on from where the last read ended continues
// the conversion; reading from an earlier place converts again from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "checkio/codecs.h"

namespace kvr {

enum class TextKind { ascii, text };

// Reads source bytes from an offset: the count read (0 at the end), or a
// negative errno.
using SourceReader = std::function<long(std::uint64_t offset, std::uint8_t* buffer, std::size_t count)>;

class TextView {
 public:
  // limit: ASCII data beyond it is not looked at (the smaller of the file's
  // bytes and its sectors).
  TextView(TextKind kind, std::uint64_t limit) : kind_(kind), limit_(limit) { restart(); }

  // Converted bytes from offset into buffer: the count (short only at the end
  // of the text), or a negative errno of the source.
  long read(const SourceReader& source, std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
  // The whole text's length, or a negative errno.
  long long size(const SourceReader& source);

 private:
  static constexpr std::size_t BLOCK = 4096;

  void restart();
  // Converts on until the output reaches end_offset or the text ends; bytes
  // at and after skip_to are stored at out (out may be null). 0 or -errno.
  int produce(const SourceReader& source, std::uint64_t skip_to, std::uint64_t end_offset, std::uint8_t* out);
  Codec& codec() { return kind_ == TextKind::ascii ? static_cast<Codec&>(ascii_) : static_cast<Codec&>(stream_); }

  TextKind kind_;
  std::uint64_t limit_;

  // Conversion state.
  AsciiDecoder ascii_{0, LineEnd::lf};
  TextStreamDecoder stream_{LineEnd::lf};
  bool input_ended_ = false;
  bool finished_ = false;
  std::uint64_t in_offset_ = 0;   // where the next block is read
  std::uint64_t out_offset_ = 0;  // bytes of text produced so far

  std::uint8_t block_[BLOCK];
  std::size_t block_length_ = 0, block_position_ = 0;
  std::uint8_t discard_[BLOCK];  // text before the window of a read
};

}  // namespace kvr
