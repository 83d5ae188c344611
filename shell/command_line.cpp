#include "shell/command_line.h"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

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
  // A failure after a path went astray says why it did.
  std::string note = take_path_note();
  if (code != 0 && !note.empty()) {
    note = "kvrutil: " + note + ".\n";
    output_streams().write_err(note.c_str(), note.size());
  }
  restore_drive_dir();
  end_program(code);
}

void fail_with(const char* message) {
  output_streams().write_err(message, std::strlen(message));
  exit_with(1);
}

namespace {

// The command run_command_line is running.
const CommandEntry* running = nullptr;

void write_err(const std::string& text) { output_streams().write_err(text.c_str(), text.size()); }

}  // namespace

void fail_argument(const char* message, const std::string& why) {
  std::string text = message;
  if (!why.empty()) text += why + ".\n";
  if (running != nullptr) text += usage_line(*running);
  write_err(text);
  exit_with(1);
}

void fail_missing(const char* name) {
  fail_argument("Missing parameter!\n", std::string("The argument ") + name + " is missing");
}

void fail_invalid(const std::string& why) { fail_argument("Invalid parameter value!\n", why); }

std::string not_a_switch(const char* text) {
  std::string why = std::string("\"") + text + "\" is not a switch of " + (running != nullptr ? running->name : "the command");
  // Switches written together may have been meant as a host path.
  if (text[0] == '/' && std::strchr(text + 1, '/') != nullptr) why += ", and no host file or directory has that name";
  return why;
}

void fail_with_cause(const char* message, const std::string& cause) {
  write_err(message);
  if (!cause.empty()) write_err(cause + "\n");
  exit_with(1);
}

void exit_with_cause(int result, const std::function<std::string()>& cause) {
  if (result != 0) {
    const std::string text = cause();
    if (!text.empty()) write_err(text + "\n");
  }
  exit_with(result == 0 ? 0 : 1);
}

char* argument(int n) {
  if (n < 1 || n >= saved_argc || saved_argv == nullptr) return nullptr;
  return saved_argv[n];
}

namespace {

// Switches written together, as DOS users do: "/T/Q", "/A-R". Every "/" or
// "-" is followed by a letter, and letters are all there is besides; and the
// first part names nothing on the host, so that "/srv/new" stays a path.
bool only_switch_letters(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const bool separator = *p == '/' || *p == '-';
    const char c = upper_ascii(separator ? p[1] : *p);
    if (c < 'A' || c > 'Z') return false;
    if (separator) ++p;
  }
  const std::string first(text, std::strcspn(text + 1, "/") + 1);
  return !host_path_exists(first);
}

}  // namespace

bool is_host_path(const char* text) {
  return text != nullptr && text[0] == '/' && text[1] != '\0' &&
         (host_path_exists(text) || (std::strchr(text + 1, '/') != nullptr && !only_switch_letters(text)));
}

bool is_switch_separator(char c) { return c == '/' || c == '-'; }

bool is_switch_argument(const char* text) {
  return text != nullptr && (text[0] == '-' || (text[0] == '/' && !is_host_path(text)));
}

char last_char(const char* text) {
  std::size_t n = std::strlen(text);
  return n == 0 ? '\0' : text[n - 1];
}

namespace {

// The command the command word names: it says which letters of its
// arguments are switches.
const CommandEntry* named_command() {
  const char* word = argument(1);
  if (word == nullptr) return nullptr;
  char upper[16];
  std::size_t n = 0;
  for (; word[n] != '\0'; ++n) {
    if (n + 1 == sizeof upper) return nullptr;
    upper[n] = word[n] >= 'a' && word[n] <= 'z' ? static_cast<char>(word[n] - 'a' + 'A') : word[n];
  }
  upper[n] = '\0';
  return find_command(upper);
}

}  // namespace

int has_switch(char letter) {
  const CommandEntry* command = named_command();
  for (int i = 1; i < saved_argc; ++i) {
    const char* arg = saved_argv[i];
    if (!is_switch_argument(arg)) continue;
    const std::string_view letters =
        command != nullptr && command->letters_of != nullptr ? command->letters_of(i) : std::string_view(arg + 1);
    const std::size_t length = letters.size() < SCRATCH_TEXT_SIZE - 1 ? letters.size() : SCRATCH_TEXT_SIZE - 1;
    if (length > 0) std::memcpy(scratch_text, letters.data(), length);
    scratch_text[length] = '\0';
    upcase(scratch_text);
    if (std::strchr(scratch_text, letter) != nullptr) return 1;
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
    fail_invalid("An argument of " + std::to_string(length) + " characters is too long here (at most " +
                 std::to_string(size - extra - 1) + ")");
  }
  std::memcpy(buffer, text, length + 1);
}

void complete_directory(char* text) {
  char last = last_char(text);
  if (last != '\\' && last != ':') std::strcat(text, "\\");
}

