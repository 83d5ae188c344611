/*
 * Writes, checks and replays the list of renames a pack depends on, and holds the CRC-32 and
 * checked file copy that go with it. A journal is built by journal_begin, then journal_add for
 * each rename, then journal_finish; the three share one static writer, so one journal at a time
 * can be under construction. journal_read validates a finished file from end to end but hands back
 * just the record count and the two file sums. The rename functions therefore open the file again
 * and stream the records from disc, forwards to carry the pack out and backwards to undo it.
 * Writing, reading and replaying all use the same chunk buffer, so a read or replay must not start
 * while added records still wait in it.
 */
#include "kvrdir/pack_journal.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

// A record fills a block exactly, 14 + 14 + 4 bytes, and the trailer takes two blocks, so the
// length of a whole journal is a multiple of 32.
constexpr int JOURNAL_BLOCK = 32;
constexpr int TRAILER_SIZE = 64;
// Holds a name of at most 13 characters, because at least one zero byte must end it.
constexpr int NAME_FIELD = 14;
constexpr std::uint8_t HEADER_MAGIC[8] = {'K', 'V', 'R', 'J', 'N', 'L', 0, 1};
constexpr std::uint8_t TRAILER_MAGIC[8] = {'K', 'V', 'R', 'J', 'E', 'N', 'D', 0};
// Trailer fields after the magic; sizes are 64 bits (two 32-bit halves).
constexpr int TRAILER_COUNT = 8;
constexpr int TRAILER_BEFORE_SIZE = 12;
constexpr int TRAILER_BEFORE_CRC = 20;
constexpr int TRAILER_AFTER_SIZE = 24;
constexpr int TRAILER_AFTER_CRC = 32;
// Offset 60. Bytes 36 to 59 of the trailer stay zero but are still covered by this checksum.
constexpr int TRAILER_JOURNAL_CRC = TRAILER_SIZE - 4;

// High half first: 0x0000000100000002 is stored as 00 00 00 01 00 00 00 02.
void put_be64(std::uint8_t* dst, std::uint64_t value) {
  put_be32(dst, static_cast<std::uint32_t>(value >> 32));
  put_be32(dst + 4, static_cast<std::uint32_t>(value));
}

std::uint64_t get_be64(const std::uint8_t* src) {
  return static_cast<std::uint64_t>(get_be32(src)) << 32 | get_be32(src + 4);
}
// No directory file holds more entries (8 x 65535).
constexpr std::uint32_t MAX_RECORDS = 8u * 0xFFFF;

constexpr int CHUNK_RECORDS = 256;
constexpr int CHUNK_BYTES = CHUNK_RECORDS * JOURNAL_BLOCK;
constexpr int COPY_BYTES = 16384;

std::uint8_t chunk[CHUNK_BYTES];
std::uint8_t copy_buffer[COPY_BYTES];

struct Writer {
  // Zero means that no journal is open; the functions below test for a handle above zero.
  int fd = 0;
  int buffered = 0;  // records in chunk
  // Counts the records still waiting in chunk too, so it is the number the trailer must state.
  std::uint32_t count = 0;
  // Running sum of the header and the records in file order; journal_finish carries it on over the
  // trailer.
  std::uint32_t crc = 0;
};
Writer writer;

PackStepHook step_hook = nullptr;

// The CRC-32 (reflected, polynomial 0xEDB88320) eight bytes a step: table k
// gives the sum of a byte followed by k zero bytes, so a directory file of
// megabytes is summed at the speed it is read.
std::uint32_t crc_tables[8][256];
bool crc_table_ready = false;

void make_crc_table() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_tables[0][n] = c;
  }
  // Each table is the one before it advanced by one more zero byte. The step looks up table 0,
  // which must be complete first, hence the separate loop.
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) crc_tables[k][n] = crc_tables[0][crc_tables[k - 1][n] & 0xFF] ^ (crc_tables[k - 1][n] >> 8);
  }
  crc_table_ready = true;
}

