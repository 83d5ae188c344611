// The conversions of KVR file data as byte-stream codecs: bytes in, bytes out,
// no files. A codec keeps its state between steps, so that a file of any size
// goes through in fixed buffers; the callers read and write the files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/records.h"

namespace kvr {

// Longest line an ASCII record holds; the rest of a longer line is dropped.
inline constexpr int ASCII_RECORD_LIMIT = 1020;

// The line end the text decoders write: CR LF (DOS text) or LF alone.
enum class LineEnd { crlf, lf };

struct CodecStep {
  std::size_t taken;  // input bytes used
  std::size_t made;   // output bytes written
};

class Codec {
 public:
  virtual ~Codec() = default;
  // Converts from in (count bytes) into out (room bytes). It stops when the
  // input is used up, out is full or the data ended (ended(): the rest of the
  // input is not looked at).
  virtual CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) = 0;
  // After the last input byte: the closing bytes into out, as many as fit;
  // called again until it makes none.
  virtual std::size_t close(std::uint8_t* out, std::size_t room) = 0;
  // The data ended (an end word): more input is not wanted.
  bool ended() const { return ended_; }
  // The input broke the format (more than a padded copy holds, a length word
  // cut by the end of the input): the conversion failed.
  bool broken() const { return broken_; }

 protected:
  bool ended_ = false;
  bool broken_ = false;
};

// KVR ASCII records (length word, text, pad byte to an even length, the end
// word) into text lines, within the first limit bytes of the data. A record
// longer than the data left is cut there without a line end.
class AsciiDecoder : public Codec {
 public:
  AsciiDecoder(std::int64_t limit, LineEnd line_end) : limit_(limit), crlf_(line_end == LineEnd::crlf) {}
  CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) override;
  std::size_t close(std::uint8_t* out, std::size_t room) override;

 private:
  enum class State { word_high, word_low, body, pad, line_cr, line_lf };
  // Moves on from a finished record (or a missing length word) when no input
  // is needed for it.
  void next_record();
  State state_ = State::word_high;
  std::int64_t limit_;
  std::int64_t left_ = 0;  // text bytes of the record not yet copied
  bool pad_ = false;
  bool cut_ = false;
  std::uint8_t high_ = 0;
  bool crlf_;
};

// A KVR TEXT stream into text lines: the 1024-byte header skipped, NUL
// dropped, CR a line end, DLE and a count byte that many blanks less 32.
class TextStreamDecoder : public Codec {
 public:
  explicit TextStreamDecoder(LineEnd line_end) : crlf_(line_end == LineEnd::crlf) {}
  CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) override;
  std::size_t close(std::uint8_t* out, std::size_t room) override;

 private:
  enum class State { header, stream, count, blanks, line_cr, line_lf };
  std::size_t pending_output(std::uint8_t* out, std::size_t room);
  State state_ = State::header;
  std::size_t header_left_ = 1024;
  int blanks_ = 0;
  bool crlf_;
};

// DOS text into KVR ASCII records, closed by the end word and 0xFF to a whole
// sector. CR, SUB and LF end lines; an LF right after a line end (every_line:
// right after a CR) is the second half of that end. The rest of a line longer
// than ASCII_RECORD_LIMIT is dropped and counted in cut_lines().
class TextEncoder : public Codec {
 public:
  explicit TextEncoder(bool every_line) : every_line_(every_line) {}
  CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) override;
  std::size_t close(std::uint8_t* out, std::size_t room) override;
  int cut_lines() const { return cut_lines_; }
  std::uint64_t bytes_made() const { return total_; }

 private:
  // The pending record into queue_, the line counted as ended.
  void queue_record();
  std::size_t drain(std::uint8_t* out, std::size_t room);
  static constexpr std::size_t QUEUE_SIZE = 2 + ASCII_RECORD_LIMIT + 1 + 2 + SECTOR_SIZE;
  std::uint8_t record_[ASCII_RECORD_LIMIT];
  int length_ = 0;
  bool line_ended_ = false;
  bool skipping_ = false;
  bool after_cr_ = false;
  bool every_line_;
  bool closed_ = false;
  int cut_lines_ = 0;
  std::uint64_t total_ = 0;  // bytes queued so far
  std::uint8_t queue_[QUEUE_SIZE];
  std::size_t queued_ = 0, drained_ = 0;
};

