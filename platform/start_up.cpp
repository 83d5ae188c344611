/*
 * Fills the shared program state in one pass: the equipment word picks the display attributes, the
 * error handler goes in before drive and directory are queried, and the work buffer comes last.
 */
#include "platform/start_up.h"

#include <cstring>

#include "core/state.h"
#include "platform/dos.h"

namespace kvr {

namespace {

void set_display_constants() {
  if (mono_display) {
    attr_key_number = 0x0F;
    attr_key_label = 0x70;
    attr_work = 0x0F;
    attr_message = 0x01;
    video_segment = 0xB000;
  } else {
    attr_key_number = 0x14;
    attr_key_label = 0x70;
    attr_work = 0x1F;
    attr_message = 0x4F;
    video_segment = 0xB800;
  }
}

void save_start_drive_dir() {
  start_drive = current_drive();
  char dir[65] = "";
  // When the query fails, start_dir becomes the root, a lone backslash.
  if (get_current_dir(start_drive, dir) != 0) dir[0] = '\0';
  start_dir[0] = '\\';
  std::strncpy(start_dir + 1, dir, START_DIR_SIZE - 2);
  start_dir[START_DIR_SIZE - 1] = '\0';
}

// 24576 bytes, stepping down by 1024 to 1024; the static text buffer when no
// block can be had.
void allocate_work_buffer() {
  // With an allocation limit of 5000 bytes, the first size granted is 4096.
  for (unsigned size = 0x6000; size >= 1024; size -= 1024) {
    if (std::uint8_t* block = alloc_block(size)) {
      work_buffer = block;
      work_buffer_size = static_cast<std::uint16_t>(size);
      return;
    }
  }
  work_buffer = reinterpret_cast<std::uint8_t*>(scratch_text);
  work_buffer_size = SCRATCH_TEXT_SIZE;
}

}  // namespace

void init_program() {
  std::uint16_t equipment = equipment_word();
  escape_hit = 0;
  // Two drives and monochrome give 0x71, whose bits 4-5 are 3, so 1; colour gives 0x61, hence 2
  // and 0.
  mono_display = ((equipment >> 4) & 3) == 3 ? 1 : 0;
  set_display_constants();
  cmd_mode = 0;
  install_error_handler();
  save_start_drive_dir();
  allocate_work_buffer();
}

}  // namespace kvr
