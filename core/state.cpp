/*
 * Defines the program's global variables with their start-up values and can set them all back in
 * one call. The variables are plain globals without locking, read and written directly by whoever
 * includes the header. Each default is written twice, once in the definition and once in the
 * reset, so a changed or added variable needs both places kept alike.
 */
#include "core/state.h"

#include <cstring>

namespace kvr {

int cmd_mode = 0;
int quiet_mode = 0;
int mono_display = 0;
int attr_work = 0x1F;
int attr_message = 0x4F;
int attr_key_number = 0x14;
int attr_key_label = 0x70;
unsigned video_segment = 0xB800;
int escape_hit = 0;
int submenu_key = 0;
int verify_mode = 0;

int start_drive = 2;
char start_dir[START_DIR_SIZE] = "\\";

std::uint8_t* work_buffer = nullptr;
std::uint16_t work_buffer_size = 0;
char scratch_text[SCRATCH_TEXT_SIZE];

int saved_argc = 0;
char** saved_argv = nullptr;

char source_path[SOURCE_PATH_SIZE];
char dest_dir[DEST_DIR_SIZE];
char src_dir[SRC_DIR_SIZE];
char catalog_target[CATALOG_TARGET_SIZE];
int preset_type = 0;
int preset_record_size = 0;
std::uint32_t preset_load_address = 0;
std::uint32_t preset_exec_address = 0;
int preset_replace = 0;
char preset_kvr_name[KVR_NAME_LENGTH + 1];
int preset_convert = 0;
int preset_purge = 0;
int medium_kind = 1;
int interleave = -1;

// Buffers are cleared over their full size, so no tail of an earlier request survives. For
// work_buffer and saved_argv only the pointer is dropped; nothing is freed here.
void reset_shared_state() {
  cmd_mode = 0;
  quiet_mode = 0;
  mono_display = 0;
  attr_work = 0x1F;
  attr_message = 0x4F;
  attr_key_number = 0x14;
  attr_key_label = 0x70;
  video_segment = 0xB800;
  escape_hit = 0;
  submenu_key = 0;
  verify_mode = 0;
  start_drive = 2;
  std::strcpy(start_dir, "\\");
  work_buffer = nullptr;
  work_buffer_size = 0;
  std::memset(scratch_text, 0, sizeof scratch_text);
  saved_argc = 0;
  saved_argv = nullptr;
  std::memset(source_path, 0, sizeof source_path);
  std::memset(dest_dir, 0, sizeof dest_dir);
  std::memset(src_dir, 0, sizeof src_dir);
  std::memset(catalog_target, 0, sizeof catalog_target);
  preset_type = 0;
  preset_record_size = 0;
  preset_load_address = 0;
  preset_exec_address = 0;
  preset_replace = 0;
  std::memset(preset_kvr_name, 0, sizeof preset_kvr_name);
  preset_convert = 0;
  preset_purge = 0;
  medium_kind = 1;
  interleave = -1;
}

}  // namespace kvr
