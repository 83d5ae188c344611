#include "kvrdir/checkin_journal.h"

#include <cstdio>
#include <cstring>

#include "kvrdir/entry_files.h"
#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

// Version 1 journals end with their sum; version 2 ones carry a name record
// behind the entry, version 3 ones the user's file as it was.
constexpr char MAGIC[8] = {'K', 'V', 'R', 'C', 'I', 'J', '0', '3'};
constexpr char MAGIC_2[8] = {'K', 'V', 'R', 'C', 'I', 'J', '0', '2'};
constexpr char MAGIC_1[8] = {'K', 'V', 'R', 'C', 'I', 'J', '0', '1'};
constexpr int NAME_AT = 8;
constexpr int DEST_AT = NAME_AT + DOS_NAME_SIZE;
constexpr int FLAG_AT = DEST_AT + DOS_NAME_SIZE;
constexpr int OFFSET_AT = FLAG_AT + 1;
constexpr int ENTRY_AT = OFFSET_AT + 4;
constexpr int SUM_1_AT = ENTRY_AT + 32;
constexpr int JOURNAL_1_BYTES = SUM_1_AT + 4;
constexpr int RECORD_FLAG_AT = ENTRY_AT + 32;
constexpr int RECORD_OFFSET_AT = RECORD_FLAG_AT + 1;
constexpr int RECORD_AT = RECORD_OFFSET_AT + 4;
constexpr int SUM_2_AT = RECORD_AT + NAME_RECORD_SIZE;
constexpr int JOURNAL_2_BYTES = SUM_2_AT + 4;
constexpr int SOURCE_SIZE_AT = RECORD_AT + NAME_RECORD_SIZE;
constexpr int SOURCE_FLAGS_AT = SOURCE_SIZE_AT + 4;
constexpr int SOURCE_HEAD_AT = SOURCE_FLAGS_AT + 1;
constexpr int SUM_AT = SOURCE_HEAD_AT + 4;
constexpr int JOURNAL_BYTES = SUM_AT + 4;
static_assert(JOURNAL_BYTES == CHECKIN_JOURNAL_BYTES);

constexpr std::uint32_t SUM_SEED = 0x4B5652;

std::uint32_t sum_of(const std::uint8_t* bytes, int count) { return record_sum(SUM_SEED, bytes, count); }

bool path_in(const char* dir_text, const char* name, char out[DIR_PATH_SIZE]) { return path_in_directory(dir_text, name, out); }

void remove_file(const char* path) { discard_file(path); }

// A journal read from the disc is outside input: names that are not plain
// DOS names of KVR files, or a damaged record, are not followed.
bool read_journal(const char* path, CheckinJournal& out) {
  std::uint8_t bytes[JOURNAL_BYTES + 1] = {};
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return false;
  int got = dos_read(fd, bytes, sizeof bytes);
  best_effort(dos_close(fd));
  const bool first_version = got == JOURNAL_1_BYTES && std::memcmp(bytes, MAGIC_1, sizeof MAGIC_1) == 0;
  const bool second_version = got == JOURNAL_2_BYTES && std::memcmp(bytes, MAGIC_2, sizeof MAGIC_2) == 0;
  const bool third_version = got == JOURNAL_BYTES && std::memcmp(bytes, MAGIC, sizeof MAGIC) == 0;
  const int sum_at = first_version ? SUM_1_AT : second_version ? SUM_2_AT : SUM_AT;
  if (!(first_version || second_version || third_version) || get_be32(bytes + sum_at) != sum_of(bytes, sum_at)) {
    return false;
  }
  out.source_size = third_version ? get_be32(bytes + SOURCE_SIZE_AT) : 0;
  out.source_moves = third_version && (bytes[SOURCE_FLAGS_AT] & 1) != 0;
  out.head_changed = third_version && (bytes[SOURCE_FLAGS_AT] & 2) != 0;
  if (out.head_changed) std::memcpy(out.source_head, bytes + SOURCE_HEAD_AT, sizeof out.source_head);
  out.has_record = !first_version && bytes[RECORD_FLAG_AT] != 0;
  out.record_offset = first_version ? 0 : static_cast<std::int32_t>(get_be32(bytes + RECORD_OFFSET_AT));
  if (out.has_record) std::memcpy(out.old_record, bytes + RECORD_AT, NAME_RECORD_SIZE);
  std::memcpy(out.new_file, bytes + NAME_AT, DOS_NAME_SIZE);
  std::memcpy(out.dest, bytes + DEST_AT, DOS_NAME_SIZE);
  if (out.new_file[DOS_NAME_SIZE - 1] != '\0' || out.dest[DOS_NAME_SIZE - 1] != '\0') return false;
  if (!is_plain_dos_name(out.new_file) || !is_plain_dos_name(out.dest) || is_directory_file_name(out.new_file) ||
      is_directory_file_name(out.dest) || std::strcmp(out.new_file, CHECKIN_JOURNAL_NAME) == 0 ||
      std::strcmp(out.dest, CHECKIN_JOURNAL_NAME) == 0) {
    return false;
  }
  out.new_file_is_source = bytes[FLAG_AT] != 0;
  out.entry_offset = static_cast<std::int32_t>(get_be32(bytes + OFFSET_AT));
  std::memcpy(out.old_entry, bytes + ENTRY_AT, sizeof out.old_entry);
  return out.entry_offset >= 0 && out.record_offset >= 0;
}

