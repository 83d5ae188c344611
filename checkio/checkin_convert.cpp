#include "checkio/checkin_convert.h"

#include <algorithm>
#include <cstring>

#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr int RECORD_BYTES = 2 + ASCII_RECORD_LIMIT + 1;  // length word, text, pad blank
constexpr int OUT_BLOCK = 65536;  // records gathered per write
constexpr int COPY_BLOCK = 65536;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t SUB = 0x1A;

std::uint8_t text_block[TEXT_BLOCK];

inline bool is_line_end(std::uint8_t ch) { return ch == CR || ch == LF || ch == SUB; }
std::uint8_t out_block[OUT_BLOCK];
std::uint8_t copy_block[COPY_BLOCK];

const std::uint8_t* fill_sector() {
  static std::uint8_t fill[SECTOR_SIZE];
  static bool made = false;
  if (!made) {
    std::memset(fill, 0xFF, sizeof fill);
    made = true;
  }
  return fill;
}

// A DOS file open for writing.
class HandleSink : public ByteSink {
 public:
  explicit HandleSink(int handle) : handle_(handle) {}
  bool put(const std::uint8_t* bytes, unsigned count) override {
    return dos_write(handle_, bytes, count) == static_cast<int>(count);
  }

 private:
  int handle_;
};

// Writes count bytes of 0xFF; true when all of them were stored.
bool write_fill(ByteSink& dest, std::uint64_t count) {
  while (count > 0) {
    unsigned n = count < SECTOR_SIZE ? static_cast<unsigned>(count) : SECTOR_SIZE;
    if (!dest.put(fill_sector(), n)) return false;
    count -= n;
  }
  return true;
}

bool write_fill(int handle, std::uint64_t count) {
  HandleSink sink(handle);
  return write_fill(sink, count);
}

// ASCII records gathered into out_block and written a block at a time; the
// bytes written so far are counted in total.
class RecordWriter {
 public:
  explicit RecordWriter(ByteSink& dest) : dest_(dest) {}

  bool put(const std::uint8_t* bytes, int count) {
    if (used_ + count > OUT_BLOCK && !flush()) return false;
    std::memcpy(out_block + used_, bytes, static_cast<std::size_t>(count));
    used_ += count;
    total_ += static_cast<std::uint64_t>(count);
    return true;
  }
  bool flush() {
    if (used_ == 0) return true;
    bool whole = dest_.put(out_block, static_cast<unsigned>(used_));
    used_ = 0;
    return whole;
  }
  std::uint64_t total() const { return total_; }

 private:
  ByteSink& dest_;
  int used_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::int32_t text_to_ascii(int source, int dest, bool every_line) {
  HandleSink sink(dest);
  return text_to_ascii(source, sink, every_line);
}

std::int32_t text_to_ascii(int source, ByteSink& dest, bool every_line) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  RecordWriter out(dest);
  std::uint8_t record[RECORD_BYTES];
  int length = 0;         // text bytes of the pending record
  bool line_ended = false;
  bool skipping = false;  // the rest of an over-long line is being dropped
  bool after_cr = false;  // the byte before was CR

  auto write_record = [&]() {
    record[0] = static_cast<std::uint8_t>(length >> 8);
    record[1] = static_cast<std::uint8_t>(length);
    int bytes = 2 + length;
    if (length % 2 != 0) record[bytes++] = ' ';  // records start at even offsets
    length = 0;
    line_ended = true;
    return out.put(record, bytes);
  };

  for (;;) {
    int got = dos_read(source, text_block, TEXT_BLOCK);
    if (got < 0) return -1;
    if (got == 0) break;
    int i = 0;
    while (i < got) {
      if (skipping) {
        while (i < got && !is_line_end(text_block[i])) ++i;
        if (i == got) break;
        skipping = false;
      }
      const std::uint8_t ch = text_block[i];
      // Every line end counts once: an LF is the second half of a line end
      // only right after a CR (or, by the check-in rule, after any line end).
      const bool paired_lf = ch == LF && (every_line ? after_cr : line_ended);
      after_cr = ch == CR;
      if (ch == CR || ch == SUB || (ch == LF && !paired_lf)) {
        if (!write_record()) return -1;
        ++i;
        continue;
      }
      if (ch == LF) {
        line_ended = false;  // the LF of a CR LF pair
        ++i;
        continue;
      }
      // A run of text bytes goes into the record up to its limit.
      int j = i;
      while (j < got && !is_line_end(text_block[j])) ++j;
      const int take = std::min(j - i, ASCII_RECORD_LIMIT - length);
      std::memcpy(record + 2 + length, text_block + i, static_cast<std::size_t>(take));
      length += take;
      line_ended = false;
      i += take;
      if (length == ASCII_RECORD_LIMIT) {
        show_message("Line too long truncating it.\n");
        skipping = true;
      }
    }
  }
  // An unterminated last line is kept.
  if ((skipping || length > 0) && !write_record()) return -1;
  const std::uint8_t end_word[2] = {0xFF, 0xFF};
  if (!out.put(end_word, 2) || !out.flush()) return -1;
  std::uint64_t total = out.total();
  if (total % SECTOR_SIZE != 0 && !write_fill(dest, SECTOR_SIZE - total % SECTOR_SIZE)) return -1;
  return static_cast<std::int32_t>(sectors_for(total));
}

