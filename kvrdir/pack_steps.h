// The pieces of Pack: writing the packed directory file, and the DOS names of
// the entries it keeps with the renames that give them those names.
#pragma once

#include <cstdint>

#include "kvrdir/directory_file.h"

namespace kvr {

// The directory file being packed (read-only) and the packed copy being written.
struct PackFiles {
  int old_fd;
  int new_fd;
};

// Copies the label (sector 0) of the old file to the new one and takes the
// directory geometry from it (name_table_sector included). 0, or -1 when the
// read, write or seek fails.
int copy_packed_label(const PackFiles& files);

// Writes the rest of the packed copy: the sectors before the directory
// unchanged, the live entries densely from index 0 with renumbered start
// sectors, END_ENTRY records after them, and the name table for the new indexes. 0, or -1 when a read, write or seek fails
// (nothing is reported; renames already made stay in the rename log).
int write_packed_directory(const PackFiles& files);

// Chooses the DOS name of a kept entry, renaming its file from the stored name
// back to the derived one, or to the collision name for its new index, where
// that name is free and no kept entry has it. Returns true with the name, or
// false when the entry's own file is missing (the entry is dropped).
bool choose_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]);

// The renames made by the running pack, so that a pack that fails can put every
// file name back. clear_pack_renames also forgets the names of kept entries:
// it starts a pack.
void clear_pack_renames();
int pack_rename_count();
// Puts every renamed file back under its former name; with packed_path, the
// packed copy left beside the directory file gets those names in its records.
void undo_pack_renames(const char* packed_path = nullptr);

}  // namespace kvr
