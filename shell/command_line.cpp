#include "shell/command_line.h"

#include <cstring>

#include "console/keys.h"
#include "console/pc_console.h"
#include "console/screen.h"
#include "platform/host.h"
#include "shell/commands.h"
#include "core/state.h"
#include "platform/dos.h"

namespace kvr {

namespace {

struct Command {
  const char* name;
  const char* short_form;  // nullptr when the command has none
  void (*run)();
};

// In the order the words are compared.
const Command COMMANDS[] = {
    {"CHECKIN", "CI", command_checkin},
    {"CHECKOUT", "CO", command_checkout},
    {"PACK", nullptr, command_pack},
    {"VTDCAT", nullptr, command_vtdcat},
    {"VERIFY", nullptr, command_verify},
    {"VTD2DOS", "V2D", command_vtd2dos},
    {"DOS2VTD", "D2V", command_dos2vtd},
    {"DOS2DOS", "D2D", command_dos2dos},
    {"INITIALIZE", "INIT", command_initialize},
};

}  // namespace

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

void upcase(char* text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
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

void read_keys_until_enter() {
  for (;;) {
    int key = get_key();
    if (key == 0) {
      get_key();
      continue;
    }
    if (key == KEY_ENTER) return;
  }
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
    for (const Command& command : COMMANDS) {
      if (std::strcmp(word, command.name) == 0 ||
          (command.short_form != nullptr && std::strcmp(word, command.short_form) == 0)) {
        command.run();
        exit_with(1);  // every command ends the program itself
      }
    }
  }
  fail_with("Unknown command!\n");
}

}  // namespace kvr
