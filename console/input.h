// Line input and prompts: the one-line editor with its F8 escape, the drive and
// directory prompts, the drive classification and the number parser.
#pragma once

#include <cstdint>

namespace kvr {

inline constexpr int LINE_BUFFER_SIZE = 88;

extern char line_buffer[LINE_BUFFER_SIZE];

// Drive selection state.
extern int drive_letter;  // upper-case letter
extern int drive_number;  // 0 = A
extern int drive_type;    // drive_kind result

// What drive_kind finds a drive to be.
inline constexpr int DRIVE_NONE = 0;
inline constexpr int DRIVE_FLOPPY = 1;      // a built-in floppy drive
inline constexpr int DRIVE_OTHER = 2;       // a drive DOS serves that is not a hard disc
inline constexpr int DRIVE_HARD_DISC = 3;
extern int media_byte;    // media descriptor of the last DOS drive query

// Reads a line into buffer (size bytes, one kept for the terminator). Returns
// the length; 0 with an empty buffer for F8, 0 with "\r" for Enter on a blank line.
int read_line(const char* prompt, char* buffer, int size = LINE_BUFFER_SIZE);
// True when answers come from a person: standard input is a terminal, or
// the keys come from another source than standard input.
bool input_is_terminal();
// 0 with a usable directory text in buffer (ending in "\" or a bare drive, or
// "\r" for an allowed empty answer); -1 to give up.
int read_directory(const char* prompt, char* buffer, int allow_empty, int size);
// 0 with drive_letter, drive_number and drive_type set; -1 to give up.
int read_drive(const char* prompt);
int drive_kind(int drive);       // 0 none, 1 built-in floppy, 2 other, 3 hard disc
int bios_drive_kind(int drive);  // from the equipment word alone
// The same rule for a given equipment word.
int bios_drive_kind_for(std::uint16_t equipment, int drive);
int read_media_byte();           // status of the DOS query for drive_number
int parse_number(const char* text);

}  // namespace kvr
