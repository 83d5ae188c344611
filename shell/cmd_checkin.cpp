// CHECKIN file [destination] switches: the file, the destination directory
// (the file's own when none is given) and the type and options of the check
// in, read from the switches.
#include <cstring>
#include <string_view>

#include "checkio/checkio.h"
#include "core/state.h"
#include "platform/dos.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/checkin_switches.h"
#include "volume/records.h"

namespace kvr {

namespace {



// The destination must be an existing directory.
void take_destination(const char* text) {
  copy_argument(dest_dir, DEST_DIR_SIZE, text, 1);
  char test[DEST_DIR_SIZE + 2];
  std::strcpy(test, text);
  std::strcat(test, last_char(text) == '\\' ? "." : "\\.");
  if (dos_exists(test) != 0) fail_with_cause("Invalid destination directory!\n", directory_cause(text, true));
  complete_directory(dest_dir);
}

// The name after /N in the case it was given, cut to 10 and blank padded.
void take_name(const char* given) {
  std::size_t length = std::strlen(given);
  if (length <= 2) return;
  std::memset(preset_kvr_name, ' ', KVR_NAME_LENGTH);
  std::size_t n = length - 2 < static_cast<std::size_t>(KVR_NAME_LENGTH) ? length - 2 : KVR_NAME_LENGTH;
  std::memcpy(preset_kvr_name, given + 2, n);
  preset_kvr_name[KVR_NAME_LENGTH] = '\0';
}

// The argument the load address of /S stands in.
int next_address_argument = 0;

std::uint32_t take_address(int n) {
  char* text = argument(n);
  if (text == nullptr) fail_missing(n == next_address_argument ? "load" : "exec");
  const std::string given = text;
  std::uint32_t value = switch_hex(text);
  if (value == 0) fail_invalid("\"" + given + "\" is no hexadecimal address");
  return value;
}

// The type a switch word names, with the figures that follow it: the last
// argument taken.
int take_type(const char* word, int next) {
  const FileType* type = file_type_of_switch(word);
  if (type == nullptr) fail_invalid(not_a_switch(argument(next)));
  preset_type = type->code;
  if (type->figures == CheckinFigures::record_size) {
    preset_record_size = 256;
    if (argument(next + 1) != nullptr) {
      preset_record_size = switch_number(argument(++next));
      if (preset_record_size == 0) fail_invalid("\"" + std::string(argument(next)) + "\" is no record size");
    }
  } else if (type->figures == CheckinFigures::addresses) {
    next_address_argument = next + 1;
    preset_load_address = take_address(next + 1);
    preset_exec_address = take_address(next + 2);
    next += 2;
  }
  return next;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters of argument n among the check-in switches from argument first
// on, as read_checkin_switches reads them: of /N only the N (the rest is the
// name), none of the arguments a type takes as its figures (the record size
// of /D, the addresses of /S), none of the file and the place before them.
std::string_view switch_letters_from(int first, int n) {
  if (n < first) return {};
  for (int i = first; i <= n; ++i) {
    const char* arg = argument(i);
    if (arg == nullptr || std::strlen(arg) < 2 || !is_switch_argument(arg)) break;  // refused when read
    const char letter = upper(arg[1]);
    if (i == n) return std::string_view(arg + 1, letter == 'N' ? 1 : std::strlen(arg + 1));
    if (letter == 'N' || letter == 'Q' || letter == 'R') continue;
    char word[SOURCE_PATH_SIZE];
    std::size_t length = 0;
    for (const char* p = arg + 1; *p != '\0' && length + 1 < sizeof word; ++p) word[length++] = upper(*p);
    word[length] = '\0';
    const FileType* type = file_type_of_switch(word);
    if (type == nullptr) break;
    if (type->figures == CheckinFigures::record_size) {
      if (argument(i + 1) != nullptr) ++i;
    } else if (type->figures == CheckinFigures::addresses) {
      i += 2;
    }
    if (i >= n) return {};  // n is one of the figures
  }
  const char* arg = argument(n);
  return arg != nullptr && arg[0] != '\0' ? std::string_view(arg + 1) : std::string_view();
}

}  // namespace

std::string_view checkin_switch_letters(int n) {
  return switch_letters_from(is_switch_argument(argument(3)) ? 3 : 4, n);
}

std::string_view put_switch_letters(int n) { return switch_letters_from(4, n); }

void read_checkin_switches(int next) {
  preset_type = 0;
  preset_record_size = 0;
  preset_load_address = 0;
  preset_exec_address = 0;
  preset_replace = 0;
  preset_kvr_name[0] = '\0';

  for (; argument(next) != nullptr; ++next) {
    char* arg = argument(next);
    if (!is_switch_argument(arg)) fail_invalid("\"" + std::string(arg) + "\" is one argument too many");
    if (std::strlen(arg) < 2) fail_invalid(not_a_switch(arg));
    char given[SOURCE_PATH_SIZE];
    copy_argument(given, sizeof given, arg, 0);
    upcase(arg);
    if (arg[1] == 'N') {
      take_name(given);
      continue;
    }
    // Switches written together ("/T/R") are taken one by one.
    char pieces[SOURCE_PATH_SIZE];
    std::strcpy(pieces, arg + 1);
    for (char* piece = pieces; piece != nullptr && *piece != '\0';) {
      char* end = piece + std::strcspn(piece, "/-");
      char* rest = *end != '\0' && end[1] != '\0' ? end + 1 : nullptr;
      if (rest != nullptr) *end = '\0';
      switch (piece[0]) {
        case 'Q':
          break;  // quiet mode is set already
        case 'R':
          preset_replace = 1;
          break;
        default:
          next = take_type(piece, next);
      }
      piece = rest;
    }
  }
}

void command_checkin() {
  if (argument(3) == nullptr) fail_missing(argument(2) == nullptr ? "file" : "/type");
  copy_argument(source_path, SOURCE_PATH_SIZE, argument(2), 0);
  int next = 3;
  if (is_switch_argument(argument(3))) {
    std::strcpy(dest_dir, "\r");
  } else {
    take_destination(argument(3));
    if (argument(4) == nullptr) fail_invalid("The type switch is missing after the directory");
    next = 4;
  }

  read_checkin_switches(next);
  if (preset_type == 0) fail_with("File type was not specified!\n");
  wait_for_start();
  exit_with(check_in() == 0 ? 0 : 1);
}

}  // namespace kvr
