// Shared state of the program: display constants, modes, the start drive and
// directory, the work buffer and the request variables that the dialogues and
// the command line fill for the features.
#pragma once

#include <cstdint>

namespace kvr {

inline constexpr const char VERSION_TEXT[] = "3.00. 12-13-1989";

inline constexpr int SCRATCH_TEXT_SIZE = 4096;
inline constexpr int START_DIR_SIZE = 79;
inline constexpr int SOURCE_PATH_SIZE = 120;
inline constexpr int DEST_DIR_SIZE = 80;
inline constexpr int SRC_DIR_SIZE = 82;
inline constexpr int CATALOG_TARGET_SIZE = 80;
inline constexpr int KVR_NAME_LENGTH = 10;

// Modes and display.
extern int cmd_mode;       // 1 while a command-line command runs
extern int quiet_mode;     // 1: progress lines are not printed
extern int mono_display;   // 1 on a monochrome display
extern int attr_work;
extern int attr_message;
extern int attr_key_number;
extern int attr_key_label;
extern unsigned video_segment;
extern int escape_hit;     // a paged listing was left with ESC
extern int submenu_key;    // scan code chosen in a function's own sub-menu
extern int verify_mode;    // 0 catalog (F3), 1 verify (F4)

// Start-up drive and directory, put back after every function.
extern int start_drive;                 // 0 = A
extern char start_dir[START_DIR_SIZE];  // "\" followed by the directory

// Transfer buffer for disc and file copies, and the static text buffer that is
// its last resort.
extern std::uint8_t* work_buffer;
extern std::uint16_t work_buffer_size;
extern char scratch_text[SCRATCH_TEXT_SIZE];

// The entry routine's arguments, kept for the command line.
extern int saved_argc;
extern char** saved_argv;

// Request variables.
extern char source_path[SOURCE_PATH_SIZE];
extern char dest_dir[DEST_DIR_SIZE];       // ends with "\" or is a bare drive; "\r" = source's directory
extern char src_dir[SRC_DIR_SIZE];         // ends with "\" or ":"
extern char catalog_target[CATALOG_TARGET_SIZE];
extern int preset_type;                    // 0 = not given
extern int preset_record_size;
extern std::uint32_t preset_load_address;
extern std::uint32_t preset_exec_address;
extern int preset_replace;
extern char preset_kvr_name[KVR_NAME_LENGTH + 1];  // first byte 0 = not given
extern int preset_convert;
extern int preset_purge;
extern int medium_kind;                    // 1, 2 or 3
extern int interleave;                     // -1 = not given

// Puts every shared variable back to its value before start-up (tests run many
// start-ups in one process).
void reset_shared_state();

}  // namespace kvr
