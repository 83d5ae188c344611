#include "checkio/codecs.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvr {

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::uint8_t DLE = 0x10;
constexpr int BLANK_COUNT_BIAS = 32;

// The bytes of a TEXT stream that are not characters of the text.
struct SpecialBytes {
  bool is[256] = {};
  constexpr SpecialBytes() {
    is[0] = true;
    is[CR] = true;
    is[DLE] = true;
  }
};
constexpr SpecialBytes TEXT_SPECIAL;

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ULL;

// Whether any of the eight bytes of v equals the byte of pattern (repeated).
bool holds_byte(std::uint64_t v, std::uint64_t pattern) {
  const std::uint64_t x = v ^ pattern;
  return ((x - EVERY_BYTE) & ~x & (EVERY_BYTE << 7)) != 0;
}

// The position of the first byte from i on that is not a character of the
// text, or length. Eight bytes are looked at together while none is.
std::size_t next_special(const std::uint8_t* block, std::size_t i, std::size_t length) {
  for (; i + 8 <= length; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, block + i, 8);
    if (holds_byte(v, 0) || holds_byte(v, CR * EVERY_BYTE) || holds_byte(v, DLE * EVERY_BYTE)) break;
  }
  while (i < length && !TEXT_SPECIAL.is[block[i]]) ++i;
  return i;
}

inline bool is_line_end(std::uint8_t ch) { return ch == CR || ch == LF || ch == SUB; }

// count bytes of 0xFF into out (room); the number written.
std::size_t fill(std::uint8_t* out, std::size_t room, std::uint64_t count) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
  std::memset(out, 0xFF, n);
  return n;
}

std::uint64_t to_sector(std::uint64_t bytes) { return bytes % SECTOR_SIZE == 0 ? 0 : SECTOR_SIZE - bytes % SECTOR_SIZE; }

}  // namespace

// ---- AsciiDecoder

void AsciiDecoder::next_record() {
  state_ = State::word_high;
  if (limit_ < 2) ended_ = true;
}

CodecStep AsciiDecoder::step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  std::size_t i = 0, o = 0;
  if (state_ == State::word_high && limit_ < 2) ended_ = true;
  while (!ended_) {
    switch (state_) {
      case State::word_high:
        // Whole records that stand in this input and fit the room left go
        // out in one loop, as the states below would put them; the states
        // take the rest: the end word, a record cut by the limit, a record
        // split between two steps.
        while (count - i >= 2) {
          const std::int64_t length = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[i] << 8 | in[i + 1]));
          const std::int64_t after_word = limit_ - 2;
          if (length < 0 || after_word <= 0 || length > after_word) break;
          const std::size_t n = static_cast<std::size_t>(length);
          const std::size_t pad = n & 1;
          if (count - i - 2 < n + pad || room - o < n + (crlf_ ? 2 : 1)) break;
          std::memcpy(out + o, in + i + 2, n);
          o += n;
          if (crlf_) out[o++] = CR;
          out[o++] = LF;
          i += 2 + n + pad;
          limit_ = after_word - static_cast<std::int64_t>(n + pad);
          next_record();
          if (ended_) return {i, o};
        }
        if (i == count) return {i, o};
        high_ = in[i++];
        state_ = State::word_low;
        break;
      case State::word_low: {
        if (i == count) return {i, o};
        std::int64_t length = static_cast<std::int16_t>(static_cast<std::uint16_t>(high_ << 8 | in[i++]));
        // The end word, or any length with its high bit set.
        if (length < 0) {
          ended_ = true;
          break;
        }
        limit_ -= 2;
        if (limit_ <= 0) {
          ended_ = true;
          break;
        }
        cut_ = length > limit_;
        if (cut_) length = limit_;
        pad_ = !cut_ && (length & 1) != 0;
        limit_ -= length + (pad_ ? 1 : 0);
        left_ = length;
        state_ = State::body;
        break;
      }
      case State::body: {
        if (left_ == 0) {
          if (pad_) {
            state_ = State::pad;
          } else if (cut_) {
            ended_ = true;  // its line was never ended in the data
          } else {
            state_ = crlf_ ? State::line_cr : State::line_lf;
          }
          break;
        }
        if (i == count || o == room) return {i, o};
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(
            left_, static_cast<std::int64_t>(std::min(count - i, room - o))));
        std::memcpy(out + o, in + i, n);
        i += n;
        o += n;
        left_ -= static_cast<std::int64_t>(n);
        break;
      }
      case State::pad:
        // The pad byte is never written.
        if (i == count) return {i, o};
        ++i;
        state_ = crlf_ ? State::line_cr : State::line_lf;
        break;
      case State::line_cr:
        if (o == room) return {i, o};
        out[o++] = CR;
        state_ = State::line_lf;
        break;
      case State::line_lf:
        if (o == room) return {i, o};
        out[o++] = LF;
        next_record();
        break;
    }
  }
  return {i, o};
}

