#include "kvrdir/copy_intent.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kvrdir/entry_files.h"
#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr char MAGIC[8] = {'K', 'V', 'R', 'C', 'P', 'J', '0', '1'};
constexpr int COUNT_AT = 8;
constexpr int FILES_AT = COUNT_AT + 4;
constexpr int FILE_BYTES = DOS_NAME_SIZE + 4;
constexpr int RECORD_MAX = FILES_AT + COPY_INTENT_FILES * FILE_BYTES + 4;

constexpr std::uint32_t SUM_SEED = 0x4B5643;

std::uint32_t sum_of(const std::uint8_t* bytes, int count) { return record_sum(SUM_SEED, bytes, count); }

bool path_in(const char* dir_text, const char* name, char out[DIR_PATH_SIZE]) { return path_in_directory(dir_text, name, out); }

void remove_file(const char* path) { discard_file(path); }

struct Record {
  int count = 0;
  IntendedFile files[COPY_INTENT_FILES];
  bool named[COPY_INTENT_FILES];  // a live entry names the file
};

// Reads exactly count bytes; false at the end of the file or on a failure.
bool read_exactly(int fd, std::uint8_t* bytes, int count) {
  int got = 0;
  for (int n; got < count && (n = dos_read(fd, bytes + got, static_cast<unsigned>(count - got))) > 0;) got += n;
  return got == count;
}

// The next part of the record from fd's position into out. The record is
// outside input: a damaged part, or one naming anything but a plain DOS name
// that is not one of the directory's own files, is not followed (false),
// nor is anything after it.
bool read_part(int fd, Record& out) {
  static std::uint8_t bytes[RECORD_MAX];
  if (!read_exactly(fd, bytes, FILES_AT) || std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0) return false;
  const std::uint32_t count = get_be32(bytes + COUNT_AT);
  if (count > COPY_INTENT_FILES) return false;
  const int size = FILES_AT + static_cast<int>(count) * FILE_BYTES + 4;
  if (!read_exactly(fd, bytes + FILES_AT, size - FILES_AT)) return false;
  if (get_be32(bytes + size - 4) != sum_of(bytes, size - 4)) return false;
  out.count = static_cast<int>(count);
  for (int i = 0; i < out.count; ++i) {
    IntendedFile& file = out.files[i];
    std::memcpy(file.name, bytes + FILES_AT + i * FILE_BYTES, DOS_NAME_SIZE);
    file.bytes = get_be32(bytes + FILES_AT + i * FILE_BYTES + DOS_NAME_SIZE);
    if (file.name[DOS_NAME_SIZE - 1] != '\0' || !is_plain_dos_name(file.name) || is_directory_file_name(file.name)) {
      return false;
    }
    out.named[i] = false;
  }
  return true;
}

// The names of a part by their hash without regard to case (the case
// strcasecmp ignores), so that each entry of a large directory file is
// looked up in one step: the first file of each hash and, for each file, the
// next one of the same hash.
constexpr unsigned NAME_SLOTS = 2 * COPY_INTENT_FILES;
static_assert((NAME_SLOTS & (NAME_SLOTS - 1)) == 0, "a power of two");

unsigned name_slot(const char* name) {
  std::uint32_t h = 2166136261u;  // FNV-1a of the case-folded bytes
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h ^= static_cast<std::uint32_t>(std::tolower(*p));
    h *= 16777619u;
  }
  return (h ^ (h >> 16)) & (NAME_SLOTS - 1);
}

