// Command-line mode: one command with its arguments, then the program ends with
// exit code 0 or 1.
#pragma once

#include <cstdint>

#include "core/ascii.h"

namespace kvr {

[[noreturn]] void run_command_line();
[[noreturn]] void exit_with(int code);
// Writes the message to standard error and ends with exit code 1.
[[noreturn]] void fail_with(const char* message);

int has_switch(char letter);
void wait_for_start();
char last_char(const char* text);
int switch_number(const char* text);
std::uint32_t switch_hex(char* text);

// Argument n counted from the command word as 1; nullptr when absent.
char* argument(int n);
// An argument that begins with "/" or "-".
bool is_switch_argument(const char* text);
// Copies text into a buffer of size bytes with room for extra more characters;
// a text that does not fit ends the program with "Invalid parameter value!\n".
void copy_argument(char* buffer, int size, const char* text, int extra);
// Appends "\" unless the text ends with "\" or ":" (the buffer has room: see
// copy_argument).
void complete_directory(char* text);

}  // namespace kvr