std::size_t AsciiDecoder::close(std::uint8_t* out, std::size_t room) {
  std::size_t o = 0;
  while (!ended_) {
    switch (state_) {
      case State::word_high:
      case State::word_low:
        // A length word that cannot be read whole, where the limit leaves
        // room for one.
        broken_ = state_ == State::word_low || limit_ >= 2;
        ended_ = true;
        break;
      case State::body:
        // The input ends inside the record: what arrived stays, without a line end.
        ended_ = true;
        break;
      case State::pad:
        // The last record of a cut file may lack its pad byte.
        state_ = crlf_ ? State::line_cr : State::line_lf;
        break;
      case State::line_cr:
        if (o == room) return o;
        out[o++] = CR;
        state_ = State::line_lf;
        break;
      case State::line_lf:
        if (o == room) return o;
        out[o++] = LF;
        next_record();
        break;
    }
  }
  return o;
}

// ---- TextStreamDecoder

std::size_t TextStreamDecoder::pending_output(std::uint8_t* out, std::size_t room) {
  std::size_t o = 0;
  for (;;) {
    if (state_ == State::line_cr) {
      if (o == room) return o;
      out[o++] = CR;
      state_ = State::line_lf;
    } else if (state_ == State::line_lf) {
      if (o == room) return o;
      out[o++] = LF;
      state_ = State::stream;
    } else if (state_ == State::blanks) {
      const std::size_t n = std::min(room - o, static_cast<std::size_t>(blanks_));
      std::memset(out + o, ' ', n);
      o += n;
      blanks_ -= static_cast<int>(n);
      if (blanks_ > 0) return o;
      state_ = State::stream;
    } else {
      return o;
    }
  }
}

CodecStep TextStreamDecoder::step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  std::size_t i = 0;
  if (state_ == State::header) {
    const std::size_t n = std::min(count, header_left_);
    i += n;
    header_left_ -= n;
    if (header_left_ > 0) return {i, 0};
    state_ = State::stream;
  }
  std::size_t o = pending_output(out, room);
  while (i < count && o < room) {
    if (state_ == State::count) {
      blanks_ = in[i++] - BLANK_COUNT_BIAS;
      state_ = blanks_ > 0 ? State::blanks : State::stream;
      o += pending_output(out + o, room - o);
      continue;
    }
    // A run of ordinary characters goes out as it is, in one piece.
    const std::size_t end = next_special(in, i, std::min(count, i + (room - o)));
    std::memcpy(out + o, in + i, end - i);
    o += end - i;
    i = end;
    if (i == count || o == room || !TEXT_SPECIAL.is[in[i]]) continue;
    const std::uint8_t special = in[i++];
    if (special == CR) {
      state_ = crlf_ ? State::line_cr : State::line_lf;
      o += pending_output(out + o, room - o);
    } else if (special == DLE) {
      state_ = State::count;  // the count byte may begin the next input
    }
    // A NUL byte is dropped.
  }
  return {i, o};
}

std::size_t TextStreamDecoder::close(std::uint8_t* out, std::size_t room) {
  // A DLE at the very end has no count: no blanks.
  if (state_ == State::count || state_ == State::header) state_ = State::stream;
  return pending_output(out, room);
}

// ---- TextEncoder

namespace {

#if defined(__SSE2__)
// The line ends among sixteen bytes, one bit a byte.
inline unsigned line_end_mask(__m128i v) {
  const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(CR))),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LF)))),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(SUB))));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
