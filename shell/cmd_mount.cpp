// MOUNT: the source (a drive or a KVR directory), the host directory to mount
// it on, /F to serve in the foreground and /E to make it editable. The mount
// point is a host path, which may well begin with "/": only an argument made
// of switch letters alone (E, F, Q, W) counts as switches.
#include <cstring>

#include "core/ascii.h"
#include "core/state.h"
#include "mount/mount.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"

namespace kvr {

namespace {

struct MountSwitches {
  bool foreground = false;
  bool editable = false;
};

// "/F", "-f", "/FQ", "/E": true, with the switches of the letters set.
bool switch_letters(const char* text, MountSwitches* switches) {
  if (!is_switch_argument(text) || text[1] == '\0') return false;
  MountSwitches got;
  for (const char* p = text + 1; *p != '\0'; ++p) {
    const char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    if (c == 'F') {
      got.foreground = true;
    } else if (c == 'E') {
      got.editable = true;
    } else if (c != 'Q' && c != 'W') {
      return false;
    }
  }
  switches->foreground = switches->foreground || got.foreground;
  switches->editable = switches->editable || got.editable;
  return true;
}

}  // namespace

// Only an argument of switch letters alone holds switches; any other is a
// place, whatever letters it holds.
std::string_view mount_switch_letters(int n) {
  const char* arg = argument(n);
  MountSwitches switches;
  return arg != nullptr && switch_letters(arg, &switches) ? std::string_view(arg + 1) : std::string_view();
}

void command_mount() {
  MountSwitches switches;
  const char* plain[2] = {};
  int plain_count = 0;
  for (int n = 2; argument(n) != nullptr; ++n) {
    const char* arg = argument(n);
    if (switch_letters(arg, &switches)) continue;
    if (plain_count == 2) fail_invalid("\"" + std::string(arg) + "\" is one argument more than MOUNT takes");
    plain[plain_count++] = arg;
  }
  if (plain_count < 2) fail_missing(plain_count == 0 ? "source" : "mountpoint");
  copy_argument(catalog_target, CATALOG_TARGET_SIZE, plain[0], 1);
  upcase(catalog_target);
  const bool bare_drive = std::strlen(catalog_target) == 2 && catalog_target[1] == ':';
  if (!bare_drive) complete_directory(catalog_target);
  const int result = mount_volume(catalog_target, plain[1], switches.foreground, switches.editable);
  exit_with_cause(result, [&] {
    return bare_drive ? drive_cause(catalog_target[0] - 'A', false) : directory_cause(catalog_target);
  });
}

}  // namespace kvr