// Text lines into a KVR TEXT stream: the given 1024-byte header, then each
// line ended by CR (CR, LF and CR LF end lines alike; an unended last line is
// ended), NUL dropped and DLE, which the stream reads as a run of blanks,
// written as a blank; closed with NUL to a whole sector.
class TextStreamEncoder : public Codec {
 public:
  static constexpr std::size_t HEADER_SIZE = 1024;
  explicit TextStreamEncoder(const std::uint8_t* header);
  CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) override;
  std::size_t close(std::uint8_t* out, std::size_t room) override;

 private:
  std::size_t put_header(std::uint8_t* out, std::size_t room);
  std::uint8_t header_[HEADER_SIZE];
  std::size_t header_sent_ = 0;
  bool after_cr_ = false;
  bool line_open_ = false;
  std::uint64_t total_ = 0;  // bytes made
};

// The bytes as they are, the first four replaced by a big-endian load
// address (whole even when the input is shorter), padded with 0xFF to a whole
// sector.
class SystmEncoder : public Codec {
 public:
  explicit SystmEncoder(std::uint32_t load_address) { put_be32(address_, load_address); }
  CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) override;
  std::size_t close(std::uint8_t* out, std::size_t room) override;
  std::uint64_t bytes_made() const { return total_; }

 private:
  std::uint8_t address_[4];
  std::uint64_t taken_ = 0;
  std::uint64_t total_ = 0;  // bytes made, the fill left out
  std::uint64_t filled_ = 0;
};

// The bytes as they are, padded with 0xFF to length bytes; more input than
// length breaks it.
class PadEncoder : public Codec {
 public:
  explicit PadEncoder(std::uint64_t length) : length_(length) {}
  CodecStep step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) override;
  std::size_t close(std::uint8_t* out, std::size_t room) override;

 private:
  std::uint64_t length_;
  std::uint64_t made_ = 0;
};

// Where a codec's input comes from: read(context, buffer, count) gives up to
// count bytes, 0 at the end, or -1 when the read fails.
struct ConvertInput {
  int (*read)(void* context, void* buffer, unsigned count);
  void* context;
};

// Where a codec's output goes: a new DOS file, the free sectors of a disc.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // True when all count bytes were taken.
  virtual bool put(const std::uint8_t* bytes, unsigned count) = 0;
};

enum class CodecRun { done, read_failed, write_failed, broken };

// Runs codec over source (read in blocks of in_size into in_buffer) into
// dest, gathered in out_buffer and put a full buffer at a time. after_step
// is called after each step (for the notices of a codec).
template <typename AfterStep>
CodecRun run_codec(Codec& codec, const ConvertInput& source, ByteSink& dest, std::uint8_t* in_buffer,
                   unsigned in_size, std::uint8_t* out_buffer, unsigned out_size, AfterStep after_step) {
  std::size_t used = 0;
  auto flush = [&]() {
    const bool whole = used == 0 || dest.put(out_buffer, static_cast<unsigned>(used));
    used = 0;
    return whole;
  };
  while (!codec.ended()) {
    const int got = source.read(source.context, in_buffer, in_size);
    if (got < 0) return CodecRun::read_failed;
    if (got == 0) break;
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(got) && !codec.ended()) {
      if (used == out_size && !flush()) return CodecRun::write_failed;
      const CodecStep s = codec.step(in_buffer + at, static_cast<std::size_t>(got) - at, out_buffer + used, out_size - used);
      at += s.taken;
      used += s.made;
      after_step();
      if (codec.broken()) return CodecRun::broken;
    }
  }
  for (;;) {
    if (used == out_size && !flush()) return CodecRun::write_failed;
    const std::size_t made = codec.close(out_buffer + used, out_size - used);
    if (made == 0) break;
    used += made;
  }
  if (codec.broken()) return CodecRun::broken;
  return flush() ? CodecRun::done : CodecRun::write_failed;
}

}  // namespace kvr
