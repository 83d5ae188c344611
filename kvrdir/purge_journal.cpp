/*
 * Keeps a purge as one checksummed record and, on a later run, uses it to finish or drop that
 * purge. write_purge_journal packs the entry list into a buffer for write_record_file, and
 * read_journal accepts it back only when size, count, sum and names agree. recover_purge compares
 * the listed entries with the directory file; if at least one is already purged, it purges the
 * others still live, clears the name records, deals with the files and removes the journal last.
 * The entry writes and then the record writes are committed before the next stage starts, so an
 * interrupted recovery can be repeated.
 */
#include "kvrdir/purge_journal.h"

#include <cstring>
#include <set>
#include <string>

#include "core/ascii.h"
#include "kvrdir/entry_files.h"
#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

// Eight bytes with no terminating zero, so it is copied and compared by sizeof, not as a string.
constexpr char MAGIC[8] = {'K', 'V', 'R', 'P', 'G', 'J', '0', '1'};
// Layout: magic, count, the items, then a 4-byte sum. Each offset builds on the one before, so a
// changed field moves the later ones, and read_journal and write_purge_journal must change
// together. With no items the file is 12 + 4 = 16 bytes.
constexpr int COUNT_AT = 8;
constexpr int ITEMS_AT = COUNT_AT + 4;
constexpr int ITEM_ENTRY_AT = 4;
constexpr int ITEM_RECORD_AT = ITEM_ENTRY_AT + ENTRY_SIZE;
constexpr int ITEM_FILE_AT = ITEM_RECORD_AT + 4;
constexpr int ITEM_FLAG_AT = ITEM_FILE_AT + DOS_NAME_SIZE;
constexpr int ITEM_KEEP_AT = ITEM_FLAG_AT + 1;
constexpr int ITEM_BYTES = ITEM_KEEP_AT + DOS_NAME_SIZE;
// A directory file holds at most 0xFFFF sectors of 8 entries.
constexpr std::uint32_t MOST_ENTRIES = 0xFFFFu * ENTRIES_PER_SECTOR;

constexpr std::uint32_t SUM_SEED = 0x4B5650;
// Stands for record_offset -1; real offsets stop at 0x7FFFFFFF, so the two cannot collide.
constexpr std::uint32_t NO_RECORD = 0xFFFFFFFFu;

// The two texts are joined without a separator, so dir_text must already end with one. False when
// the result does not fit.
bool path_in(const char* dir_text, const char* name, char out[DIR_PATH_SIZE]) { return path_in_directory(dir_text, name, out); }

