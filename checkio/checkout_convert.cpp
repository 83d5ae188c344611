// The transfers of check out: KVR ASCII and KVR TEXT data into DOS text, and
// the plain copy of a whole file. Input is read in blocks of 64 KB; output is
// gathered and written in blocks of 64 KB, so that a file
// of many short lines costs a few calls per block, not a few per line or per
// byte.
#include <algorithm>

#include "checkio/check_out.h"
#include "checkio/checkout_convert.h"
#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr unsigned BLOCK_SIZE = 65536;
constexpr unsigned OUTPUT_SIZE = 65536;
// The plain copy moves this much per read and write, whatever the size of
// the program's work buffer.
constexpr unsigned COPY_SIZE = 65536;

std::uint8_t output_buffer[OUTPUT_SIZE];
std::uint8_t input_block[BLOCK_SIZE];
std::uint8_t copy_block[COPY_SIZE];

// A DOS file open for writing. A write that stores fewer bytes than it was
// given (a full disc) is a failure like a refused one: the converted file
// would otherwise be cut short without anyone knowing.
class HandleOutput : public ByteSink {
 public:
  explicit HandleOutput(int handle) : handle_(handle) {}
  bool put(const std::uint8_t* bytes, unsigned count) override {
    return dos_write(handle_, bytes, count) == static_cast<int>(count);
  }

 private:
  int handle_;
};

bool convert(Codec& codec, const ConvertInput& source, int destination) {
  HandleOutput out(destination);
  return run_codec(codec, source, out, input_block, BLOCK_SIZE, output_buffer,
                   OUTPUT_SIZE, [] {}) == CodecRun::done;
}

int read_dos_file(void* context, void* buffer, unsigned count) {
  return dos_read(*static_cast<int*>(context), buffer, count);
}

}  // namespace

int ascii_records_to_text(const ConvertInput& source, int destination, std::int64_t limit, LineEnd line_end) {
  AsciiDecoder codec(limit, line_end);
  if (convert(codec, source, destination)) return 0;
  show_message("An error has occurred while converting KVR ASCII to DOS text.\n");
  return -1;
}

int text_stream_to_text(const ConvertInput& source, int destination, LineEnd line_end) {
  TextStreamDecoder codec(line_end);
  if (convert(codec, source, destination)) return 0;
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
