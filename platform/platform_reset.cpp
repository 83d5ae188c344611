/*
 * Returns the platform's settings to their defaults in one call.
 */
#include "platform/host.h"
#include "platform/host_lock.h"

namespace kvr {

void reset_platform() {
  reset_drives();
  // Frees the block behind work_buffer too, so init_program must run again before its next use.
  free_all_blocks();
  clear_file_faults();
  reset_file_call_counts();
  set_allocation_limit(-1);
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    set_free_space(drive, -1);
    set_media_byte(drive, -1);
  }
  set_clock(nullptr);
  set_program_ender(nullptr);
  set_diskette_drives(2);
  set_monochrome_display(false);
  set_lock_wait_ms(-1);
}

}  // namespace kvr
