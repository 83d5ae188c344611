// Names of the entries Pack keeps. A file that carries a generated name goes
// back to its derived name where that is free, else to the generated name of
// its new index; a file that can be renamed neither way keeps the name it has.
// Every rename is logged so that a pack that fails can undo it.
#include <cstdio>
#include <cstring>

#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "shell/state.h"

namespace kvr {

namespace {

// As many renames as entry indexes can get distinct generated names; a file
// beyond that keeps its stored name.
constexpr int RENAME_LOG_SIZE = 4096;

struct RenameRecord {
  char from[DOS_NAME_SIZE];
  char to[DOS_NAME_SIZE];
};

RenameRecord rename_log[RENAME_LOG_SIZE];
int rename_count = 0;

bool dir_path(const char* name, char out[ENTRY_PATH_SIZE]) {
  int length = std::snprintf(out, ENTRY_PATH_SIZE, "%s%s", src_dir, name);
  return length >= 0 && length < ENTRY_PATH_SIZE;
}

// 0, or the negative DOS error of the rename.
int logged_rename(const char* from, const char* to) {
  if (rename_count == RENAME_LOG_SIZE) return -DOSERR_TOO_MANY_FILES;
  char from_path[ENTRY_PATH_SIZE];
  char to_path[ENTRY_PATH_SIZE];
  if (!dir_path(from, from_path) || !dir_path(to, to_path)) return -DOSERR_PATH_NOT_FOUND;
  int result = dos_rename(from_path, to_path);
  if (result < 0) return result;
  RenameRecord& record = rename_log[rename_count++];
  std::strcpy(record.from, from);
  std::strcpy(record.to, to);
  return 0;
}

bool file_exists(const char* name) {
  char path[ENTRY_PATH_SIZE];
  return dir_path(name, path) && dos_exists(path) == 0;
}

}  // namespace

void clear_pack_renames() { rename_count = 0; }

int pack_rename_count() { return rename_count; }

void undo_pack_renames() {
  char from_path[ENTRY_PATH_SIZE];
  char to_path[ENTRY_PATH_SIZE];
  while (rename_count > 0) {
    const RenameRecord& record = rename_log[--rename_count];
    if (dir_path(record.to, from_path) && dir_path(record.from, to_path)) dos_rename(from_path, to_path);
  }
}

bool choose_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]) {
  if (std::strcmp(stored, derived) == 0) {
    std::strcpy(name, derived);
    return true;
  }
  int result = logged_rename(stored, derived);
  if (result == 0) {
    std::strcpy(name, derived);
    return true;
  }
  if (result == -DOSERR_ACCESS_DENIED) {  // a file with the derived name exists
    std::uint8_t candidate[NAME_RECORD_SIZE];
    make_unique_name(candidate, derived, new_index);
    const char* candidate_name = reinterpret_cast<const char*>(candidate);
    if (std::strcmp(stored, candidate_name) == 0 || logged_rename(stored, candidate_name) == 0) {
      std::strcpy(name, candidate_name);
      return true;
    }
  }
  // Neither name could be had: an entry whose file is there keeps its stored
  // name (still a valid name for it); only a missing file drops the entry.
  if (!file_exists(stored)) return false;
  std::strcpy(name, stored);
  return true;
}

}  // namespace kvr
