// Names of the entries Pack keeps. A file that carries a generated name goes
// back to its derived name where that is free, else to the generated name of
// its new index; a file that can be renamed neither way keeps the name it has.
// No file is renamed here: each rename is planned against the names the
// directory will hold once the renames planned before it are made, and goes
// into the journal; the renames are made only when the packed copy is
// complete. No two kept entries come to name one file: a name already given
// to a kept entry is not renamed to, and a file a planned rename moves is
// never taken for another entry whose own file is missing.
#include <cstdio>
#include <cstring>

#include "kvrdir/name_set.h"
#include "kvrdir/pack_journal.h"
#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvr {

namespace {

NameSet kept_names;  // the names of the entries kept so far
NameSet renamed_to;  // new names of the planned renames
NameSet moved_away;  // old names of the planned renames

bool name_taken(const char* name) { return kept_names.contains(name); }

bool dir_path(const char* name, char out[ENTRY_PATH_SIZE]) {
  int length = std::snprintf(out, ENTRY_PATH_SIZE, "%s%s", src_dir, name);
  return length > 0 && length < ENTRY_PATH_SIZE;
}

// target: a name a file is to be renamed to (the rename finds a directory
// removed since by itself).
bool on_disc(const char* name, bool target) {
  char path[ENTRY_PATH_SIZE];
  return dir_path(name, path) && (target ? dos_exists_before_making(path) : dos_exists(path)) == 0;
}

// An entry of that name once the planned renames are made.
bool will_exist(const char* name, bool target = false) {
  if (renamed_to.contains(name)) return true;
  return !moved_away.contains(name) && on_disc(name, target);
}

// A file (not a directory, nor anything else a rename would refuse) of that
// name once the planned renames are made.
bool will_be_file(const char* name) {
  if (renamed_to.contains(name)) return true;
  if (moved_away.contains(name)) return false;
  char path[ENTRY_PATH_SIZE];
  DosFileInfo info;
  return dir_path(name, path) && dos_file_info(path, &info) == 0;
}

// Plans the rename of stored to target: 1 planned, -1 when the journal
// cannot take it.
int plan_rename(const char* stored, const char* target, int new_index) {
  if (journal_add(stored, target, new_index) != 0) return -1;
  moved_away.insert(stored);
  renamed_to.insert(target);
  return 1;
}

bool free_for_rename(const char* name) { return !name_taken(name) && !will_exist(name, true); }

int pick_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]) {
  std::uint8_t candidate[NAME_RECORD_SIZE];
  make_unique_name(candidate, derived, new_index);
  const char* candidate_name = reinterpret_cast<const char*>(candidate);
  if (renamed_to.contains(stored)) {
    // The file under this entry's name is another entry's, moved there by a
    // planned rename (renames never replace): this entry's own file is missing.
    if (std::strcmp(stored, derived) != 0) return 0;
    // An entry under its derived name stays, under a name of its own that no
    // file has.
    if (!free_for_rename(candidate_name)) return 0;
    std::strcpy(name, candidate_name);
    return 1;
  }
  if (std::strcmp(stored, derived) == 0) {
    std::strcpy(name, derived);
    return 1;
  }
  const bool stored_file = will_be_file(stored);
  const bool derived_free = free_for_rename(derived);
  const char* target = nullptr;
  if (derived_free && stored_file) {
    target = derived;
  } else if (!derived_free || will_exist(stored)) {
    // A rename to the derived name would be refused (the name is taken, or
    // the stored name is not a file): the collision name of the new index.
    if (std::strcmp(stored, candidate_name) == 0) {
      std::strcpy(name, candidate_name);
      return 1;
    }
    if (stored_file && free_for_rename(candidate_name)) target = candidate_name;
  }
  if (target != nullptr) {
    int planned = plan_rename(stored, target, new_index);
    if (planned == 1) std::strcpy(name, target);
    return planned;
  }
  // Neither name can be had: an entry whose file is there keeps its stored
  // name (still a valid name for it); only a missing file drops the entry.
  if (!will_exist(stored)) return 0;
  std::strcpy(name, stored);
  return 1;
}

}  // namespace

void reserve_pack_renames(long entries) {
  // A directory file that claims more entries than any real one holds gets
  // no more room up front; the set grows as names come.
  constexpr long MOST_RESERVED = 1L << 17;
  kept_names.reserve(static_cast<std::size_t>(entries < 0 ? 0 : entries > MOST_RESERVED ? MOST_RESERVED : entries));
}

void clear_pack_renames() {
  kept_names.clear();
  renamed_to.clear();
  moved_away.clear();
}

int choose_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]) {
  int result = pick_packed_name(derived, stored, new_index, name);
  if (result == 1) kept_names.insert(name);
  return result;
}

}  // namespace kvr
