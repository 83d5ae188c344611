// The LF text of KVR ASCII and TEXT files, converted as it is read.
#include "mount/text_view.h"

#include <algorithm>
#include <cstring>

namespace kvr {

namespace {

constexpr std::uint64_t TEXT_HEADER_SIZE = 1024;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t DLE = 0x10;
constexpr int BLANK_COUNT_BIAS = 32;

}  // namespace

void TextView::restart() {
  block_length_ = block_position_ = 0;
  out_offset_ = 0;
  blanks_ = 0;
  record_left_ = 0;
  pad_ = false;
  if (kind_ == TextKind::ascii) {
    in_offset_ = 0;
    limit_left_ = static_cast<std::int64_t>(std::min<std::uint64_t>(limit_, INT64_MAX));
    state_ = State::word_high;
  } else {
    // The header is skipped; a file too short to hold it has no text.
    in_offset_ = TEXT_HEADER_SIZE;
    state_ = State::stream;
  }
}

long TextView::available(const SourceReader& source) {
  if (block_position_ < block_length_) return static_cast<long>(block_length_ - block_position_);
  const long got = source(in_offset_, block_, BLOCK);
  if (got < 0) return got;
  block_length_ = static_cast<std::size_t>(got);
  block_position_ = 0;
  in_offset_ += static_cast<std::uint64_t>(got);
  return got;
}

void TextView::emit(std::uint8_t byte) {
  if (out_offset_ >= skip_to_ && out_ != nullptr) out_[out_offset_ - skip_to_] = byte;
  ++out_offset_;
}

void TextView::emit_run(const std::uint8_t* bytes, std::size_t count) {
  if (out_ != nullptr && out_offset_ + count > skip_to_) {
    const std::size_t skip = out_offset_ >= skip_to_ ? 0 : static_cast<std::size_t>(skip_to_ - out_offset_);
    std::memcpy(out_ + (out_offset_ + skip - skip_to_), bytes + skip, count - skip);
  }
  out_offset_ += count;
}

int TextView::produce(const SourceReader& source, std::uint64_t skip_to, std::uint64_t end_offset,
                      std::uint8_t* out) {
  skip_to_ = skip_to;
  end_offset_ = end_offset;
  out_ = out;
  while (out_offset_ < end_offset_ && state_ != State::done) {
    switch (state_) {
      case State::word_high:
      case State::word_low: {
        if (state_ == State::word_high && limit_left_ < 2) {
          state_ = State::done;
          break;
        }
        const long waiting = available(source);
        if (waiting < 0) return static_cast<int>(waiting);
        // A length word that cannot be read whole: the data ends there.
        if (waiting == 0) {
          state_ = State::done;
          break;
        }
        const std::uint8_t byte = block_[block_position_++];
        if (state_ == State::word_high) {
          high_ = byte;
          state_ = State::word_low;
          break;
        }
        std::int64_t length = static_cast<std::int16_t>(static_cast<std::uint16_t>(high_ << 8 | byte));
        limit_left_ -= 2;
        // The end word (any length with its high bit set), or no data left.
        if (length < 0 || limit_left_ <= 0) {
          state_ = State::done;
          break;
        }
        if (length > limit_left_) {
          length = limit_left_;
          if (length == 1) length = 0;
        }
        pad_ = (length & 1) != 0;
        limit_left_ -= length + (pad_ ? 1 : 0);
        record_left_ = length;
        state_ = State::body;
        break;
      }
      case State::body: {
        if (record_left_ == 0) {
          state_ = pad_ ? State::pad : State::line_end;
          break;
        }
        const long waiting = available(source);
        if (waiting < 0) return static_cast<int>(waiting);
        // The file ends inside the record: what arrived stays, without a line end.
        if (waiting == 0) {
          state_ = State::done;
          break;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(waiting), static_cast<std::uint64_t>(record_left_),
                                     end_offset_ - out_offset_}));
        emit_run(block_ + block_position_, n);
        block_position_ += n;
        record_left_ -= static_cast<std::int64_t>(n);
        break;
      }
      case State::pad: {
        // The pad byte is never written; the last record of a cut file may lack it.
        const long waiting = available(source);
        if (waiting < 0) return static_cast<int>(waiting);
        if (waiting > 0) ++block_position_;
        state_ = State::line_end;
        break;
      }
      case State::line_end:
        emit(LF);
        state_ = State::word_high;
        break;
      case State::stream: {
        const long waiting = available(source);
        if (waiting < 0) return static_cast<int>(waiting);
        if (waiting == 0) {
          state_ = State::done;
          break;
        }
        const std::uint8_t byte = block_[block_position_];
        if (byte == 0) {
          ++block_position_;
        } else if (byte == CR) {
          ++block_position_;
          emit(LF);
        } else if (byte == DLE) {
          ++block_position_;
          // The count byte follows, also when it begins the next block.
          const long more = available(source);
          if (more < 0) {
            --block_position_;  // taken again when the read is retried
            return static_cast<int>(more);
          }
          if (more == 0) {
            state_ = State::done;
            break;
          }
          blanks_ = block_[block_position_++] - BLANK_COUNT_BIAS;
          if (blanks_ > 0) state_ = State::blanks;
        } else {
          // A run of ordinary characters goes out in one piece.
          std::size_t end = block_position_;
          const std::size_t room = static_cast<std::size_t>(
              std::min<std::uint64_t>(block_length_ - block_position_, end_offset_ - out_offset_));
          while (end < block_position_ + room && block_[end] != 0 && block_[end] != CR && block_[end] != DLE) ++end;
          emit_run(block_ + block_position_, end - block_position_);
          block_position_ = end;
        }
        break;
      }
      case State::blanks:
        emit(' ');
        if (--blanks_ == 0) state_ = State::stream;
        break;
      case State::done:
        break;
    }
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
