// CONVERT source destination [/F:format]: the disc of the source (a drive,
// or an image file named directly) written as a new image file.
#include <cstring>
#include <string>
#include <string_view>

#include "core/state.h"
#include "platform/host.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "volume/disc_convert.h"

namespace kvr {

namespace {

// /F:word (or /F=word): the format's word, a value.
bool names_format(const char* arg) {
  return (arg[1] == 'F' || arg[1] == 'f') && (arg[2] == ':' || arg[2] == '=');
}

}  // namespace

std::string_view convert_switch_letters(int n) {
  const char* arg = argument(n);
  if (arg == nullptr || names_format(arg)) return {};
  return arg + 1;
}

void command_convert() {
  const char* plain[2] = {};
  int plain_count = 0;
  std::string format;
  for (int n = 2; argument(n) != nullptr; ++n) {
    const char* arg = argument(n);
    if (!is_switch_argument(arg)) {
      if (plain_count == 2) fail_with("Invalid parameter value!\n");
      plain[plain_count++] = arg;
      continue;
    }
    // /F:word names the format; otherwise only Q and W.
    if (names_format(arg)) {
      format = arg + 3;
      if (format.empty()) fail_with("Invalid parameter value!\n");
      continue;
    }
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      if (std::strchr("QqWw", *p) == nullptr) fail_with("Invalid parameter value!\n");
    }
    if (arg[1] == '\0') fail_with("Invalid parameter value!\n");
  }
  if (plain_count < 2) fail_with("Missing parameter!\n");
  const char* source = plain[0];
  char letter = source[0] >= 'a' && source[0] <= 'z' ? static_cast<char>(source[0] - 'a' + 'A') : source[0];
  if (std::strlen(source) != 2 || source[1] != ':' || letter < 'A' || letter > 'Z') {
    fail_with("The source of CONVERT is a drive (A:) or a disc image file.\n");
  }
  wait_for_start();
  // The new file: a host path as typed, or a DOS path of a drive.
  std::string destination = plain[1];
  if (destination.size() >= 2 && destination[1] == ':') {
    destination = host_path_of(plain[1]);
    if (destination.empty()) {
      const std::string message = std::string("Cannot access ") + plain[1] + ".\n";
      fail_with(message.c_str());
    }
  }
  exit_with(convert_disc(letter - 'A', destination, format));
}

}  // namespace kvr