// A short write counts as a failure, just like an error return.
bool write_all(int fd, const void* data, unsigned count) {
  return dos_write(fd, data, count) == static_cast<int>(count);
}

bool writer_put(const void* data, unsigned count) {
  writer.crc = crc32_update(writer.crc, data, count);
  return write_all(writer.fd, data, count);
}

// With nothing buffered this succeeds without writing, so journal_finish can call it whether or
// not the last batch was full.
bool flush_records() {
  if (writer.buffered == 0) return true;
  bool ok = writer_put(chunk, static_cast<unsigned>(writer.buffered * JOURNAL_BLOCK));
  writer.buffered = 0;
  return ok;
}

// No separator is added, so dir_text must already end in one where it is needed. The length
// snprintf returns is that of the untruncated path, so a path that does not fit is refused instead
// of being cut to a different name.
bool journal_path(const char* dir_text, const char* name, char out[ENTRY_PATH_SIZE]) {
  int length = std::snprintf(out, ENTRY_PATH_SIZE, "%s%s", dir_text, name);
  return length > 0 && length < ENTRY_PATH_SIZE;
}

// A name field holds a plain DOS name of the directory, never one of the
// files kept beside the directory file.
bool read_name_field(const std::uint8_t* field, char out[DOS_NAME_SIZE]) {
  // The field must contain its own terminator before strlen may run over it; otherwise the scan
  // would go on into the next field.
  if (std::memchr(field, 0, NAME_FIELD) == nullptr) return false;
  const char* name = reinterpret_cast<const char*>(field);
  // Bytes behind the terminator must be zero as well, so a name has a single valid encoding.
  for (std::size_t i = std::strlen(name); i < NAME_FIELD; ++i) {
    if (field[i] != 0) return false;
  }
  if (!is_plain_dos_name(name) || is_directory_file_name(name)) return false;
  std::strcpy(out, name);
  return true;
}

// Used when the journal is checked and again at each replay, since the records are read anew from
// disc. The index must lie between 0 and 524279, which also keeps the conversion to int in range.
bool decode_record(const std::uint8_t* block, JournalRecord& record) {
  if (!read_name_field(block, record.from) || !read_name_field(block + NAME_FIELD, record.to)) return false;
  if (std::strcmp(record.from, record.to) == 0) return false;
  std::uint32_t index = get_be32(block + 2 * NAME_FIELD);
  if (index >= MAX_RECORDS) return false;
  record.index = static_cast<int>(index);
  return true;
}

bool exists_in(const char* dir_text, const char* name) {
  char path[ENTRY_PATH_SIZE];
  return journal_path(dir_text, name, path) && dos_exists(path) == 0;
}

// Reads records first to first + count - 1 (count <= CHUNK_RECORDS) into chunk.
bool read_records(int fd, std::uint32_t first, int count) {
  // Record 0 starts at byte 32, behind the header; record 256, the first of the second chunk, at
  // 32 + 256 * 32 = 8224.
  long offset = JOURNAL_BLOCK + static_cast<long>(first) * JOURNAL_BLOCK;
  unsigned bytes = static_cast<unsigned>(count * JOURNAL_BLOCK);
  return dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, chunk, bytes) == static_cast<int>(bytes);
}

}  // namespace

void set_pack_step_hook(PackStepHook hook) { step_hook = hook; }

void pack_step() {
  if (step_hook != nullptr) step_hook();
}

