// The text view of a KVR ASCII or TEXT file: the file converted to text with
// LF line ends, produced as it is read, a block at a time, so that memory does
// not grow with the file. Reading on from where the last read ended continues
// the conversion; reading from an earlier place converts again from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
  enum class State { word_high, word_low, body, pad, line_end, stream, blanks, done };

  void restart();
  // Converts on until the output reaches end_offset or the text ends; bytes
  // at and after skip_to are stored at out (out may be null). 0 or -errno.
  int produce(const SourceReader& source, std::uint64_t skip_to, std::uint64_t end_offset, std::uint8_t* out);
  void emit(std::uint8_t byte);
  void emit_run(const std::uint8_t* bytes, std::size_t count);
  // Bytes of input waiting (reading the next block when none are): > 0, 0 at
  // the end, or -errno.
  long available(const SourceReader& source);

  TextKind kind_;
  std::uint64_t limit_;

  // Conversion state.
  State state_ = State::done;
  std::int64_t limit_left_ = 0;   // ASCII: bytes of the limit not yet taken
  std::int64_t record_left_ = 0;  // ASCII: bytes of the record not yet copied
  bool pad_ = false;
  std::uint8_t high_ = 0;
  int blanks_ = 0;
  std::uint64_t in_offset_ = 0;   // where the next block is read
  std::uint64_t out_offset_ = 0;  // bytes of text produced so far

  std::uint8_t block_[BLOCK];
  std::size_t block_length_ = 0, block_position_ = 0;

  // The current produce call's window.
  std::uint64_t skip_to_ = 0, end_offset_ = 0;
  std::uint8_t* out_ = nullptr;
};

}  // namespace kvr
