// Pack: rewrites a directory file without its purged entries. The packed copy
// is built as "KVRVTD.NEW"; only when it is complete does the old file become
// the backup "KVRVTD.OLD" and the copy take its place. A pack that fails puts
// back every file it renamed, so the directory file in place and the names of
// the files always agree.
#include "kvrdir/pack.h"

#include <cstdio>

#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "kvrdir/pack_steps.h"
#include "console/screen.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvr {

namespace {

// Free space asked for before the packed copy is created.
constexpr std::int32_t PACK_SPACE_BYTES = 4992;

char old_path[DIR_PATH_SIZE];
char new_path[DIR_PATH_SIZE];
char backup_path[DIR_PATH_SIZE];
char prompt[128];

bool build_path(char out[DIR_PATH_SIZE], const char* name) {
  int length = std::snprintf(out, DIR_PATH_SIZE, "%s%s", src_dir, name);
  return length >= 0 && length < DIR_PATH_SIZE;
}

void show_rename_failed(const char* unpacked, const char* packed) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "RENAME failed.\r\nUnpacked: %s\r\nPacked copy: %s\n", unpacked, packed);
  show_message(scratch_text);
}

// 0 when the directory file exists; in command-line mode the user gets one
// chance to make the disc accessible.
int wait_for_directory_file() {
  bool retried = false;
  for (;;) {
    if (dos_exists(old_path) == 0) return 0;
    show_message_with("Cannot access %s.\n", old_path);
    if (!cmd_mode || retried) return -1;
    con_write("Please make sure the disc is accessible. Hit any key to continue.\n");
    while (get_key() == 0) {
    }
    retried = true;
  }
}

void discard_new_file(PackFiles& files) {
  if (files.old_fd > 0) dos_close(files.old_fd);
  if (files.new_fd > 0) dos_close(files.new_fd);
  dos_set_attr(new_path, ATTR_READ_WRITE);
  dos_delete(new_path);
}

// A transfer of the packed copy failed: no new file, no renamed file.
int fail_transfer(PackFiles& files) {
  discard_new_file(files);
  undo_pack_renames();
  show_message("Read/Write error: no new file is created.\n");
  return -1;
}

// The old file becomes the backup and the packed copy takes its name. On a
// failure the old file is back in place where that can be done.
int put_packed_file_in_place() {
  dos_set_attr(old_path, ATTR_READ_WRITE);
  if (dos_rename(old_path, backup_path) != 0) {
    // A backup left by an earlier pack is replaced.
    dos_set_attr(backup_path, ATTR_READ_WRITE);
    dos_delete(backup_path);
    if (dos_rename(old_path, backup_path) != 0) {
      dos_set_attr(old_path, ATTR_READ_ONLY);
      undo_pack_renames(new_path);
      show_rename_failed(old_path, new_path);
      return -1;
    }
  }
  if (dos_rename(new_path, old_path) != 0) {
    undo_pack_renames(new_path);
    if (dos_rename(backup_path, old_path) == 0) {
      dos_set_attr(old_path, ATTR_READ_ONLY);
      show_rename_failed(old_path, new_path);
    } else {
      show_rename_failed(backup_path, new_path);
    }
    return -1;
  }
  dos_set_attr(old_path, ATTR_READ_ONLY);
  return 0;
}

}  // namespace

int pack_directory() {
  clear_pack_renames();
  if (!cmd_mode) {
    std::snprintf(prompt, sizeof prompt, "Name of the directory that contains %s you want to pack.\n", DIR_FILE_NAME);
    int answer = read_directory(prompt, src_dir, 0, SRC_DIR_SIZE);
    if (answer != 0) return answer;
  }
  if (!build_path(old_path, DIR_FILE_NAME) || !build_path(new_path, "KVRVTD.NEW") ||
      !build_path(backup_path, "KVRVTD.OLD")) {
    show_message_with("Cannot access %s.\n", src_dir);
    return -1;
  }
  if (wait_for_directory_file() != 0) return -1;

  int ok = check_disc_space(src_dir, PACK_SPACE_BYTES);
  PackFiles files{0, 0};
  if (ok == 1) files.new_fd = dos_create(new_path, DOS_CREATE_TRUNCATE, ATTR_READ_WRITE);
  if (ok != 1 || files.new_fd < 0) {
    if (ok != 0) show_message_with("Cannot create %s.\n", new_path);
    return -1;
  }
  files.old_fd = dos_open(old_path, DOS_READ);
  if (files.old_fd < 0) {
    show_message_with("Cannot open %s.\n", old_path);
    dos_close(files.new_fd);
    dos_delete(new_path);
    return -1;
  }

  if (copy_packed_label(files) != 0) return fail_transfer(files);
  if (!cmd_mode) screen(0, attr_work, 2, 23);
  cursor_to(0, 2, 0);
  if (!quiet_mode) con_write("-- Packing KVR directory -- \n");
  hide_cursor(0);
  if (write_packed_directory(files) != 0) return fail_transfer(files);

  dos_close(files.old_fd);
  if (dos_close(files.new_fd) != 0) {
    // The copy may not be complete on disc.
    files.new_fd = 0;
    files.old_fd = 0;
    return fail_transfer(files);
  }
  if (put_packed_file_in_place() != 0) return -1;
  clear_pack_renames();

  cursor_to(0, 3, 0);
  if (!quiet_mode) {
    con_write("Packing succeeded.\n");
    con_printf("Packed file: %s\nBack up file: %s\n", old_path, backup_path);
  }
  return 0;
}

}  // namespace kvr
