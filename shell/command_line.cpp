#include "shell/command_line.h"

#include <cstring>

#include "console/keys.h"
#include "console/pc_console.h"
#include "console/screen.h"
#include "platform/host.h"
#include "core/ascii.h"
#include "shell/menu_functions.h"
#include "core/state.h"
#include "platform/dos.h"

namespace kvr {

void exit_with(int code) {
  restore_drive_dir();
  end_program(code);
}

void fail_with(const char* message) {
  output_streams().write_err(message, std::strlen(message));
  exit_with(1);
}

char* argument(int n) {
  if (n < 1 || n >= saved_argc || saved_argv == nullptr) return nullptr;
  return saved_argv[n];
}

bool is_switch_argument(const char* text) { return text != nullptr && (text[0] == '/' || text[0] == '-'); }

char last_char(const char* text) {
  std::size_t n = std::strlen(text);
  return n == 0 ? '\0' : text[n - 1];
}

int has_switch(char letter) {
  for (int i = 1; i < saved_argc; ++i) {
    const char* arg = saved_argv[i];
    if (!is_switch_argument(arg)) continue;
    std::strncpy(scratch_text, arg, SCRATCH_TEXT_SIZE - 1);
    scratch_text[SCRATCH_TEXT_SIZE - 1] = '\0';
    upcase(scratch_text);
    if (std::strchr(scratch_text + 1, letter) != nullptr) return 1;
  }
  return 0;
}

void wait_for_start() {
  if (!has_switch('W')) return;
  flush_keys();
  con_write("Please make sure all disc(s) are in drive.  Hit [Enter] to start.\n");
  read_keys_until_enter();
}

int switch_number(const char* text) {
  if (*text == '/' || *text == '-') ++text;
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = (value * 10 + static_cast<unsigned>(*text - '0')) & 0xFFFF;
  return static_cast<int>(value);
}

std::uint32_t switch_hex(char* text) {
  upcase(text);
  if (*text == '/' || *text == '-') ++text;
  std::uint32_t value = 0;
  for (;; ++text) {
    unsigned digit;
    if (*text >= '0' && *text <= '9') {
      digit = static_cast<unsigned>(*text - '0');
    } else if (*text >= 'A' && *text <= 'F') {
      digit = static_cast<unsigned>(*text - 'A' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

void copy_argument(char* buffer, int size, const char* text, int extra) {
  std::size_t length = std::strlen(text);
  if (length + static_cast<std::size_t>(extra) + 1 > static_cast<std::size_t>(size)) {
    fail_with("Invalid parameter value!\n");
  }
  std::memcpy(buffer, text, length + 1);
}

void complete_directory(char* text) {
  char last = last_char(text);
  if (last != '\\' && last != ':') std::strcat(text, "\\");
}

void run_command_line() {
  quiet_mode = has_switch('Q');
  char* word = argument(1);
  if (word != nullptr) {
    upcase(word);
    if (const CommandEntry* command = find_command(word)) {
      command->run();
      exit_with(1);  // every command ends the program itself
    }
  }
  fail_with("Unknown command!\n");
}

}  // namespace kvr