// The name record the journal holds, back in its place. false when it could
// not be written.
bool restore_record(const char* dir_text, const CheckinJournal& journal) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, DIR_FILE_NAME, path)) return false;
  const bool writable = dos_set_attr(path, ATTR_READ_WRITE) == 0;
  int fd = writable ? dos_open(path, DOS_READ_WRITE) : -1;
  if (fd < 0) return false;
  const long at = journal.record_offset;
  bool ok = dos_seek(fd, at, DOS_SEEK_SET) == at &&
            dos_write(fd, journal.old_record, NAME_RECORD_SIZE) == NAME_RECORD_SIZE && dos_commit(fd) == 0;
  if (dos_close(fd) != 0) ok = false;
  best_effort(dos_set_attr(path, ATTR_READ_ONLY));
  return ok;
}

// 1 when the entry at the journal's place still is the old one, 0 when it is
// another, -1 when it cannot be read.
int entry_still_old(const char* dir_text, const CheckinJournal& journal) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, DIR_FILE_NAME, path)) return -1;
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return -1;
  std::uint8_t now[sizeof journal.old_entry];
  const long at = journal.entry_offset;
  const bool read = dos_seek(fd, at, DOS_SEEK_SET) == at && dos_read(fd, now, sizeof now) == static_cast<int>(sizeof now);
  best_effort(dos_close(fd));
  if (!read) return -1;
  return std::memcmp(now, journal.old_entry, sizeof now) == 0 ? 1 : 0;
}

// The user's file given back as it was before its check in: cut to its size,
// its first bytes put back, durable, and under its own name again. false when
// that could not be done.
bool restore_source(const CheckinJournal& journal, const char* source_path, const char* dest_path) {
  const bool moved = journal.source_moves && dos_exists(source_path) != 0 && dos_exists(dest_path) == 0;
  const char* now = moved ? dest_path : source_path;
  if (dos_exists(now) != 0) return true;  // nothing of it to give back
  if (journal.source_size != 0 || journal.head_changed) {
    best_effort(dos_set_attr(now, ATTR_READ_WRITE));
    int fd = dos_open(now, DOS_READ_WRITE);
    if (fd < 0) return false;
    const long size = static_cast<long>(journal.source_size);
    bool ok = true;
    if (journal.source_size != 0 && dos_seek(fd, 0, DOS_SEEK_END) > size) {
      ok = dos_seek(fd, size, DOS_SEEK_SET) == size && dos_truncate(fd) == 0;
    }
    if (ok && journal.head_changed) {
      ok = dos_seek(fd, 0, DOS_SEEK_SET) == 0 &&
           dos_write(fd, journal.source_head, sizeof journal.source_head) == static_cast<int>(sizeof journal.source_head);
    }
    ok = ok && dos_commit(fd) == 0;
    if (dos_close(fd) != 0) ok = false;
    if (!ok) return false;
  }
  return !moved || dos_rename(dest_path, source_path) == 0;
}

// A journal cut short as it was written, before it was durable: the new file
// it was written for is a temporary that no entry names yet.
void remove_unnamed_temporaries(const char* dir_text) {
  char dir_path[DIR_PATH_SIZE];
  if (!path_in(dir_text, DIR_FILE_NAME, dir_path)) return;
  int fd = dos_open(dir_path, DOS_READ);
  if (fd < 0 && fd != -DOSERR_NOT_FOUND) return;
  for (int n = 0; n < CHECKIN_TEMP_NAMES; ++n) {
    char name[DOS_NAME_SIZE];
    char path[DIR_PATH_SIZE];
    checkin_temp_name(n, name);
    if (!path_in(dir_text, name, path) || dos_exists(path) != 0) continue;
    if (fd < 0 || entry_of_file(fd, name) == 0) remove_file(path);
  }
  if (fd > 0) best_effort(dos_close(fd));
}

}  // namespace