#endif

// The position of the first line end from i on, or count. Eight bytes are
// looked at together while none of them ends a line.
// Every line end is below 0x20: a word without such a byte is passed over
// with one test, and only a word that has one is looked at byte by byte (a
// tab or another control byte sends the scan on).
std::size_t next_line_end(const std::uint8_t* in, std::size_t i, std::size_t count) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor compares them together.
  for (; i + 16 <= count; i += 16) {
    const unsigned mask = line_end_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  constexpr std::uint64_t BELOW_BLANK = 0x20 * EVERY_BYTE;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, in + i, 8);
    if (((v - BELOW_BLANK) & ~v & (EVERY_BYTE << 7)) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (is_line_end(in[k])) return k;
    }
  }
  while (i < count && !is_line_end(in[i])) ++i;
  return i;
}

// Copies the bytes of in (count of them) up to its first line end into out
// and gives the position of that end, or count when there is none. out has
// room for count bytes: bytes after the line end may be written there too.
std::size_t copy_to_line_end(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes are copied and looked at with one load.
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const unsigned mask = line_end_mask(v);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  const std::size_t end = next_line_end(in, i, count);
  std::memcpy(out + i, in + i, end - i);
  return end;
}

}  // namespace


void TextEncoder::queue_record() {
  std::uint8_t* r = queue_ + queued_;
  r[0] = static_cast<std::uint8_t>(length_ >> 8);
  r[1] = static_cast<std::uint8_t>(length_);
  std::memcpy(r + 2, record_, static_cast<std::size_t>(length_));
  std::size_t bytes = 2 + static_cast<std::size_t>(length_);
  if (length_ % 2 != 0) r[bytes++] = ' ';  // records start at even offsets
  queued_ += bytes;
  total_ += bytes;
  length_ = 0;
  line_ended_ = true;
}

std::size_t TextEncoder::drain(std::uint8_t* out, std::size_t room) {
  const std::size_t n = std::min(room, queued_ - drained_);
  std::memcpy(out, queue_ + drained_, n);
  drained_ += n;
  if (drained_ == queued_) queued_ = drained_ = 0;
  return n;
}

CodecStep TextEncoder::step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  std::size_t i = 0;
  std::size_t o = drain(out, room);
  while (i < count && queued_ == 0) {
    // Whole lines of this input that fit a record go straight out, as
    // queue_record would have put them, while the room left holds the
    // longest record: a line is copied as it is looked at.
    constexpr std::size_t LONGEST = 2 + ASCII_RECORD_LIMIT + 1;
    while (!skipping_ && length_ == 0 && room - o >= LONGEST && i < count && !is_line_end(in[i])) {
      std::uint8_t* r = out + o;
      const std::size_t n = copy_to_line_end(in + i, std::min(count - i, static_cast<std::size_t>(ASCII_RECORD_LIMIT)), r + 2);
      // No end in the input or within a record's length: the general path
      // below takes the line (what was copied past o is written over).
      if (i + n == count || n == static_cast<std::size_t>(ASCII_RECORD_LIMIT)) break;
      const std::size_t bytes = 2 + n + n % 2;
      r[0] = static_cast<std::uint8_t>(n >> 8);
      r[1] = static_cast<std::uint8_t>(n);
      if (n % 2 != 0) r[2 + n] = ' ';  // records start at even offsets
      o += bytes;
      total_ += bytes;
      line_ended_ = true;
      i += n + 1;
      // The line end ends this record, never pairs; an LF right after a CR
      // is the second half of it.
      after_cr_ = in[i - 1] == CR;
      if (after_cr_ && i < count && in[i] == LF) {
        after_cr_ = false;
        line_ended_ = false;
        ++i;
      }
    }
    if (i == count) break;
    if (skipping_) {
      i = next_line_end(in, i, count);
      if (i == count) break;
      skipping_ = false;
    }
    const std::uint8_t ch = in[i];
    // Every line end counts once: an LF is the second half of a line end
    // only right after a CR (or, by the check-in rule, after any line end).
    const bool paired_lf = ch == LF && (every_line_ ? after_cr_ : line_ended_);
    after_cr_ = ch == CR;
    if (ch == CR || ch == SUB || (ch == LF && !paired_lf)) {
      queue_record();
      ++i;
      o += drain(out + o, room - o);
      continue;
    }
    if (ch == LF) {
      line_ended_ = false;  // the LF of a CR LF pair
      ++i;
      continue;
    }
    // A run of text bytes goes into the record up to its limit.
    const std::size_t j = next_line_end(in, i, count);
    const std::size_t take = std::min(j - i, static_cast<std::size_t>(ASCII_RECORD_LIMIT - length_));
    std::memcpy(record_ + length_, in + i, take);
    length_ += static_cast<int>(take);
    line_ended_ = false;
    i += take;
    if (length_ == ASCII_RECORD_LIMIT) {
      ++cut_lines_;
      skipping_ = true;
    }
  }
  return {i, o};
}

