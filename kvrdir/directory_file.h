// The directory file "KVRVTD.DIR" of a KVR directory: its geometry, the DOS
// names of its entries and the name table that records them, the destination
// directory that copies and check in append entries to, free space and the
// same-directory test.
#pragma once

#include <cstdint>

namespace kvr {

inline constexpr const char DIR_FILE_NAME[] = "KVRVTD.DIR";
// Files kept beside the directory file; never the file of an entry.
inline constexpr const char PACKED_FILE_NAME[] = "KVRVTD.NEW";  // the packed copy Pack builds
inline constexpr const char BACKUP_FILE_NAME[] = "KVRVTD.OLD";  // the directory file before the last pack
inline constexpr const char BACKUP_COPY_NAME[] = "KVRVTD.BAK";  // the backup being written
inline constexpr const char PACK_JOURNAL_NAME[] = "KVRVTD.JNL"; // the renames of a pack under way
// A file verify writes, or a new directory file, before it takes its name
inline constexpr const char REPAIR_FILE_NAME[] = "KVRVTD.TMP";
inline constexpr int NAME_RECORD_SIZE = 16;
inline constexpr int DOS_NAME_SIZE = 16;   // buffers for DOS names (12 characters and more)
inline constexpr int DIR_PATH_SIZE = 96;   // a directory text and "KVRVTD.DIR"
inline constexpr int ENTRY_PATH_SIZE = 100;

// Geometry of the volume or directory file whose label was loaded last.
extern int vol_fd;  // 0 for a disc label
extern std::uint16_t vol_dir_start;
extern std::uint16_t vol_dir_length;
extern std::uint16_t vol_name_table;

// Destination directory state (one destination directory is open at a time).
extern char dest_dir_path[DIR_PATH_SIZE];
extern int dest_dir_fd;
extern int dest_created;
extern std::uint16_t dir_sector;
extern std::uint16_t dir_sectors_left;
extern std::uint16_t name_table_sector;
extern int entry_index;  // also the index of the entry being listed by catalog and verify
extern std::int32_t next_start;
extern std::uint8_t sector_buffer[256];
extern int sector_clean;

// Path built by dos_file_size: catalog_target followed by the DOS name.
extern char entry_path[ENTRY_PATH_SIZE];

// The directory file or one of the files kept beside it.
bool is_directory_file_name(const char* name);

// Puts right what an interrupted operation left in the KVR directory dir_text
// (a directory text ending with "\" or ":"): a pack under way is finished or
// undone, and a file a killed repair was writing is removed. Every operation
// on a directory file runs it before it opens that file. It runs only under
// the directory's exclusive lock, which it takes when there is something to
// do (and keeps for the rest of the operation).
void recover_directory(const char* dir_text);
// The directory file path (dir_text followed by "KVRVTD.DIR") opened in the
// access mode after recover_directory(dir_text), under the directory's lock
// (shared for DOS_READ, unless there is something to recover): the handle, the
// negative DOS error of the open, or DIRECTORY_IN_USE when the lock could not
// be had (the message has been shown).
inline constexpr int DIRECTORY_IN_USE = -1000;
int open_directory_file(const char* dir_text, const char* path, int access);
// dir_text followed by name in out: false when it does not fit.
bool path_in_directory(const char* dir_text, const char* name, char out[DIR_PATH_SIZE]);
// The check sum of a record kept beside the directory file (a journal), from
// a seed of its own kind.
std::uint32_t record_sum(std::uint32_t seed, const std::uint8_t* bytes, int count);
// Whether a killed run left something in the directory for recover_directory.
bool recovery_pending(const char* dir_text);

// DOS-name character of a byte (by its low 7 bits).
char dos_name_char(unsigned char c);
// A plain DOS file name: at most 8 + 3 characters of the DOS-name character set
// with one optional dot; no drive, no "\" or "/", not "." or "..".
bool is_plain_dos_name(const char* name);

void make_dos_name(const std::uint8_t* entry, char out[13]);
// The name held by a name record when it is a plain DOS name ending within
// bytes 0-14 and not the name of the directory file or of the files Pack
// makes beside it; false for an empty, unterminated or unsafe record.
bool stored_dos_name(const std::uint8_t record[NAME_RECORD_SIZE], char out[DOS_NAME_SIZE]);
// Replaces the derived name by the record's stored name when that begins with
// the derived name's first ten characters (the matching rule of lookup_dos_name).
void apply_name_record(char* name, const std::uint8_t record[NAME_RECORD_SIZE]);
// name: a buffer of DOS_NAME_SIZE bytes holding the derived name. 0 also for a
// record wholly beyond the end of the file (no record); -1 when the seek
// fails or the record cannot be read whole.
int lookup_dos_name(char* name, int dir_fd, int index, int table_sector);
// record: a 16-byte name record buffer that already holds the derived name.
void make_unique_name(std::uint8_t record[NAME_RECORD_SIZE], int index);
// The same after clearing record and copying name into it.
void make_unique_name(std::uint8_t record[NAME_RECORD_SIZE], const char* name, int index);
int write_name_record(const std::uint8_t record[NAME_RECORD_SIZE], int dir_fd, int index, int table_sector);
// The count records from index on, in one transfer each way. Reading gives
// how many whole records were read (fewer at the end of the file), or -1 when
// the seek or the read fails; writing gives 0 or -1.
int read_name_records(std::uint8_t* records, int count, int dir_fd, int index, int table_sector);
int write_name_records(const std::uint8_t* records, int count, int dir_fd, int index, int table_sector);
// clear: 16 zero bytes; else name zero-padded with marker 0.
int store_plain_name_record(int dir_fd, const char* name, int index, int clear);
// A record filled by make_unique_name, written unchanged (marker 1).
int store_unique_name_record(int dir_fd, const std::uint8_t record[NAME_RECORD_SIZE], int index);
// Size in bytes of an entry's DOS file; -1 when it cannot be opened (or its
// name record read), DOS_FILE_TOO_LARGE when it is larger than DOS_FILE_SIZE_MAX.
inline constexpr long DOS_FILE_SIZE_MAX = 0x7FFFFFFF;
inline constexpr std::int32_t DOS_FILE_TOO_LARGE = -2;
std::int32_t dos_file_size(const std::uint8_t* entry, const char* name, int index);
// With fd != 0 the label of an open directory file, which must be sound:
// GEOMETRY_DAMAGED when it is not (the geometry is loaded all the same, for a
// listing that only reads), -1 when it cannot be read. With fd 0 a disc label.
int load_volume_geometry(int fd, const std::uint8_t* label);
// A directory file's label is sound when its directory starts after the label,
// has at least one sector, and the directory and the whole name table lie in
// 16-bit sector numbers and inside the file. 0, GEOMETRY_DAMAGED, or -1 when
// the file's size cannot be had.
inline constexpr int GEOMETRY_DAMAGED = -2;
inline constexpr char DAMAGED_LABEL_TEXT[] = "The label of %s is damaged. Nothing is changed.\n";
int check_dir_geometry(int fd, std::uint16_t start, std::uint16_t length);
// A file swapped in whose directory could not be made durable
// (DOS_REPLACED_NOT_DURABLE): it stays, and the operation fails with this.
inline constexpr char NOT_DURABLE_TEXT[] = "%s is in place, but the change could not be made durable.\n";
// Bytes a directory file of this geometry holds up to the end of its name table.
long dir_file_bytes(std::uint16_t start, std::uint16_t length);
int check_disc_space(const char* path, std::int32_t bytes);
// The same for new files of the sizes given, each taking whole units of the
// drive's space (clusters, and the host's blocks).
int check_files_space(const char* path, const std::int64_t* sizes, int count);
// Whether bytes fit in the free space of the drive that holds path, with no
// message: false also when the free space cannot be had.
bool disc_space_known_for(const char* path, std::int64_t bytes);
int same_directory(char* text_a, char* text_b);
int open_dest_directory();
// A new directory file at path for the directory dir_text, holding an empty
// volume sized by the free space, whole and durable before it takes its name:
// its handle, open to read and write; NEW_DIRECTORY_FILE_NO_ROOM when the drive
// has not the room; -1 when it could not be made (nothing is left). Nothing
// is shown.
inline constexpr int NEW_DIRECTORY_FILE_NO_ROOM = -3;
int create_directory_file(const char* dir_text, const char* path);
int find_append_point();
// Position (from 1) of the first live entry named name (10 characters) as the
// last find_append_point saw the directory file open as fd, if that is still
// the one open under the same locks with no entry added since: 0 when there
// is none, -1 when an entry cannot be read, -2 when that walk tells nothing
// of it (the caller walks the directory).
int find_noted_name(const char* name, int fd);
int add_entry(const std::uint8_t* entry);
int flush_dir_sector();

}  // namespace kvr
