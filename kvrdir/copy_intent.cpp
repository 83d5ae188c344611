#include "kvrdir/copy_intent.h"

#include <strings.h>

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

// The record is outside input: a damaged one, or one naming anything but a
// plain DOS name that is not one of the directory's own files, is not followed.
bool read_record(const char* path, Record& out) {
  static std::uint8_t bytes[RECORD_MAX + 1];
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return false;
  int got = 0;
  for (int n; got < static_cast<int>(sizeof bytes) && (n = dos_read(fd, bytes + got, sizeof bytes - got)) > 0;) got += n;
  best_effort(dos_close(fd));
  if (got < FILES_AT + 4 || std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0) return false;
  const std::uint32_t count = get_be32(bytes + COUNT_AT);
  if (count > COPY_INTENT_FILES || got != FILES_AT + static_cast<int>(count) * FILE_BYTES + 4) return false;
  if (get_be32(bytes + got - 4) != sum_of(bytes, got - 4)) return false;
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

// Marks the files of the record that a live entry of the directory file
// names, by its derived name or by its name record. false when the directory
// file exists but cannot be read: then nothing may be taken for unnamed.
bool mark_named_files(const char* dir_text, Record& record) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, DIR_FILE_NAME, path)) return false;
  int fd = dos_open(path, DOS_READ);
  if (fd == -DOSERR_NOT_FOUND) return true;  // no directory file: no entry names anything
  if (fd < 0) return false;
  const bool ok = visit_entry_files(fd, [&](int, const char* derived, const char* stored) {
    for (int i = 0; i < record.count; ++i) {
      if (strcasecmp(record.files[i].name, derived) == 0 || strcasecmp(record.files[i].name, stored) == 0) {
        record.named[i] = true;
      }
    }
    return true;
  });
  best_effort(dos_close(fd));
  return ok;
}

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
  static std::uint8_t bytes[RECORD_MAX];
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
  // The record of the batch before is replaced in place: by now every file it
  // names has its durable entry.
  return write_record_file(path, bytes, static_cast<std::size_t>(size), DOS_CREATE_TRUNCATE) ? 0 : -1;
}

void remove_copy_intent(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (path_in(dir_text, COPY_INTENT_NAME, path)) remove_file(path);
}

void recover_copy(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, COPY_INTENT_NAME, path) || dos_exists(path) != 0) return;
  static Record record;
  record = Record{};
  if (read_record(path, record)) {
    if (!mark_named_files(dir_text, record)) return;  // kept for a run that can read the directory file
    for (int i = 0; i < record.count; ++i) {
      char file[DIR_PATH_SIZE];
      if (record.named[i] || !path_in(dir_text, record.files[i].name, file) || dos_exists(file) != 0) continue;
      // A file larger than the copy would have made is not the copy's.
      const long size = size_of(file);
      if (size >= 0 && size <= static_cast<long>(record.files[i].bytes)) remove_file(file);
    }
  }
  remove_file(path);
}

}  // namespace kvr