std::size_t TextEncoder::close(std::uint8_t* out, std::size_t room) {
  if (!closed_ && queued_ == 0) {
    closed_ = true;
    // An unterminated last line is kept.
    if (skipping_ || length_ > 0) queue_record();
    queue_[queued_++] = 0xFF;  // the end word
    queue_[queued_++] = 0xFF;
    total_ += 2;
    const std::size_t pad = static_cast<std::size_t>(to_sector(total_));
    std::memset(queue_ + queued_, 0xFF, pad);
    queued_ += pad;
  }
  return drain(out, room);
}

// ---- SystmEncoder

CodecStep SystmEncoder::step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  const std::size_t n = std::min(count, room);
  std::memcpy(out, in, n);
  for (std::size_t k = 0; k < n && taken_ + k < 4; ++k) out[k] = address_[taken_ + k];
  taken_ += n;
  total_ += n;
  return {n, n};
}

std::size_t SystmEncoder::close(std::uint8_t* out, std::size_t room) {
  std::size_t o = 0;
  // The address is whole even in an input shorter than four bytes.
  while (taken_ < 4 && o < room) {
    out[o++] = address_[taken_++];
    ++total_;
  }
  const std::size_t n = fill(out + o, room - o, to_sector(total_) - filled_);
  filled_ += n;
  return o + n;
}

// ---- PadEncoder

CodecStep PadEncoder::step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  const std::size_t n = std::min(count, room);
  std::memcpy(out, in, n);
  made_ += n;
  if (made_ > length_) broken_ = true;
  return {n, n};
}

std::size_t PadEncoder::close(std::uint8_t* out, std::size_t room) {
  if (made_ >= length_) return 0;
  const std::size_t n = fill(out, room, length_ - made_);
  made_ += n;
  return n;
}

TextStreamEncoder::TextStreamEncoder(const std::uint8_t* header) { std::memcpy(header_, header, HEADER_SIZE); }

std::size_t TextStreamEncoder::put_header(std::uint8_t* out, std::size_t room) {
  const std::size_t n = std::min(room, HEADER_SIZE - header_sent_);
  std::memcpy(out, header_ + header_sent_, n);
  header_sent_ += n;
  total_ += n;
  return n;
}

CodecStep TextStreamEncoder::step(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  const std::size_t header = put_header(out, room);
  std::size_t made = header;
  std::size_t taken = 0;
  while (header_sent_ == HEADER_SIZE && taken < count && made < room) {
    const std::uint8_t c = in[taken++];
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      out[made++] = '\r';
      line_open_ = false;
      continue;
    }
    if (c == 0) continue;
    out[made++] = c == 0x10 ? ' ' : c;
    line_open_ = true;
  }
  total_ += made - header;
  return CodecStep{taken, made};
}

std::size_t TextStreamEncoder::close(std::uint8_t* out, std::size_t room) {
  std::size_t made = put_header(out, room);
  if (header_sent_ < HEADER_SIZE) return made;
  if (line_open_ && made < room) {
    out[made++] = '\r';
    line_open_ = false;
    ++total_;
  }
  while (made < room && total_ % SECTOR_SIZE != 0) {
    out[made++] = 0;
    ++total_;
  }
  return made;
}

}  // namespace kvr