// Takes and returns a finished checksum: the inversion on entry undoes the one on exit, so data
// can be summed in pieces by passing each result to the next call, starting from 0.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t count) {
  if (!crc_table_ready) make_crc_table();
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // The four bytes are put together by hand, lowest first, so neither the alignment of data nor
    // the byte order of the machine matters.
    const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
                                     static_cast<std::uint32_t>(p[i + 2]) << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24);
    // The table number is the count of bytes that follow within the group of eight: p[i] has seven
    // behind it and uses table 7, p[i + 7] has none and uses table 0.
    crc = crc_tables[7][low & 0xFF] ^ crc_tables[6][(low >> 8) & 0xFF] ^ crc_tables[5][(low >> 16) & 0xFF] ^
          crc_tables[4][low >> 24] ^ crc_tables[3][p[i + 4]] ^ crc_tables[2][p[i + 5]] ^ crc_tables[1][p[i + 6]] ^
          crc_tables[0][p[i + 7]];
  }
  // The last 0 to 7 bytes go singly; a 60-byte input takes seven steps of eight and four here.
  for (; i < count; ++i) crc = crc_tables[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool sum_file(const char* path, FileSum& sum) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return false;
  sum = FileSum{};
  bool ok = true;
  for (;;) {
    int got = dos_read(fd, copy_buffer, COPY_BYTES);
    if (got < 0) ok = false;
    if (got <= 0) break;
    sum.crc = crc32_update(sum.crc, copy_buffer, static_cast<std::size_t>(got));
    sum.size += static_cast<std::uint64_t>(got);
  }
  best_effort(dos_close(fd));
  return ok;
}

// On failure a partly written target may remain, and removing it is up to the caller.
bool copy_file_checked(const char* from, const char* to, FileSum& sum, bool durable) {
  int in = dos_open(from, DOS_READ);
  if (in < 0) return false;
  int out = dos_create(to, DOS_CREATE_TRUNCATE, ATTR_READ_WRITE);
  if (out < 0) {
    best_effort(dos_close(in));
    return false;
  }
  sum = FileSum{};
  bool ok = true;
  for (;;) {
    int got = dos_read(in, copy_buffer, COPY_BYTES);
    if (got < 0) ok = false;
    if (got <= 0) break;
    sum.crc = crc32_update(sum.crc, copy_buffer, static_cast<std::size_t>(got));
    sum.size += static_cast<std::uint64_t>(got);
    if (!write_all(out, copy_buffer, static_cast<unsigned>(got))) {
      ok = false;
      break;
    }
  }
  best_effort(dos_close(in));
  if (durable) {
    if (ok) ok = dos_commit(out) == 0;
    if (dos_close(out) != 0) ok = false;
  } else if (dos_close_for_commit(out) != 0) {
    best_effort(dos_close(out));
    ok = false;
  }
  FileSum copied;
  // sum was taken from the bytes as they were read from the source, so comparing it with a fresh
  // read of the target shows what was really stored.
  return ok && sum_file(to, copied) && copied.size == sum.size && copied.crc == sum.crc;
}

// Resets the writer without closing a handle it may hold, so an earlier journal must have been
// finished or abandoned. A failure after the file was created leaves the file for the caller to
// delete.
int journal_begin(const char* path, bool durable) {
  writer = Writer{};
  int fd = dos_create(path, DOS_CREATE_TRUNCATE, ATTR_READ_WRITE);
  if (fd < 0) return -1;
  writer.fd = fd;
  std::uint8_t header[JOURNAL_BLOCK] = {};
  std::memcpy(header, HEADER_MAGIC, sizeof HEADER_MAGIC);
  if (!writer_put(header, JOURNAL_BLOCK) || (durable && dos_commit(fd) != 0)) {
    journal_abandon();
    return -1;
  }
  return 0;
}

// Only the lengths and the record count are checked here. Equal names, reserved names or an index
// out of range come to light when journal_read decodes the record, and it then refuses the whole
// journal.
int journal_add(const char* from, const char* to, int index) {
  if (writer.fd <= 0 || writer.count >= MAX_RECORDS) return -1;
  if (std::strlen(from) >= NAME_FIELD || std::strlen(to) >= NAME_FIELD) return -1;
  std::uint8_t* block = chunk + writer.buffered * JOURNAL_BLOCK;
  std::memset(block, 0, JOURNAL_BLOCK);
  std::memcpy(block, from, std::strlen(from));
  std::memcpy(block + NAME_FIELD, to, std::strlen(to));
  put_be32(block + 2 * NAME_FIELD, static_cast<std::uint32_t>(index));
  ++writer.count;
  if (++writer.buffered == CHUNK_RECORDS && !flush_records()) return -1;
  return 0;
}

