// MOUNT: the source (a drive or a KVR directory), the host directory to mount
// it on, and /F to serve in the foreground. The mount point is a host path,
// which may well begin with "/": only an argument made of switch letters
// alone (F, Q, W) counts as switches.
#include <cstring>

#include "core/ascii.h"
#include "core/state.h"
#include "mount/mount.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"

namespace kvr {

namespace {

// "/F", "-f", "/FQ": true, with foreground set when F is among the letters.
bool switch_letters(const char* text, bool* foreground) {
  if (!is_switch_argument(text) || text[1] == '\0') return false;
  bool f = false;
  for (const char* p = text + 1; *p != '\0'; ++p) {
    const char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    if (c == 'F') {
      f = true;
    } else if (c != 'Q' && c != 'W') {
      return false;
    }
  }
  if (f) *foreground = true;
  return true;
}

}  // namespace

// Only an argument of switch letters alone holds switches; any other is a
// place, whatever letters it holds.
std::string_view mount_switch_letters(int n) {
  const char* arg = argument(n);
  bool foreground = false;
  return arg != nullptr && switch_letters(arg, &foreground) ? std::string_view(arg + 1) : std::string_view();
}

void command_mount() {
  bool foreground = false;
  const char* plain[2] = {};
  int plain_count = 0;
  for (int n = 2; argument(n) != nullptr; ++n) {
    const char* arg = argument(n);
    if (switch_letters(arg, &foreground)) continue;
    if (plain_count == 2) fail_invalid("\"" + std::string(arg) + "\" is one argument more than MOUNT takes");
    plain[plain_count++] = arg;
  }
  if (plain_count < 2) fail_missing(plain_count == 0 ? "source" : "mountpoint");
  copy_argument(catalog_target, CATALOG_TARGET_SIZE, plain[0], 1);
  upcase(catalog_target);
  const bool bare_drive = std::strlen(catalog_target) == 2 && catalog_target[1] == ':';
  if (!bare_drive) complete_directory(catalog_target);
  const int result = mount_volume(catalog_target, plain[1], foreground);
  exit_with_cause(result, [&] {
    return bare_drive ? drive_cause(catalog_target[0] - 'A', false) : directory_cause(catalog_target);
  });
}

}  // namespace kvr
