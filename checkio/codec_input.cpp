/*
 * Pulls a codec's output on demand, first from its steps over blocks of source input, then from
 * its closing bytes; the position and end flags persist, so the next read resumes where the last
 * stopped.
 */
#include "checkio/codec_input.h"

namespace kvr {

long CodecInput::read(std::uint8_t* buffer, std::size_t count) {
  if (read_failed_ || codec_.broken()) return -1;
  std::size_t made = 0;
  while (made < count && !closed_) {
    // A codec can end before its source does; the input left over is then ignored.
    if (!input_done_ && codec_.ended()) input_done_ = true;
    if (input_done_) {
      const std::size_t n = codec_.close(buffer + made, count - made);
      // The loop guarantees room here, so zero means nothing is left, not a full buffer.
      if (n == 0) closed_ = true;
      made += n;
      continue;
    }
    if (in_used_ == in_count_) {
      const int got = source_.read(source_.context, in_, static_cast<unsigned>(IN_SIZE));
      if (got < 0) {
        read_failed_ = true;
        return -1;
      }
      in_used_ = 0;
      in_count_ = static_cast<std::size_t>(got);
      if (got == 0) {
        input_done_ = true;
        continue;
      }
    }
    const CodecStep s = codec_.step(in_ + in_used_, in_count_ - in_used_, buffer + made, count - made);
    in_used_ += s.taken;
    made += s.made;
    // Bytes made earlier in this call are given up with the error.
    if (codec_.broken()) return -1;
    // Every step of a codec takes or makes a byte unless it ended: one that
    // does neither would never end.
    if (s.taken == 0 && s.made == 0 && !codec_.ended()) return made > 0 ? static_cast<long>(made) : -1;
  }
  if (codec_.broken()) return -1;
  return static_cast<long>(made);
}

}  // namespace kvr