void checkin_temp_name(int n, char out[DOS_NAME_SIZE]) { std::snprintf(out, DOS_NAME_SIZE, "KVRCI$%02d.TMP", n % 100); }

int write_checkin_journal(const char* dir_text, const CheckinJournal& journal, bool durable) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, CHECKIN_JOURNAL_NAME, path)) return -1;
  std::uint8_t bytes[JOURNAL_BYTES] = {};
  std::memcpy(bytes, MAGIC, sizeof MAGIC);
  std::memcpy(bytes + NAME_AT, journal.new_file, DOS_NAME_SIZE);
  std::memcpy(bytes + DEST_AT, journal.dest, DOS_NAME_SIZE);
  bytes[NAME_AT + DOS_NAME_SIZE - 1] = 0;
  bytes[DEST_AT + DOS_NAME_SIZE - 1] = 0;
  bytes[FLAG_AT] = journal.new_file_is_source ? 1 : 0;
  put_be32(bytes + OFFSET_AT, static_cast<std::uint32_t>(journal.entry_offset));
  std::memcpy(bytes + ENTRY_AT, journal.old_entry, sizeof journal.old_entry);
  bytes[RECORD_FLAG_AT] = journal.has_record ? 1 : 0;
  put_be32(bytes + RECORD_OFFSET_AT, static_cast<std::uint32_t>(journal.record_offset));
  std::memcpy(bytes + RECORD_AT, journal.old_record, NAME_RECORD_SIZE);
  put_be32(bytes + SOURCE_SIZE_AT, journal.source_size);
  bytes[SOURCE_FLAGS_AT] = static_cast<std::uint8_t>((journal.source_moves ? 1 : 0) | (journal.head_changed ? 2 : 0));
  std::memcpy(bytes + SOURCE_HEAD_AT, journal.source_head, sizeof journal.source_head);
  put_be32(bytes + SUM_AT, sum_of(bytes, SUM_AT));
  UpperCaseLookups made_here;  // the journal's name is the program's own
  return write_record_file(path, bytes, sizeof bytes, DOS_CREATE_EXCLUSIVE, durable) ? 0 : -1;
}

void remove_checkin_journal(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (path_in(dir_text, CHECKIN_JOURNAL_NAME, path)) remove_file(path);
}

CheckinRecovery recover_checkin(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, CHECKIN_JOURNAL_NAME, path) || dos_exists(path) != 0) return CheckinRecovery::no_journal;
  CheckinJournal journal;
  if (!read_journal(path, journal)) {
    // Cut short while it was written, or before it was durable with the
    // temporary file it was written with: no entry names that file yet.
    remove_unnamed_temporaries(dir_text);
    remove_file(path);
    return CheckinRecovery::taken_back;
  }
  char new_path[DIR_PATH_SIZE];
  char dest_path[DIR_PATH_SIZE];
  if (!path_in(dir_text, journal.new_file, new_path) || !path_in(dir_text, journal.dest, dest_path)) {
    return CheckinRecovery::kept;
  }
  const int old = entry_still_old(dir_text, journal);
  if (old < 0) return CheckinRecovery::kept;  // kept for a run that can read the directory file
  if (old == 1 && journal.has_record && !restore_record(dir_text, journal)) return CheckinRecovery::kept;
  if (old == 1 && journal.new_file_is_source) {
    if (!restore_source(journal, new_path, dest_path)) return CheckinRecovery::kept;
  } else if (std::strcmp(journal.new_file, journal.dest) == 0) {
    // the new data is in the file of its entry already
  } else if (dos_exists(new_path) == 0) {
    if (old == 1) {
      if (!journal.new_file_is_source) remove_file(new_path);
    } else {
      best_effort(dos_set_attr(new_path, ATTR_READ_ONLY));
      const int placed = dos_exists(dest_path) == 0 ? dos_replace(new_path, dest_path) : dos_rename(new_path, dest_path);
      // The journal stays until the new file is in place for certain: one
      // whose directory could not be made durable is looked at again by the
      // next run.
      if (placed != 0) return CheckinRecovery::kept;
    }
  }
  remove_file(path);
  return old == 1 ? CheckinRecovery::taken_back : CheckinRecovery::finished;
}

}  // namespace kvr