int journal_finish(const FileSum& before, const FileSum& after, bool durable) {
  // When the last records cannot be written the handle stays open, and journal_abandon has to
  // close it. Past this point the handle is closed here whatever the outcome.
  if (writer.fd <= 0 || !flush_records()) return -1;
  std::uint8_t trailer[TRAILER_SIZE] = {};
  std::memcpy(trailer, TRAILER_MAGIC, sizeof TRAILER_MAGIC);
  put_be32(trailer + TRAILER_COUNT, writer.count);
  put_be64(trailer + TRAILER_BEFORE_SIZE, before.size);
  put_be32(trailer + TRAILER_BEFORE_CRC, before.crc);
  put_be64(trailer + TRAILER_AFTER_SIZE, after.size);
  put_be32(trailer + TRAILER_AFTER_CRC, after.crc);
  // Continues the sum of header and records over the first 60 trailer bytes, so it must come after
  // every other field has been filled in.
  put_be32(trailer + TRAILER_JOURNAL_CRC, crc32_update(writer.crc, trailer, TRAILER_JOURNAL_CRC));
  bool ok = write_all(writer.fd, trailer, TRAILER_SIZE);
  if (durable) {
    if (ok) ok = dos_commit(writer.fd) == 0;
    if (dos_close(writer.fd) != 0) ok = false;
  } else if (dos_close_for_commit(writer.fd) != 0) {
    best_effort(dos_close(writer.fd));
    ok = false;
  }
  writer.fd = 0;
  return ok ? 0 : -1;
}

// Records still in chunk are dropped. With no journal open it does nothing, so error paths can
// call it at any stage.
void journal_abandon() {
  if (writer.fd > 0) best_effort(dos_close(writer.fd));
  writer.fd = 0;
}

int journal_read(const char* path, Journal& journal) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return -1;
  long size = dos_seek(fd, 0, DOS_SEEK_END);
  // The smallest journal is 96 bytes, header and trailer without records. The upper limit keeps
  // the count derived from the size within MAX_RECORDS.
  bool ok = size >= JOURNAL_BLOCK + TRAILER_SIZE && size % JOURNAL_BLOCK == 0 &&
            size <= static_cast<long>(MAX_RECORDS) * JOURNAL_BLOCK + JOURNAL_BLOCK + TRAILER_SIZE;
  std::uint8_t header[JOURNAL_BLOCK];
  std::uint8_t trailer[TRAILER_SIZE];
  if (ok) {
    ok = dos_seek(fd, 0, DOS_SEEK_SET) == 0 && dos_read(fd, header, JOURNAL_BLOCK) == JOURNAL_BLOCK &&
         std::memcmp(header, HEADER_MAGIC, sizeof HEADER_MAGIC) == 0;
  }
  // The count comes from the file size, 160 bytes giving (160 - 96) / 32 = 2 records, and must
  // later agree with the count in the trailer.
  const std::uint32_t count = ok ? static_cast<std::uint32_t>((size - JOURNAL_BLOCK - TRAILER_SIZE) / JOURNAL_BLOCK) : 0;
  std::uint32_t crc = ok ? crc32_update(0, header, JOURNAL_BLOCK) : 0;
  for (std::uint32_t first = 0; ok && first < count; first += CHUNK_RECORDS) {
    int n = static_cast<int>(count - first < CHUNK_RECORDS ? count - first : CHUNK_RECORDS);
    ok = read_records(fd, first, n);
    // Decoded only to be checked; a single bad record rejects the journal before any rename is
    // made from it.
    for (int i = 0; ok && i < n; ++i) {
      JournalRecord record;
      ok = decode_record(chunk + i * JOURNAL_BLOCK, record);
    }
    if (ok) crc = crc32_update(crc, chunk, static_cast<std::size_t>(n) * JOURNAL_BLOCK);
  }
  if (ok) {
    long offset = size - TRAILER_SIZE;
    ok = dos_seek(fd, offset, DOS_SEEK_SET) == offset && dos_read(fd, trailer, TRAILER_SIZE) == TRAILER_SIZE &&
         std::memcmp(trailer, TRAILER_MAGIC, sizeof TRAILER_MAGIC) == 0 &&
         get_be32(trailer + TRAILER_COUNT) == count &&
         get_be32(trailer + TRAILER_JOURNAL_CRC) == crc32_update(crc, trailer, TRAILER_JOURNAL_CRC);
  }
  best_effort(dos_close(fd));
  if (!ok) return -1;
  // The caller's journal is filled in only after every check has passed; on failure it keeps its
  // old contents.
  journal.count = count;
  journal.before = FileSum{get_be64(trailer + TRAILER_BEFORE_SIZE), get_be32(trailer + TRAILER_BEFORE_CRC)};
  journal.after = FileSum{get_be64(trailer + TRAILER_AFTER_SIZE), get_be32(trailer + TRAILER_AFTER_CRC)};
  return 0;
}