namespace {

// The first letter from D: on that no drive uses, for the advice to map one.
char free_letter() {
  for (int drive = 3; drive < DRIVE_COUNT; ++drive) {
    if (drive_mapping(drive).kind == DriveKind::absent) return static_cast<char>('A' + drive);
  }
  return 'D';
}

// A host path outside every drive: how to reach it through a drive letter.
[[noreturn]] void refuse_outside_drives(const char* path) {
  std::string place = path;
  while (place.size() > 1 && place.back() == '/') place.pop_back();
  std::string name;
  if (!host_directory_exists(place)) {
    std::size_t slash = place.find_last_of('/');
    name = place.substr(slash + 1);
    place = slash == 0 ? "/" : place.substr(0, slash);
  }
  const char letter = free_letter();
  std::string message = std::string(path) + " is outside every drive: set KVRUTIL_" + letter + "=" + place +
                        " and name it " + letter + ":\\" + name + " instead.\n";
  output_streams().write_err(message.c_str(), message.size());
  exit_with(1);
}

// The DOS texts that stand for host paths among the arguments.
std::deque<std::string> translated_arguments;

// The host path of the existing image file an argument names (a host path,
// or a DOS path of a file): empty for anything else, a directory or a drive
// letter above all.
std::string image_file_named(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length == 0 || (length == 2 && text[1] == ':')) return "";
  std::string file = host_regular_file(text);
  if (file.empty()) {
    file = host_regular_file(host_path_of(text));
    take_path_note();  // a probe only: the command says what its own paths met
  }
  return file;
}

// The drive that holds an image file: the one it is in already, else the
// first free floppy drive, else the first free letter from D: on. Empty when
// every letter is taken.
std::string drive_holding(const std::string& image) {
  const std::string dos = dos_path_of_host(image);
  if (dos.size() == 2 && dos[1] == ':') return dos;
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    if (drive == 2 || drive_mapping(drive).kind != DriveKind::absent) continue;
    map_drive(drive, DriveKind::image, image);
    return std::string(1, static_cast<char>('A' + drive)) + ":";
  }
  return "";
}

// Every host path among the arguments becomes the DOS path of the same place
// before anything reads them, so that no command acts on another directory
// than the one named. The command's host place (its plain argument of that
// number) stays as typed.
void translate_host_paths(int host_place_argument, unsigned disc_arguments) {
  translated_arguments.clear();
  int plain = 0;
  for (int i = 2; i < saved_argc; ++i) {
    const bool is_plain = !is_switch_argument(saved_argv[i]);
    if (is_plain && ++plain == host_place_argument) continue;
    // An image file named where a disc goes: the drive that holds it.
    if (is_plain && plain <= 32 && (disc_arguments >> (plain - 1) & 1) != 0) {
      const std::string image = image_file_named(saved_argv[i]);
      if (!image.empty()) {
        const std::string drive = drive_holding(image);
        if (drive.empty()) fail_with("Every drive letter is in use: set KVRUTIL_A to the image file instead.\n");
        translated_arguments.push_back(drive);
        saved_argv[i] = translated_arguments.back().data();
        continue;
      }
    }
    if (!is_host_path(saved_argv[i])) continue;
    std::string dos = dos_path_of_host(saved_argv[i]);
    if (dos.empty()) refuse_outside_drives(saved_argv[i]);
    // A host path names exactly one place: a DOS path that could stand for
    // another one as well is no way to it.
    std::string twins = case_twins_on(dos.c_str());
    if (!twins.empty()) {
      twins += ".\n";
      output_streams().write_err(twins.c_str(), twins.size());
      exit_with(1);
    }
    translated_arguments.push_back(dos);
    saved_argv[i] = translated_arguments.back().data();
  }
}

// Switch arguments of a command that takes only the letters given (and Q, W).
void refuse_other_switch_letters(const char* letters) {
  for (int i = 2; i < saved_argc; ++i) {
    const char* arg = saved_argv[i];
    if (!is_switch_argument(arg)) continue;
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
      if (is_switch_separator(c) && p[1] != '\0' && !is_switch_separator(p[1])) continue;
      if (c != 'Q' && c != 'W' && std::strchr(letters, c) == nullptr) fail_invalid(not_a_switch(arg));
    }
    if (arg[1] == '\0') fail_invalid(not_a_switch(arg));
  }
}

}  // namespace

void run_command_line() {
  char* word = argument(1);
  if (word != nullptr) {
    upcase(word);
    if (const CommandEntry* command = find_command(word)) {
      running = command;
      take_path_note();  // what start-up met is no concern of the command
      translate_host_paths(command->host_place_argument, command->disc_arguments);
      quiet_mode = has_switch('Q');
      if (command->switch_letters != nullptr) refuse_other_switch_letters(command->switch_letters);
      command->run();
      exit_with(1);  // every command ends the program itself
    }
  }
  fail_with("Unknown command!\nkvrutil --help lists the commands.\n");
}

}  // namespace kvr