// The journal is outside input: a damaged one, or one naming anything but a
// plain DOS name that is not one of the directory's own files, is not followed.
bool read_journal(const char* path, std::vector<PurgedEntry>& out) {
  int fd = dos_open(path, DOS_READ);
  if (fd < 0) return false;
  const long size = dos_seek(fd, 0, DOS_SEEK_END);
  // The size is bounded before the buffer is allocated from it.
  bool ok = size >= ITEMS_AT + 4 && size <= ITEMS_AT + static_cast<long>(MOST_ENTRIES) * ITEM_BYTES + 4 &&
            dos_seek(fd, 0, DOS_SEEK_SET) == 0;
  std::vector<std::uint8_t> bytes(ok ? static_cast<std::size_t>(size) : 0);
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full; zero or
  // an error before that rejects the journal.
  for (std::size_t got = 0; ok && got < bytes.size();) {
    const int n = dos_read(fd, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
    if (n <= 0) ok = false;
    got += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  best_effort(dos_close(fd));
  if (!ok || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return false;
  const std::uint32_t count = get_be32(bytes.data() + COUNT_AT);
  // The count must account for the exact file size, which keeps every item read below inside the
  // buffer.
  if (count > MOST_ENTRIES || bytes.size() != ITEMS_AT + static_cast<std::size_t>(count) * ITEM_BYTES + 4) return false;
  if (get_be32(bytes.data() + bytes.size() - 4) != record_sum(SUM_SEED, bytes.data(), static_cast<int>(bytes.size() - 4))) {
    return false;
  }
  out.assign(count, PurgedEntry{});
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* item = bytes.data() + ITEMS_AT + static_cast<std::size_t>(i) * ITEM_BYTES;
    PurgedEntry& e = out[i];
    const std::uint32_t at = get_be32(item), record = get_be32(item + ITEM_RECORD_AT);
    // Offsets are held as signed 32-bit values, so anything above 0x7FFFFFFF is refused, apart
    // from the no-record mark.
    if (at > 0x7FFFFFFFu || (record != NO_RECORD && record > 0x7FFFFFFFu)) return false;
    e.entry_offset = static_cast<std::int32_t>(at);
    e.record_offset = record == NO_RECORD ? -1 : static_cast<std::int32_t>(record);
    std::memcpy(e.entry, item + ITEM_ENTRY_AT, ENTRY_SIZE);
    std::memcpy(e.file, item + ITEM_FILE_AT, DOS_NAME_SIZE);
    e.delete_file = item[ITEM_FLAG_AT] != 0;
    std::memcpy(e.keep_as, item + ITEM_KEEP_AT, DOS_NAME_SIZE);
    // The last byte must be zero before the name is used as a string.
    if (e.file[DOS_NAME_SIZE - 1] != '\0' || !is_plain_dos_name(e.file) || is_directory_file_name(e.file)) return false;
    if (e.keep_as[DOS_NAME_SIZE - 1] != '\0' ||
        (e.keep_as[0] != '\0' && (!is_plain_dos_name(e.keep_as) || is_directory_file_name(e.keep_as)))) {
      return false;
    }
  }
  return true;
}

std::string upper_text(const char* name) {
  std::string text = name;
  for (char& c : text) c = upper_ascii(c);
  return text;
}

bool read_at(int fd, long at, std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, at, DOS_SEEK_SET) == at && dos_read(fd, bytes, count) == static_cast<int>(count);
}

bool write_at(int fd, long at, const std::uint8_t* bytes, unsigned count) {
  return dos_seek(fd, at, DOS_SEEK_SET) == at && dos_write(fd, bytes, count) == static_cast<int>(count);
}

}  // namespace

int write_purge_journal(const char* dir_text, const std::vector<PurgedEntry>& entries) {
  char path[DIR_PATH_SIZE];
  if (!path_in(dir_text, PURGE_JOURNAL_NAME, path) || entries.size() > MOST_ENTRIES) return -1;
  std::vector<std::uint8_t> bytes(ITEMS_AT + entries.size() * ITEM_BYTES + 4, 0);
  std::memcpy(bytes.data(), MAGIC, sizeof MAGIC);
  put_be32(bytes.data() + COUNT_AT, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* item = bytes.data() + ITEMS_AT + i * ITEM_BYTES;
    const PurgedEntry& e = entries[i];
    put_be32(item, static_cast<std::uint32_t>(e.entry_offset));
    std::memcpy(item + ITEM_ENTRY_AT, e.entry, ENTRY_SIZE);
    put_be32(item + ITEM_RECORD_AT, e.record_offset < 0 ? NO_RECORD : static_cast<std::uint32_t>(e.record_offset));
    // One byte less than the field is copied: the buffer starts zeroed, so the name always ends in
    // the zero read_journal demands.
    std::memcpy(item + ITEM_FILE_AT, e.file, DOS_NAME_SIZE - 1);
    item[ITEM_FLAG_AT] = e.delete_file ? 1 : 0;
    std::memcpy(item + ITEM_KEEP_AT, e.keep_as, DOS_NAME_SIZE - 1);
  }
  put_be32(bytes.data() + bytes.size() - 4, record_sum(SUM_SEED, bytes.data(), static_cast<int>(bytes.size() - 4)));
  UpperCaseLookups made_here;  // the journal's name is the program's own
  return write_record_file(path, bytes.data(), bytes.size(), DOS_CREATE_EXCLUSIVE) ? 0 : -1;
}

void remove_purge_journal(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  if (path_in(dir_text, PURGE_JOURNAL_NAME, path)) discard_file(path);
}

