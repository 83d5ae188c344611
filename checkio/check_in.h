// Check in (F5 and the CHECKIN command): one DOS file taken into a KVR
// subsystem as a KVR file of a chosen type, with its entry in the directory
// file. The dialogue's questions are kept apart so that each can be driven on
// its own.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "kvrdir/directory_file.h"

namespace kvr {

inline constexpr int DEST_PATH_SIZE = DEST_DIR_SIZE + DOS_NAME_SIZE;
inline constexpr std::uint32_t DEFAULT_SYSTM_ADDRESS = 0xFFFBCEE2;

// The KVR name of the file being checked in: 10 characters, blank padded,
// and a NUL.
extern char kvr_name[KVR_NAME_LENGTH + 1];
// The destination directory followed by the DOS name of the new KVR file.
extern char dest_path[DEST_PATH_SIZE];
// The open source file (0 when none is open).
extern int source_fd;

int check_in();

// 0 with the source open in source_fd and src_dir set, -1 to give up.
int ask_source_file();
// The listing of src_dir in the form of DIR /W /P, paused per screen. 0, or
// a negative DOS error when the directory cannot be listed.
int list_source_directory();
// Type code, or 0 when check in is to end; the BDAT and SYSTM rows ask for
// their figures.
int ask_file_type(int* record_size, std::uint32_t* load_address, std::uint32_t* exec_address);
// 0 with the value set or kept, -1 for F8.
int ask_hex_address(const char* prompt, std::uint32_t* value);
// Value of the first 8 characters as hex digits; 0 when one of them is none.
std::uint32_t parse_hex8(const char* text);
// Fills kvr_name from a DOS file name (suffix 1 adds "_A", and so on).
void default_kvr_name(const char* name, int suffix, int type);
// 1 a new name was set, 0 the default kept, -1 give up.
int ask_kvr_name();
// 0 when the first length characters (trailing blanks aside) form a KVR name.
int valid_kvr_name(const char* text, int length);
// 1 replace, 0 not.
int ask_replace(const char* name);

}  // namespace kvr
