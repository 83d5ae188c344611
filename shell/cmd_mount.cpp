// MOUNT: the source (a drive or a KVR directory), the host directory to mount
// it on, and /F to serve in the foreground.
#include <cstring>

#include "core/ascii.h"
#include "core/state.h"
#include "mount/mount.h"
#include "shell/command_line.h"
#include "shell/commands.h"

namespace kvr {

void command_mount() {
  const char* given = argument(2);
  const char* mount_point = argument(3);
  if (given == nullptr || is_switch_argument(given) || mount_point == nullptr || is_switch_argument(mount_point)) {
    fail_with("Missing parameter!\n");
  }
  copy_argument(catalog_target, CATALOG_TARGET_SIZE, given, 1);
  upcase(catalog_target);
  const bool bare_drive = std::strlen(catalog_target) == 2 && catalog_target[1] == ':';
  if (!bare_drive) complete_directory(catalog_target);
  exit_with(mount_volume(catalog_target, mount_point, has_switch('F') != 0));
}

}  // namespace kvr