std::int32_t copy_systm_file(int source, int dest, std::uint32_t load_address, std::uint32_t source_size,
                             int in_place) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  if (in_place) {
    std::uint8_t head[4];
    if (dos_read(source, head, 4) != 4) return -1;
    put_be32(head, load_address);
    if (dos_seek(source, 0, DOS_SEEK_SET) != 0 || dos_write(source, head, 4) != 4) return -1;
    if (dos_commit(source) != 0) return -1;
    return static_cast<std::int32_t>(sectors_for(source_size));
  }
  HandleSink sink(dest);
  const std::int32_t sectors = copy_systm_data(source, sink, load_address);
  if (sectors < 0 || dos_commit(dest) != 0) return -1;
  return sectors;
}

std::int32_t copy_systm_data(int source, ByteSink& dest, std::uint32_t load_address) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  std::uint64_t bytes = 0;
  bool first = true;
  for (;;) {
    int got = dos_read(source, work_buffer, work_buffer_size);
    if (got < 0) return -1;
    if (got == 0 && !first) break;
    if (first) {
      // The address goes over the first four bytes: a read that comes up
      // short of them is read on from.
      while (got < 4) {
        int more = dos_read(source, work_buffer + got, work_buffer_size - static_cast<unsigned>(got));
        if (more < 0) return -1;
        if (more == 0) break;
        got += more;
      }
      // The address is whole even in a source shorter than four bytes.
      if (got < 4) {
        std::memset(work_buffer + got, 0xFF, static_cast<std::size_t>(4 - got));
        got = 4;
      }
      put_be32(work_buffer, load_address);
      first = false;
    }
    if (!dest.put(work_buffer, static_cast<unsigned>(got))) return -1;
    bytes += static_cast<std::uint64_t>(got);
  }
  if (bytes % SECTOR_SIZE != 0 && !write_fill(dest, SECTOR_SIZE - bytes % SECTOR_SIZE)) return -1;
  return static_cast<std::int32_t>(sectors_for(bytes));
}

int check_bdat_size(int source, std::uint32_t source_size, int record_size) {
  std::uint8_t header[16];
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0 || dos_read(source, header, 16) != 16) {
    show_message("Cannot read the source file.\n");
    return -1;
  }
  std::uint32_t records = get_be32(header + BDAT_RECORD_COUNT);
  // 32-bit arithmetic with the record size as an unsigned 16-bit number.
  std::uint32_t data = records * static_cast<std::uint16_t>(record_size) + 256u;
  std::uint32_t expected = data / 256 + (data % 256 != 0 ? 1 : 0);
  std::uint32_t actual = sectors_for(source_size);
  if (actual == expected || actual == expected + 1) return 0;
  show_message(
      "The record size and number of records do not match the source file size.\r\n"
      "The source file is corrupt or not a BDAT file.\n");
  return -1;
}

int copy_and_pad(const char* source_path, const char* dest_path, std::uint32_t length) {
  int source = dos_open(source_path, DOS_READ);
  if (source < 0) return -1;
  int dest = dos_create(dest_path, DOS_CREATE_EXCLUSIVE, ATTR_READ_ONLY);
  if (dest < 0) {
    dos_close(source);
    return -1;
  }
  auto fail = [&]() {
    dos_close(source);
    dos_close(dest);
    dos_set_attr(dest_path, ATTR_READ_WRITE);
    dos_delete(dest_path);
    return -1;
  };
  HandleSink sink(dest);
  if (copy_padded(source, sink, length) != 0 || dos_commit(dest) != 0) return fail();
  dos_close(source);
  dos_close(dest);
  return 0;
}

int copy_padded(int source, ByteSink& dest, std::uint64_t length) {
  std::uint64_t copied = 0;
  for (;;) {
    int got = dos_read(source, copy_block, COPY_BLOCK);
    if (got < 0) return -1;
    if (got > 0 && !dest.put(copy_block, static_cast<unsigned>(got))) return -1;
    copied += static_cast<std::uint64_t>(got);
    // Only a read that finds nothing ends the file: a short one is read on from.
    if (got == 0) break;
    if (copied > length) return -1;
  }
  if (copied < length && !write_fill(dest, length - copied)) return -1;
  return 0;
}

int pad_file(const char* path, long count) {
  if (count <= 0) return 0;
  int handle = dos_open(path, DOS_READ_WRITE);
  if (handle < 0) return -1;
  bool ok = dos_seek(handle, 0, DOS_SEEK_END) >= 0 && write_fill(handle, static_cast<std::uint64_t>(count)) &&
            dos_commit(handle) == 0;
  dos_close(handle);
  return ok ? 0 : -1;
}

}  // namespace kvr
