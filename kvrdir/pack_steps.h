// The pieces of Pack: writing the packed directory file, and the DOS names of
// the entries it keeps with the renames that give them those names.
#pragma once

#include <cstddef>

#include <cstdint>

#include "kvrdir/directory_file.h"
#include "kvrdir/pack_journal.h"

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
// sectors, END_ENTRY records after them, and the name table for the new
// indexes. The renames the copy relies on go into the journal; none is made.
// 0, or -1 when a read, write or seek fails (nothing is reported).
int write_packed_directory(const PackFiles& files);

// Entries placed in the packed copy by the last write_packed_directory.
int packed_entry_count();

// Reads the packed copy back: true when it holds the label, exactly the
// entries placed, each with its name record, and nothing else; its size and
// checksum go to sum.
bool check_packed_copy(const char* path, FileSum& sum);

// Chooses the DOS name of a kept entry: its derived name, with the rename of
// its file from the stored name planned in the journal, or the collision name
// for its new index, where that name is free and no kept entry has it.
// 1 with the name, 0 when the entry's own file is missing (the entry is
// dropped), -1 when the journal cannot be written.
int choose_packed_name(const char* derived, const char* stored, int new_index, char name[DOS_NAME_SIZE]);

// Room for the names of a directory of that many entry slots.
void reserve_pack_renames(long entries);
// Forgets the names of a pack: it starts a pack.
void clear_pack_renames();

// The files of a pack in one KVR directory.
struct PackPaths {
  char dir_text[DIR_PATH_SIZE]; // the directory, ending with "\" or ":"
  char dir[DIR_PATH_SIZE];      // KVRVTD.DIR
  char packed[DIR_PATH_SIZE];   // KVRVTD.NEW
  char backup[DIR_PATH_SIZE];   // KVRVTD.OLD
  char copy[DIR_PATH_SIZE];     // KVRVTD.BAK
  char journal[DIR_PATH_SIZE];  // KVRVTD.JNL
};
bool make_pack_paths(const char* dir_text, PackPaths& paths);

// Makes a file writable and deletes it (a file the program made for itself).
void discard_file(const char* path);
// Writes one of the directory's records (how: DOS_CREATE_EXCLUSIVE, or
// DOS_CREATE_TRUNCATE over the record before), durable under its name when
// this returns true; without durable it is kept for the next
// dos_commit_closed instead. false after what was written was removed.
bool write_record_file(const char* path, const std::uint8_t* bytes, std::size_t count, int how, bool durable = true);

enum PackFinish { PACK_FINISHED = 0, PACK_BACKUP_FAILED = -1, PACK_SWAP_FAILED = -2, PACK_NOT_DURABLE = -3 };
// Once every rename is made: the checked copy of the directory file before
// the pack (made again when it is not there whole) takes the place of the
// backup, the packed copy takes the place of the directory file in one step,
// read-only, and the journal goes. PACK_NOT_DURABLE: the packed copy is in
// place but a swap could not be made durable; nothing is to be undone, and
// the journal stays for the next run (a crash that brought the old directory
// file back leaves a pack it finishes).
int finish_pack(const PackPaths& paths, const Journal& journal);
// Puts every renamed file back and removes the backup copy and the journal.
// The packed copy is deleted; with keep_packed it stays, its records naming
// the files as they are again.
void undo_pack(const PackPaths& paths, const Journal& journal, bool keep_packed);

}  // namespace kvr
