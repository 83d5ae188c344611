// Command-line mode: one command with its arguments, then the program ends with
// exit code 0 or 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/ascii.h"

namespace kvr {

[[noreturn]] void run_command_line();
[[noreturn]] void exit_with(int code);
// Writes the message to standard error and ends with exit code 1.
[[noreturn]] void fail_with(const char* message);
// An argument error: the message, then why (a sentence naming the argument,
// without its full stop) and the usage line of the command being run; exit
// code 1.
[[noreturn]] void fail_argument(const char* message, const std::string& why);
// "Missing parameter!" for the argument the usage line calls name.
[[noreturn]] void fail_missing(const char* name);
// "Invalid parameter value!" with why.
[[noreturn]] void fail_invalid(const std::string& why);
// Ends with the exit code of a feature's result (0: success); after a failure
// the cause, when one is known, stands on a line of its own after the
// feature's message. The cause is looked for only after a failure.
[[noreturn]] void exit_with_cause(int result, const std::function<std::string()>& cause);
// The message, then the cause when one is known; exit code 1.
[[noreturn]] void fail_with_cause(const char* message, const std::string& cause);
// An argument that is not a switch of the command: why, for fail_invalid.
std::string not_a_switch(const char* text);

int has_switch(char letter);
void wait_for_start();
char last_char(const char* text);
int switch_number(const char* text);
std::uint32_t switch_hex(char* text);

// Argument n counted from the command word as 1; nullptr when absent.
char* argument(int n);
// An argument that begins with "/" or "-" and is no host path.
bool is_switch_argument(const char* text);
// A "/" or "-" between the letters of one switch argument ("/T/Q").
bool is_switch_separator(char c);
// Copies text into a buffer of size bytes with room for extra more characters;
// a text that does not fit ends the program with "Invalid parameter value!\n".
void copy_argument(char* buffer, int size, const char* text, int extra);
// Appends "\" unless the text ends with "\" or ":" (the buffer has room: see
// copy_argument).
void complete_directory(char* text);

}  // namespace kvr
