// The transfers of check out: KVR ASCII and KVR TEXT data into DOS text, and
// the plain copy of a whole file. Input is read in blocks of 64 KB; output is
// gathered and written in blocks of 64 KB, so that a file
// of many short lines costs a few calls per block, not a few per line or per
// byte. The bytes written are the same as with one write per line or byte.
#include <algorithm>
#include <cstring>

#include "checkio/check_out.h"
#include "checkio/checkout_convert.h"
#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr unsigned BLOCK_SIZE = 65536;
constexpr unsigned TEXT_HEADER_SIZE = 1024;
constexpr unsigned OUTPUT_SIZE = 65536;
// The plain copy moves this much per read and write, whatever the size of
// the program's work buffer.
constexpr unsigned COPY_SIZE = 65536;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t DLE = 0x10;
constexpr int BLANK_COUNT_BIAS = 32;

std::uint8_t output_buffer[OUTPUT_SIZE];
std::uint8_t input_block[BLOCK_SIZE];
std::uint8_t copy_block[COPY_SIZE];

// Output of one conversion. A write that stores fewer bytes than it was given
// (a full disc) is a failure like a refused one: the converted file would
// otherwise be cut short without anyone knowing.
class BlockOutput {
 public:
  BlockOutput(int handle, LineEnd line_end) : handle_(handle), lf_only_(line_end == LineEnd::lf) {}

  bool put(const std::uint8_t* bytes, unsigned count) {
    while (count > 0) {
      if (used_ == OUTPUT_SIZE && !flush()) return false;
      unsigned n = std::min(count, OUTPUT_SIZE - used_);
      std::memcpy(output_buffer + used_, bytes, n);
      used_ += n;
      bytes += n;
      count -= n;
    }
    return true;
  }
  bool put_byte(std::uint8_t byte) {
    if (used_ == OUTPUT_SIZE && !flush()) return false;
    output_buffer[used_++] = byte;
    return true;
  }
  bool put_line_end() { return (lf_only_ || put_byte(CR)) && put_byte(LF); }
  bool put_blanks(int count) {
    while (count > 0) {
      if (used_ == OUTPUT_SIZE && !flush()) return false;
      unsigned n = std::min(static_cast<unsigned>(count), OUTPUT_SIZE - used_);
      std::memset(output_buffer + used_, ' ', n);
      used_ += n;
      count -= static_cast<int>(n);
    }
    return true;
  }
  bool flush() {
    if (used_ == 0) return true;
    int written = dos_write(handle_, output_buffer, used_);
    bool complete = written == static_cast<int>(used_);
    used_ = 0;
    return complete;
  }

 private:
  int handle_;
  bool lf_only_;
  unsigned used_ = 0;
};

// Input of one conversion in blocks of input_block.
class BlockInput {
 public:
  explicit BlockInput(const ConvertInput& input) : input_(input) {}

  // Bytes waiting (reading the next block when none are): > 0, 0 at the end of
  // the file, -1 after a failed read.
  int available() {
    if (position_ < length_) return static_cast<int>(length_ - position_);
    int got = input_.read(input_.context, input_block, BLOCK_SIZE);
    if (got < 0) return -1;
    length_ = static_cast<unsigned>(got);
    position_ = 0;
    return got;
  }
  const std::uint8_t* data() const { return input_block + position_; }
  void take(unsigned count) { position_ += count; }

 private:
  ConvertInput input_;
  unsigned length_ = 0;
  unsigned position_ = 0;
};

enum class Outcome { done, failed };

Outcome convert_ascii(BlockInput& in, BlockOutput& out, std::int64_t limit) {
  for (;;) {
    if (limit < 2) return Outcome::done;
    std::uint8_t word[2];
    for (int got = 0; got < 2; ++got) {
      // A length word that cannot be read whole is an error.
      if (in.available() <= 0) return Outcome::failed;
      word[got] = *in.data();
      in.take(1);
    }
    std::int64_t length = static_cast<std::int16_t>(static_cast<std::uint16_t>(word[0] << 8 | word[1]));
    if (length < 0) return Outcome::done;  // the end word, or any length with its high bit set
    limit -= 2;
    if (limit <= 0) return Outcome::done;
    // A record longer than the data left is cut there: its bytes are kept,
    // but its line was never ended in the data, so it gets no line end.
    const bool cut = length > limit;
    if (cut) length = limit;
    const bool pad = !cut && (length & 1) != 0;
    limit -= length + (pad ? 1 : 0);

    for (std::int64_t left = length; left > 0;) {
      int waiting = in.available();
      if (waiting < 0) return Outcome::failed;
      // The file ends inside the record: what arrived stays, without a line end.
      if (waiting == 0) return Outcome::done;
      unsigned n = static_cast<unsigned>(std::min<std::int64_t>(waiting, left));
      if (!out.put(in.data(), n)) return Outcome::failed;
      in.take(n);
      left -= n;
    }
    // The pad byte is never written; the last record of a cut file may lack it.
    if (pad) {
      int waiting = in.available();
      if (waiting < 0) return Outcome::failed;
      if (waiting > 0) in.take(1);
    }
    if (cut) return Outcome::done;
    if (!out.put_line_end()) return Outcome::failed;
  }
}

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
unsigned next_special(const std::uint8_t* block, unsigned i, unsigned length) {
  for (; i + 8 <= length; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, block + i, 8);
    if (holds_byte(v, 0) || holds_byte(v, CR * EVERY_BYTE) || holds_byte(v, DLE * EVERY_BYTE)) break;
  }
  while (i < length && !TEXT_SPECIAL.is[block[i]]) ++i;
  return i;
}