// Marks the files of the part that a live entry of the directory file names,
// by its derived name or by its name record. false when the directory file
// exists but cannot be read: then nothing may be taken for unnamed.
bool mark_named_files(const char* dir_text, Record& record) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, DIR_FILE_NAME, path)) return false;
  int fd = dos_open(path, DOS_READ);
  if (fd == -DOSERR_NOT_FOUND) return true;  // no directory file: no entry names anything
  if (fd < 0) return false;
  static int first[NAME_SLOTS];
  static int next[COPY_INTENT_FILES];
  for (int& f : first) f = -1;
  for (int i = record.count; i-- > 0;) {
    const unsigned slot = name_slot(record.files[i].name);
    next[i] = first[slot];
    first[slot] = i;
  }
  auto mark = [&](const char* name) {
    for (int i = first[name_slot(name)]; i >= 0; i = next[i]) {
      if (strcasecmp(record.files[i].name, name) == 0) record.named[i] = true;
    }
  };
  const bool ok = visit_entry_files(fd, [&](int, const char* derived, const char* stored) {
    mark(derived);
    if (strcasecmp(derived, stored) != 0) mark(stored);
    return true;
  });
  best_effort(dos_close(fd));
  return ok;
}

// The bytes of a part naming the count files into bytes; its size.
int encode_part(const IntendedFile* files, int count, std::uint8_t* bytes) {
  std::memcpy(bytes, MAGIC, sizeof MAGIC);
  put_be32(bytes + COUNT_AT, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    std::uint8_t* at = bytes + FILES_AT + i * FILE_BYTES;
    std::memset(at, 0, DOS_NAME_SIZE);
    std::memcpy(at, files[i].name, strnlen(files[i].name, DOS_NAME_SIZE - 1));
    put_be32(at + DOS_NAME_SIZE, files[i].bytes);
  }
  const int size = FILES_AT + count * FILE_BYTES + 4;
  put_be32(bytes + size - 4, sum_of(bytes, size - 4));
  return size;
}

std::uint8_t part_bytes[RECORD_MAX];

// The size of a file, or -1.
long size_of(const char* path) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return -1;
  long size = dos_seek(fd, 0, DOS_SEEK_END);
  best_effort(dos_close(fd));
  return size;
}

}  // namespace

int write_copy_intent(const char* dir_text, const IntendedFile* files, int count) {
  char path[DIR_PATH_SIZE];
  if (count < 0 || count > COPY_INTENT_FILES || !path_in(dir_text, COPY_INTENT_NAME, path)) return -1;
  const int size = encode_part(files, count, part_bytes);
  // A record of a run before is replaced: by now every file it names has its
  // durable entry, or was removed by the recovery.
  return write_record_file(path, part_bytes, static_cast<std::size_t>(size), DOS_CREATE_TRUNCATE) ? 0 : -1;
}

int append_copy_intent(const char* dir_text, const IntendedFile* files, int count) {
  char path[DIR_PATH_SIZE];
  if (count < 0 || count > COPY_INTENT_FILES || !path_in(dir_text, COPY_INTENT_NAME, path)) return -1;
  const int size = encode_part(files, count, part_bytes);
  int fd = dos_open(path, DOS_WRITE);
  if (fd < 0) return -1;
  bool ok = dos_seek(fd, 0, DOS_SEEK_END) >= 0 && dos_write(fd, part_bytes, static_cast<unsigned>(size)) == size &&
            dos_commit(fd) == 0;
  if (dos_close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

void remove_copy_intent(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (path_in(dir_text, COPY_INTENT_NAME, path)) remove_file(path);
}

void recover_copy(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, COPY_INTENT_NAME, path) || dos_exists(path) != 0) return;
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return;  // kept for a run that can read it
  static Record record;
  // Part by part: the files of each whole part that no live entry names go.
  for (record = Record{}; read_part(fd, record); record = Record{}) {
    if (!mark_named_files(dir_text, record)) {
      best_effort(dos_close(fd));
      return;  // kept for a run that can read the directory file
    }
    for (int i = 0; i < record.count; ++i) {
      char file[DIR_PATH_SIZE];
      if (record.named[i] || !path_in(dir_text, record.files[i].name, file) || dos_exists(file) != 0) continue;
      // A file larger than the copy would have made is not the copy's.
      const long size = size_of(file);
      if (size >= 0 && size <= static_cast<long>(record.files[i].bytes)) remove_file(file);
    }
  }
  best_effort(dos_close(fd));
  remove_file(path);
}

}  // namespace kvr