PurgeRecovery recover_purge(const char* dir_text) {
  char path[DIR_PATH_SIZE];
  char dir_path[DIR_PATH_SIZE];
  if (!path_in(dir_text, PURGE_JOURNAL_NAME, path) || dos_exists(path) != 0) return PurgeRecovery::none;
  std::vector<PurgedEntry> entries;
  if (!read_journal(path, entries)) {
    // Cut short while it was written: no entry had changed yet.
    discard_file(path);
    return PurgeRecovery::dropped;
  }
  if (!path_in(dir_text, DIR_FILE_NAME, dir_path)) return PurgeRecovery::kept;
  best_effort(dos_set_attr(dir_path, ATTR_READ_WRITE));
  int fd = dos_open(dir_path, DOS_READ_WRITE);
  if (fd < 0) {
    best_effort(dos_set_attr(dir_path, ATTR_READ_ONLY));
    return PurgeRecovery::kept;
  }
  // Every return once the file is open goes through here, so the handle is closed and the
  // directory file is read-only again.
  auto leave = [&](PurgeRecovery how) {
    best_effort(dos_close(fd));
    best_effort(dos_set_attr(dir_path, ATTR_READ_ONLY));
    return how;
  };
  // Each listed entry as it is now: still live as listed, purged, or another.
  std::vector<int> state(entries.size(), 0);  // 1 live, 2 purged, 0 another
  bool begun = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t now[ENTRY_SIZE];
    if (!read_at(fd, entries[i].entry_offset, now, ENTRY_SIZE)) return leave(PurgeRecovery::kept);
    // For listed entries found live, purged and replaced, the states are 1, 2, 0: the purge had
    // begun, the first is purged now, and the third keeps its slot, record and file.
    if (std::memcmp(now, entries[i].entry, ENTRY_SIZE) == 0) {
      state[i] = 1;
    } else if (entry_type(now) == TYPE_PURGED &&
               std::memcmp(now + ENTRY_FILE_TYPE + 2, entries[i].entry + ENTRY_FILE_TYPE + 2, ENTRY_SIZE - ENTRY_FILE_TYPE - 2) == 0 &&
               std::memcmp(now, entries[i].entry, ENTRY_FILE_TYPE) == 0) {
      state[i] = 2;
      begun = true;
    }
  }
  if (!begun) {
    discard_file(path);
    return leave(PurgeRecovery::dropped);
  }
  std::uint8_t purged_type[2];
  put_be16(purged_type, TYPE_PURGED);
  bool ok = true;
  for (std::size_t i = 0; ok && i < entries.size(); ++i) {
    // Only the two type bytes change; the rest must stay as listed, or a repeated recovery could
    // not recognise the entry as purged.
    if (state[i] == 1) ok = write_at(fd, entries[i].entry_offset + ENTRY_FILE_TYPE, purged_type, 2);
  }
  if (!ok || dos_commit(fd) != 0) return leave(PurgeRecovery::kept);
  // The entries are purged for certain: their records name nothing now.
  static const std::uint8_t cleared[NAME_RECORD_SIZE] = {};
  const long size = dos_seek(fd, 0, DOS_SEEK_END);
  for (std::size_t i = 0; ok && i < entries.size(); ++i) {
    const long at = entries[i].record_offset;
    // A record beyond the end of the file is skipped, so clearing never makes the file longer.
    if (state[i] != 0 && at >= 0 && at + NAME_RECORD_SIZE <= size) ok = write_at(fd, at, cleared, NAME_RECORD_SIZE);
  }
  // No file is touched until the cleared records are committed too.
  if (!ok || dos_commit(fd) != 0) return leave(PurgeRecovery::kept);
  // The files that live entries still name stay (read once: a purge may list
  // many entries).
  std::set<std::string> named;
  // Both names of an entry count as in use, in upper case so that the comparison ignores ASCII
  // case.
  const bool read = visit_entry_files(fd, [&](int, const char* derived, const char* stored) {
    named.insert(upper_text(derived));
    named.insert(upper_text(stored));
    return true;
  });
  if (!read) return leave(PurgeRecovery::kept);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PurgedEntry& e = entries[i];
    char file[DIR_PATH_SIZE];
    char kept[DIR_PATH_SIZE];
    if (state[i] == 0 || !path_in(dir_text, e.file, file) || named.count(upper_text(e.file)) != 0) continue;
    if (e.delete_file) {
      discard_file(file);
    } else if (e.keep_as[0] != '\0' && path_in(dir_text, e.keep_as, kept) && dos_exists(file) == 0 &&
               dos_exists(kept) != 0) {
      best_effort(dos_set_attr(file, ATTR_READ_WRITE));
      best_effort(dos_rename(file, kept));
    }
  }
  // Last, because until it goes the next run can take up the same list again.
  discard_file(path);
  return leave(PurgeRecovery::finished);
}

}  // namespace kvr