// Expects a journal that journal_read accepted. A failure stops at once and leaves the renames
// already made in place; pack_directory then calls undo_pack.
int journal_rename_forward(const char* path, const Journal& journal, const char* dir_text, bool resuming) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return -1;
  int result = 0;
  for (std::uint32_t first = 0; result == 0 && first < journal.count; first += CHUNK_RECORDS) {
    int n = static_cast<int>(journal.count - first < CHUNK_RECORDS ? journal.count - first : CHUNK_RECORDS);
    if (!read_records(fd, first, n)) {
      result = -1;
      break;
    }
    for (int i = 0; i < n; ++i) {
      JournalRecord record;
      char from[ENTRY_PATH_SIZE];
      char to[ENTRY_PATH_SIZE];
      if (!decode_record(chunk + i * JOURNAL_BLOCK, record) || !journal_path(dir_text, record.from, from) ||
          !journal_path(dir_text, record.to, to)) {
        result = -1;
        break;
      }
      // Made already: the file has its new name (its old name may have been
      // given to another file since). A rename never replaces, so one that is
      // due fails when its new name has been taken meanwhile.
      if (resuming && dos_exists(to) == 0) continue;
      pack_step();
      if (dos_rename(from, to) != 0) {
        result = -1;
        break;
      }
    }
  }
  best_effort(dos_close(fd));
  return result;
}

void journal_rename_back(const char* path, const Journal& journal, const char* dir_text, int packed_fd) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return;
  std::uint32_t end = journal.count;
  while (end > 0) {
    // Chunks are counted from the end, so the short one comes last: 600 records are read as 344 to
    // 599, 88 to 343 and 0 to 87.
    std::uint32_t first = end > CHUNK_RECORDS ? end - CHUNK_RECORDS : 0;
    int n = static_cast<int>(end - first);
    if (!read_records(fd, first, n)) break;
    // Backwards, because a later rename may have taken a name an earlier one freed. After A to B
    // and then C to A, A must go back to C before B can become A again.
    for (int i = n - 1; i >= 0; --i) {
      JournalRecord record;
      if (!decode_record(chunk + i * JOURNAL_BLOCK, record)) continue;
      // Passes over a rename that was never made or is already undone, so this can run after a
      // pack that stopped partway through its renames.
      if (!exists_in(dir_text, record.to) || exists_in(dir_text, record.from)) continue;
      char from[ENTRY_PATH_SIZE];
      char to[ENTRY_PATH_SIZE];
      if (!journal_path(dir_text, record.from, from) || !journal_path(dir_text, record.to, to)) continue;
      // The name record in the packed copy is changed only once the file itself has its old name
      // back.
      if (dos_rename(to, from) != 0 || packed_fd <= 0) continue;
      // The old name was a generated one: it differs from the derived name.
      std::uint8_t name_record[NAME_RECORD_SIZE] = {};
      std::memcpy(name_record, record.from, std::strlen(record.from));
      name_record[NAME_RECORD_SIZE - 1] = 1;
      store_unique_name_record(packed_fd, name_record, record.index);
    }
    end = first;
  }
  best_effort(dos_close(fd));
}

}  // namespace kvr
