// Names of the entries Pack keeps. A file that carries a generated name goes
// back to its derived name where that is free, else to the generated name of
// its new index; a file that can be renamed neither way keeps the name it has.
// Every rename is logged so that a pack that fails can undo it. No two kept
// entries come to name one file: a name already given to a kept entry is not
// renamed to, and a file renamed by this pack is never taken for another
// entry whose own file is missing.
#include <cstdio>
#include <cstring>

#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvr {

namespace {

// As many renames as entry indexes can get distinct generated names; a file
// beyond that keeps its stored name.
constexpr int RENAME_LOG_SIZE = 4096;

struct RenameRecord {
  char from[DOS_NAME_SIZE];
  char to[DOS_NAME_SIZE];
  int index;  // the entry's index in the packed copy
};

RenameRecord rename_log[RENAME_LOG_SIZE];
int rename_count = 0;

// A set of names, looked up by hash.
constexpr int NAME_SET_CAPACITY = 4096;
constexpr unsigned NAME_SET_SLOTS = 8192;  // a power of two, twice the capacity

struct NameSet {
  char names[NAME_SET_CAPACITY][DOS_NAME_SIZE];
  int slots[NAME_SET_SLOTS];  // 1 + the index into names; 0 for a free slot
  int count;
  bool overflow;  // a name could not be added
};

NameSet kept_names;    // the names of the entries kept so far
NameSet renamed_to;    // the names files were renamed to by this pack

unsigned name_hash(const char* name) {
  unsigned hash = 2166136261u;
  for (; *name != '\0'; ++name) {
    hash ^= static_cast<unsigned char>(*name);
    hash *= 16777619u;
  }
  return hash;
}

void set_clear(NameSet& set) {
  std::memset(set.slots, 0, sizeof set.slots);
  set.count = 0;
  set.overflow = false;
}

// The slot that holds name, or the free slot where it would go.
unsigned set_slot(const NameSet& set, const char* name) {
  unsigned slot = name_hash(name) & (NAME_SET_SLOTS - 1);
  while (set.slots[slot] != 0 && std::strcmp(set.names[set.slots[slot] - 1], name) != 0) {
    slot = (slot + 1) & (NAME_SET_SLOTS - 1);
  }
  return slot;
}

bool set_contains(const NameSet& set, const char* name) { return set.slots[set_slot(set, name)] != 0; }

void set_add(NameSet& set, const char* name) {
  unsigned slot = set_slot(set, name);
  if (set.slots[slot] != 0) return;
  if (set.count == NAME_SET_CAPACITY) {
    set.overflow = true;
    return;
  }
  std::strcpy(set.names[set.count], name);
  set.slots[slot] = ++set.count;
}

// A name given to a kept entry, or possibly so once the set is full.
bool name_taken(const char* name) { return kept_names.overflow || set_contains(kept_names, name); }

bool dir_path(const char* name, char out[ENTRY_PATH_SIZE]) {
  int length = std::snprintf(out, ENTRY_PATH_SIZE, "%s%s", src_dir, name);
  return length >= 0 && length < ENTRY_PATH_SIZE;
}

// 0, or the negative DOS error of the rename.
int logged_rename(const char* from, const char* to, int new_index) {
  if (rename_count == RENAME_LOG_SIZE) return -DOSERR_TOO_MANY_FILES;
  char from_path[ENTRY_PATH_SIZE];
  char to_path[ENTRY_PATH_SIZE];
  if (!dir_path(from, from_path) || !dir_path(to, to_path)) return -DOSERR_PATH_NOT_FOUND;
  int result = dos_rename(from_path, to_path);
  if (result < 0) return result;
  RenameRecord& record = rename_log[rename_count++];
  std::strcpy(record.from, from);
  std::strcpy(record.to, to);
  record.index = new_index;
  set_add(renamed_to, to);
  return 0;
}

bool file_exists(const char* name) {
  char path[ENTRY_PATH_SIZE];
  return dir_path(name, path) && dos_exists(path) == 0;
}

}  // namespace

void clear_pack_renames() {
  rename_count = 0;
  set_clear(kept_names);
  set_clear(renamed_to);
}

int pack_rename_count() { return rename_count; }

void undo_pack_renames(const char* packed_path) {
  // A packed copy that stays behind is told the names the files have again,
  // so that it still agrees with them if it is put in place by hand.
  int packed_fd = 0;
  if (packed_path != nullptr && rename_count > 0) {
    packed_fd = dos_open(packed_path, DOS_READ_WRITE);
    if (packed_fd < 0) packed_fd = 0;
  }
  char from_path[ENTRY_PATH_SIZE];
  char to_path[ENTRY_PATH_SIZE];
  while (rename_count > 0) {
    const RenameRecord& record = rename_log[--rename_count];
    if (!dir_path(record.to, from_path) || !dir_path(record.from, to_path)) continue;
    if (dos_rename(from_path, to_path) != 0 || packed_fd == 0) continue;
    // The former name was a generated one: it differs from the derived name.
    std::uint8_t name_record[NAME_RECORD_SIZE] = {};
    std::memcpy(name_record, record.from, std::strlen(record.from));
    name_record[NAME_RECORD_SIZE - 1] = 1;
    store_unique_name_record(packed_fd, name_record, record.index);
  }
  if (packed_fd != 0) dos_close(packed_fd);
}

namespace {

bool pick_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]) {
  std::uint8_t candidate[NAME_RECORD_SIZE];
  make_unique_name(candidate, derived, new_index);
  const char* candidate_name = reinterpret_cast<const char*>(candidate);
  if (set_contains(renamed_to, stored)) {
    // The file under this entry's name is another entry's, renamed by this
    // pack (renames never replace): this entry's own file was missing.
    if (std::strcmp(stored, derived) != 0) return false;
    // An entry under its derived name stays, under a name of its own that no
    // file has.
    if (name_taken(candidate_name) || file_exists(candidate_name)) return false;
    std::strcpy(name, candidate_name);
    return true;
  }
  if (std::strcmp(stored, derived) == 0) {
    std::strcpy(name, derived);
    return true;
  }
  int result = name_taken(derived) ? -DOSERR_ACCESS_DENIED : logged_rename(stored, derived, new_index);
  if (result == 0) {
    std::strcpy(name, derived);
    return true;
  }
  if (result == -DOSERR_ACCESS_DENIED) {  // a file with the derived name exists, or a kept entry has it
    if (std::strcmp(stored, candidate_name) == 0 ||
        (!name_taken(candidate_name) && logged_rename(stored, candidate_name, new_index) == 0)) {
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

}  // namespace

bool choose_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]) {
  if (!pick_packed_name(derived, stored, new_index, name)) return false;
  set_add(kept_names, name);
  return true;
}

}  // namespace kvr
