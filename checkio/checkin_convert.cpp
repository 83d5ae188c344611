/*
 * Streams an open DOS file through a codec into a byte sink and turns the codec's byte count into
 * sectors, or reports plain success or failure. Callers holding a destination handle get it
 * wrapped in a HandleSink and then share the path of the ByteSink versions. The in-place load
 * address change and pad_file bypass the codecs and write to the file directly. The static blocks
 * are shared by the transfers, so one must finish before the next begins.
 */
#include "checkio/checkin_convert.h"

#include <algorithm>
#include <cstring>

#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr int OUT_BLOCK = 262144;  // output gathered per write
constexpr int COPY_BLOCK = 65536;

std::uint8_t text_block[TEXT_BLOCK];
std::uint8_t out_block[OUT_BLOCK];
std::uint8_t copy_block[COPY_BLOCK];

// A DOS file open for writing.
class HandleSink : public ByteSink {
 public:
  explicit HandleSink(int handle) : handle_(handle) {}
  bool put(const std::uint8_t* bytes, unsigned count) override {
    // A short write, as on a full disk, counts as failure just like an error return.
    return dos_write(handle_, bytes, count) == static_cast<int>(count);
  }

 private:
  int handle_;
};

int read_dos_file(void* context, void* buffer, unsigned count) {
  return dos_read(*static_cast<int*>(context), buffer, count);
}

bool run(Codec& codec, int source, ByteSink& dest, std::uint8_t* in_buffer, unsigned in_size) {
  // The context points at this function's own parameter, so the input is valid only until
  // run_codec returns.
  return run_codec(codec, ConvertInput{read_dos_file, &source}, dest, in_buffer, in_size, out_block, OUT_BLOCK,
                   [] {}) == CodecRun::done;
}

}  // namespace

std::int32_t text_to_ascii(int source, int dest, bool every_line) {
  HandleSink sink(dest);
  return text_to_ascii(source, sink, every_line);
}

std::int32_t text_to_ascii(int source, ByteSink& dest, bool every_line) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  TextEncoder codec(every_line);
  int told = 0;
  auto tell_cut_lines = [&] {
    // told remembers how many cut lines were already reported, so repeated calls show one message
    // per cut line.
    for (; told < codec.cut_lines(); ++told) show_message("Line too long truncating it.\n");
  };
  if (run_codec(codec, ConvertInput{read_dos_file, &source}, dest, text_block, TEXT_BLOCK, out_block, OUT_BLOCK,
                tell_cut_lines) != CodecRun::done) {
    return -1;
  }
  return static_cast<std::int32_t>(sectors_for(codec.bytes_made()));
}

std::int32_t copy_systm_file(int source, int dest, std::uint32_t load_address, std::uint32_t source_size,
                             int in_place) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  if (in_place) {
    std::uint8_t head[4];
    // A source shorter than four bytes is refused here, before anything in it changes.
    if (dos_read(source, head, 4) != 4) return -1;
    put_be32(head, load_address);
    // The read moved the file position to 4, so it must go back to 0 before the write.
    if (dos_seek(source, 0, DOS_SEEK_SET) != 0 || dos_write(source, head, 4) != 4) return -1;
    if (dos_commit(source) != 0) return -1;
    return static_cast<std::int32_t>(sectors_for(source_size));
  }
  HandleSink sink(dest);
  return copy_systm_data(source, sink, load_address);
}

std::int32_t copy_systm_data(int source, ByteSink& dest, std::uint32_t load_address) {
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return -1;
  SystmEncoder codec(load_address);
  if (!run(codec, source, dest, work_buffer, work_buffer_size)) return -1;
  return static_cast<std::int32_t>(sectors_for(codec.bytes_made()));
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
  // Rounds up without adding to data, which could wrap. Ten records of 100 bytes give 1000 + 256 =
  // 1256 bytes, hence 5 sectors; a source of 5 or 6 sectors passes.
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
  // Returns without fail(): an existing file at dest_path makes the exclusive create fail and must
  // not be deleted.
  if (dest < 0) {
    best_effort(dos_close(source));
    return -1;
  }
  auto fail = [&]() {
    best_effort(dos_close(source));
    best_effort(dos_close(dest));
    // DOS refuses to delete a read-only file, so the attribute goes first.
    best_effort(dos_set_attr(dest_path, ATTR_READ_WRITE));
    best_effort(dos_delete(dest_path));
    return -1;
  };
  HandleSink sink(dest);
  if (copy_padded(source, sink, length) != 0 || dos_close_for_commit(dest) != 0) return fail();
  best_effort(dos_close(source));
  return 0;
}

int copy_padded(int source, ByteSink& dest, std::uint64_t length) {
  PadEncoder codec(length);
  // There is no seek: reading starts at the handle's current position, which is the start for the
  // source copy_and_pad has just opened.
  return run(codec, source, dest, copy_block, COPY_BLOCK) ? 0 : -1;
}

int pad_file(const char* path, long count) {
  if (count <= 0) return 0;
  int handle = dos_open(path, DOS_READ_WRITE);
  if (handle < 0) return -1;
  HandleSink sink(handle);
  std::memset(out_block, 0xFF, OUT_BLOCK);
  bool ok = dos_seek(handle, 0, DOS_SEEK_END) >= 0;
  // A count of 300000 is written as 262144 and then 37856 bytes; left then drops below zero and
  // ends the loop.
  for (long left = count; ok && left > 0; left -= OUT_BLOCK) {
    ok = sink.put(out_block, static_cast<unsigned>(left < OUT_BLOCK ? left : OUT_BLOCK));
  }
  ok = ok && dos_commit(handle) == 0;
  // The handle is closed even after a failed write, and a failed close fails the whole call.
  if (dos_close(handle) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace kvr
