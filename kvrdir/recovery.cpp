// The end of a pack, shared by Pack and by the recovery that every operation on
// a directory runs first: a pack cut short at any moment (a kill, a crash, a
// lost terminal) is finished when its packed copy is whole, and undone
// otherwise, so that the directory file always names the files as they are.
#include <cstdio>

#include "kvrdir/checkin_journal.h"
#include "kvrdir/copy_intent.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/pack_journal.h"
#include "kvrdir/pack_steps.h"
#include "kvrdir/purge_journal.h"
#include "console/screen.h"
#include "platform/dos.h"

namespace kvr {

namespace {

bool same_sum(const FileSum& a, const FileSum& b) { return a.size == b.size && a.crc == b.crc; }

bool path_in(const char* dir_text, const char* name, char out[DIR_PATH_SIZE]) { return path_in_directory(dir_text, name, out); }

}  // namespace

bool path_in_directory(const char* dir_text, const char* name, char out[DIR_PATH_SIZE]) {
  int length = std::snprintf(out, DIR_PATH_SIZE, "%s%s", dir_text, name);
  return length > 0 && length < DIR_PATH_SIZE;
}

std::uint32_t record_sum(std::uint32_t seed, const std::uint8_t* bytes, int count) {
  std::uint32_t sum = seed;
  for (int i = 0; i < count; ++i) sum = (sum << 5 | sum >> 27) ^ bytes[i];
  return sum;
}

bool make_pack_paths(const char* dir_text, PackPaths& paths) {
  return path_in(dir_text, "", paths.dir_text) && path_in(dir_text, DIR_FILE_NAME, paths.dir) && path_in(dir_text, PACKED_FILE_NAME, paths.packed) &&
         path_in(dir_text, BACKUP_FILE_NAME, paths.backup) && path_in(dir_text, BACKUP_COPY_NAME, paths.copy) &&
         path_in(dir_text, PACK_JOURNAL_NAME, paths.journal);
}

void discard_file(const char* path) {
  if (dos_exists(path) != 0) return;
  best_effort(dos_set_attr(path, ATTR_READ_WRITE));
  best_effort(dos_delete(path));
}

bool write_record_file(const char* path, const std::uint8_t* bytes, std::size_t count, int how, bool durable) {
  int fd = dos_create(path, how, ATTR_READ_WRITE);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < count;) {
    const std::size_t part = count - done < 0x10000 ? count - done : 0x10000;
    ok = dos_write(fd, bytes + done, static_cast<unsigned>(part)) == static_cast<int>(part);
    done += part;
  }
  // Durable under its name: the directory entry of the record is written out too.
  if (dos_close_for_commit(fd) != 0) {
    best_effort(dos_close(fd));
    ok = false;
  }
  // A failed record still lets go of what was kept for the commit.
  if (durable && dos_commit_closed(nullptr) != 0) ok = false;
  if (!ok) discard_file(path);
  return ok;
}

int finish_pack(const PackPaths& paths, const Journal& journal) {
  // The backup is replaced only by a copy read back and found to be the
  // directory file the journal was written for.
  FileSum copy;
  if (!sum_file(paths.copy, copy) || !same_sum(copy, journal.before)) {
    if (!copy_file_checked(paths.dir, paths.copy, copy) || !same_sum(copy, journal.before)) {
      discard_file(paths.copy);
      return PACK_BACKUP_FAILED;
    }
  }
  pack_step();
  const int placed = dos_exists(paths.backup) == 0 ? dos_replace(paths.copy, paths.backup) : dos_rename(paths.copy, paths.backup);
  if (placed < 0) return PACK_BACKUP_FAILED;
  pack_step();
  best_effort(dos_set_attr(paths.packed, ATTR_READ_ONLY));
  const int swapped = dos_replace(paths.packed, paths.dir);
  if (swapped < 0) return PACK_SWAP_FAILED;
  pack_step();
  best_effort(dos_set_attr(paths.dir, ATTR_READ_ONLY));
  if (placed == DOS_REPLACED_NOT_DURABLE || swapped == DOS_REPLACED_NOT_DURABLE) return PACK_NOT_DURABLE;
  discard_file(paths.journal);
  return PACK_FINISHED;
}

