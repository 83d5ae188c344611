// The LF text of KVR ASCII and TEXT files, converted as it is read.
#include "mount/text_view.h"

#include <algorithm>
#include <cstring>

namespace kvr {

void TextView::restart() {
  block_length_ = block_position_ = 0;
  in_offset_ = out_offset_ = 0;
  input_ended_ = finished_ = false;
  if (kind_ == TextKind::ascii) {
    ascii_ = AsciiDecoder(static_cast<std::int64_t>(std::min<std::uint64_t>(limit_, INT64_MAX)), LineEnd::lf);
  } else {
    stream_ = TextStreamDecoder(LineEnd::lf);
  }
}

int TextView::produce(const SourceReader& source, std::uint64_t skip_to, std::uint64_t end_offset,
                      std::uint8_t* out) {
  Codec& c = codec();
  while (out_offset_ < end_offset && !finished_) {
    if (block_position_ == block_length_ && !input_ended_ && !c.ended()) {
      const long got = source(in_offset_, block_, BLOCK);
      if (got < 0) return static_cast<int>(got);
      block_length_ = static_cast<std::size_t>(got);
      block_position_ = 0;
      in_offset_ += static_cast<std::uint64_t>(got);
      input_ended_ = got == 0;
    }
    // Text before the window goes to discard_, text in it to out.
    std::uint8_t* into = discard_;
    std::size_t room = BLOCK;
    if (out_offset_ < skip_to) {
      room = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, skip_to - out_offset_));
    } else if (out != nullptr) {
      into = out + (out_offset_ - skip_to);
      room = static_cast<std::size_t>(std::min<std::uint64_t>(SIZE_MAX, end_offset - out_offset_));
    }
    std::size_t made;
    if (c.ended()) {
      made = 0;
      finished_ = true;
    } else if (block_position_ < block_length_) {
      const CodecStep s = c.step(block_ + block_position_, block_length_ - block_position_, into, room);
      block_position_ += s.taken;
      made = s.made;
    } else {
      // A text cut short (a length word the data ends in) ends where it stands.
      made = c.close(into, room);
      if (made == 0) finished_ = true;
    }
    out_offset_ += made;
  }
  return 0;
}

long TextView::read(const SourceReader& source, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < out_offset_) restart();
  const int result = produce(source, offset, offset + count, buffer);
  if (result < 0) {
    // The state may stand inside a block that was not read: begin again next time.
    restart();
    return result;
  }
  if (out_offset_ <= offset) return 0;
  return static_cast<long>(out_offset_ - offset);
}

long long TextView::size(const SourceReader& source) {
  restart();
  const int result = produce(source, UINT64_MAX, UINT64_MAX, nullptr);
  const long long total = static_cast<long long>(out_offset_);
  restart();
  return result < 0 ? result : total;
}

}  // namespace kvr
