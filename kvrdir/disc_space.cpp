// Free-space test of the DOS drive that holds a path.
#include "console/screen.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvr {

// Gives 1 when bytes fit, 0 after the message when they do not, and -1 with no message when the
// drive or its free space cannot be had.
int check_disc_space(const char* path, std::int32_t bytes) {
  int drive = drive_of_path(path);
  if (drive < 0) return -1;
  std::int32_t free_bytes = free_disc_bytes(drive);
  // Done before free_bytes is tested, so the failure return too comes after start_drive is
  // selected again.
  select_disk(start_drive);
  if (free_bytes == -1) return -1;
  if (free_bytes < bytes) {
    show_message("There is not enough disc space left.\n");
    return 0;
  }
  return 1;
}

int check_files_space(const char* path, const std::int64_t* sizes, int count) {
  int drive = drive_of_path(path);
  if (drive < 0) return -1;
  std::int32_t unit = 1;
  std::int32_t free_bytes = free_disc_bytes(drive, &unit);
  select_disk(start_drive);
  if (free_bytes == -1) return -1;
  if (unit < 1) unit = 1;
  std::int64_t needed = 0;
  for (int i = 0; i < count; ++i) {
    // A negative size counts as 0; added as it is, it would lower the total and hide the need of
    // the other files.
    const std::int64_t size = sizes[i] < 0 ? 0 : sizes[i];
    // Rounds up to whole units: with a unit of 2048, sizes 1 and 2048 each take 2048, 2049 takes
    // 4096 and 0 takes nothing.
    needed += (size + unit - 1) / unit * unit;
  }
  if (free_bytes < needed) {
    show_message("There is not enough disc space left.\n");
    return 0;
  }
  return 1;
}

bool disc_space_known_for(const char* path, std::int64_t bytes) {
  int drive = drive_of_path(path);
  if (drive < 0) return false;
  std::int32_t free_bytes = free_disc_bytes(drive);
  select_disk(start_drive);
  return free_bytes >= 0 && bytes <= free_bytes;
}

}  // namespace kvr