void undo_pack(const PackPaths& paths, const Journal& journal, bool keep_packed) {
  int packed_fd = 0;
  if (keep_packed && journal.count > 0) {
    best_effort(dos_set_attr(paths.packed, ATTR_READ_WRITE));
    packed_fd = dos_open(paths.packed, DOS_READ_WRITE);
    if (packed_fd < 0) packed_fd = 0;
  }
  journal_rename_back(paths.journal, journal, paths.dir_text, packed_fd);
  if (packed_fd != 0) {
    best_effort(dos_commit(packed_fd));
    best_effort(dos_close(packed_fd));
  }
  if (keep_packed) {
    best_effort(dos_set_attr(paths.packed, ATTR_READ_ONLY));
  } else {
    discard_file(paths.packed);
  }
  discard_file(paths.copy);
  discard_file(paths.journal);
  best_effort(dos_set_attr(paths.dir, ATTR_READ_ONLY));
}

bool recovery_pending(const char* dir_text) {
  static const char* const LEFT_BY_A_KILLED_RUN[] = {PACK_JOURNAL_NAME, REPAIR_FILE_NAME, CHECKIN_JOURNAL_NAME,
                                                     COPY_INTENT_NAME, PURGE_JOURNAL_NAME};
  // Every run looks for these, and only this program makes them, under
  // these names: a folder of many files is not read for them.
  UpperCaseLookups made_here;
  for (const char* name : LEFT_BY_A_KILLED_RUN) {
    char path[DIR_PATH_SIZE];
    if (path_in(dir_text, name, path) && dos_exists(path) == 0) return true;
  }
  return false;
}

void recover_directory(const char* dir_text) {
  // Only a run that holds the directory alone may finish what another left:
  // a pack still going looks the same as one cut short.
  if (!recovery_pending(dir_text) || !lock_directory(dir_text, LockMode::exclusive)) return;
  char repair[DIR_PATH_SIZE];
  if (path_in(dir_text, REPAIR_FILE_NAME, repair)) discard_file(repair);
  recover_checkin(dir_text);
  recover_copy(dir_text);
  best_effort(recover_purge(dir_text));

  PackPaths paths;
  if (!make_pack_paths(dir_text, paths) || dos_exists(paths.journal) != 0) return;
  Journal journal;
  if (journal_read(paths.journal, journal) != 0) {
    // A journal without its trailer: the pack was cut short before its first
    // rename; what it had written goes.
    discard_file(paths.packed);
    discard_file(paths.copy);
    discard_file(paths.journal);
    return;
  }
  FileSum dir;
  if (!sum_file(paths.dir, dir)) return;
  if (same_sum(dir, journal.after)) {
    // The packed copy is in place; only the journal was left.
    discard_file(paths.copy);
    discard_file(paths.journal);
    best_effort(dos_set_attr(paths.dir, ATTR_READ_ONLY));
    return;
  }
  if (!same_sum(dir, journal.before)) {
    // A journal written for another directory file is not followed at all;
    // it goes, with the backup copy it may have left.
    discard_file(paths.copy);
    discard_file(paths.journal);
    return;
  }
  FileSum packed;
  if (sum_file(paths.packed, packed) && same_sum(packed, journal.after) &&
      journal_rename_forward(paths.journal, journal, dir_text, true) == 0) {
    const int finished = finish_pack(paths, journal);
    if (finished == PACK_FINISHED || finished == PACK_NOT_DURABLE) {
      show_message_with(finished == PACK_FINISHED ? "The interrupted pack of %s was finished.\n" : NOT_DURABLE_TEXT, paths.dir);
      return;
    }
  }
  undo_pack(paths, journal, false);
  show_message_with("The interrupted pack of %s was undone.\n", paths.dir);
}

int open_directory_file(const char* dir_text, const char* path, int access) {
  const LockMode mode = access == DOS_READ && !recovery_pending(dir_text) ? LockMode::shared : LockMode::exclusive;
  if (!lock_directory(dir_text, mode)) return DIRECTORY_IN_USE;
  recover_directory(dir_text);
  return dos_open(path, access);
}

}  // namespace kvr