// Reads count bytes unless the input ends first: the bytes read, or -1.
int read_full(const ConvertInput& source, std::uint8_t* buffer, unsigned count) {
  unsigned got = 0;
  while (got < count) {
    const int n = source.read(source.context, buffer + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<unsigned>(n);
  }
  return static_cast<int>(got);
}

Outcome convert_text(const ConvertInput& source, BlockOutput& out) {
  // The header is skipped; a file too short to hold it simply has no text.
  if (read_full(source, input_block, TEXT_HEADER_SIZE) < 0) return Outcome::failed;
  const std::uint8_t* block = input_block;
  bool count_follows = false;  // a DLE ended the previous block
  for (;;) {
    int got = source.read(source.context, input_block, BLOCK_SIZE);
    if (got < 0) return Outcome::failed;
    if (got == 0) return Outcome::done;
    const unsigned length = static_cast<unsigned>(got);
    unsigned i = 0;
    if (count_follows) {
      if (!out.put_blanks(block[i] - BLANK_COUNT_BIAS)) return Outcome::failed;
      count_follows = false;
      ++i;
    }
    while (i < length) {
      // A run of ordinary characters goes out as it is, in one piece.
      const unsigned run = next_special(block, i, length);
      if (run > i && !out.put(block + i, run - i)) return Outcome::failed;
      if (run == length) break;
      const std::uint8_t special = block[run];
      i = run + 1;
      if (special == CR) {
        if (!out.put_line_end()) return Outcome::failed;
      } else if (special == DLE) {
        if (i == length) {
          count_follows = true;  // the count is the first byte of the next block
        } else {
          if (!out.put_blanks(block[i] - BLANK_COUNT_BIAS)) return Outcome::failed;
          ++i;
        }
      }
      // A NUL byte is dropped.
    }
  }
}

int read_dos_file(void* context, void* buffer, unsigned count) {
  return dos_read(*static_cast<int*>(context), buffer, count);
}

}  // namespace

int ascii_records_to_text(const ConvertInput& source, int destination, std::int64_t limit, LineEnd line_end) {
  BlockInput in(source);
  BlockOutput out(destination, line_end);
  if (convert_ascii(in, out, limit) == Outcome::done && out.flush()) return 0;
  show_message("An error has occurred while converting KVR ASCII to DOS text.\n");
  return -1;
}

int text_stream_to_text(const ConvertInput& source, int destination, LineEnd line_end) {
  BlockOutput out(destination, line_end);
  if (convert_text(source, out) == Outcome::done && out.flush()) return 0;
  show_message("An error has occurred while converting KVR TEXT to DOS text.\n");
  return -1;
}

int ascii_to_dos_text(int source, int destination, std::int32_t size) {
  const std::int64_t entry_bytes = static_cast<std::int64_t>(checkout_entry.sector_count) * SECTOR_SIZE;
  const std::int64_t limit = std::min<std::int64_t>(size, entry_bytes);
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) {
    show_message("An error has occurred while converting KVR ASCII to DOS text.\n");
    return -1;
  }
  return ascii_records_to_text(ConvertInput{read_dos_file, &source}, destination, limit, LineEnd::crlf);
}

int text_to_dos_text(int source, int destination, std::int32_t /*size*/) {
  // The stream runs to the end of the file; the entry's length is not applied.
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) {
    show_message("An error has occurred while converting KVR TEXT to DOS text.\n");
    return -1;
  }
  return text_stream_to_text(ConvertInput{read_dos_file, &source}, destination, LineEnd::crlf);
}

int copy_whole_file(int source, int destination) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  for (;;) {
    int got = dos_read(source, copy_block, COPY_SIZE);
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (dos_write(destination, copy_block, static_cast<unsigned>(got)) != got) return -1;
  }
}

}  // namespace kvr
