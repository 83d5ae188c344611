// The catalog's dialogue (F3): disc or directory, the drive or directory
// prompts, opening the directory file; and the same directory dialogue for
// verify (F4). In command-line mode the target is already chosen.
#include <cstdio>

#include "catalog/catalog.h"
#include "catalog/listing_support.h"
#include "catalog/verify.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/labels.h"
#include "console/screen.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "console/notices.h"
#include "core/state.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

constexpr int SCAN_SHIFT_F5 = 0x58;
// F1, F5, F8 and their shifted keys.
constexpr char SOURCE_KEYS[] = {SCAN_F1, SCAN_F5, SCAN_F8, SCAN_SHIFT_F1, SCAN_SHIFT_F5, SCAN_SHIFT_F8, 0};
constexpr int OPEN_ATTEMPTS = 4;

// The disc-or-directory sub-menu; returns F1, F5 or F8.
int choose_source() {
  screen(0, attr_work, 1, 24);
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(CATALOG_SOURCE_LABELS, attr_key_label);
  set_cursor(0, 2, 0);
  con_write("Please insert a disc in a disc drive and select a disc type.\n");
  hide_cursor(0);
  for (;;) {
    int key = read_fkey(SOURCE_KEYS);
    submenu_key = key;
    if (key < SCAN_SHIFT_F1) return key;
    show_no_help();
  }
}

int catalog_disc() {
  screen(0, attr_work, 0, 25);
  show_title(SCAN_F3);
  show_vtd_warning();
  int given_up = read_drive("Please type the disc drive name.\n");
  if (given_up != 0) return given_up;

  if (drive_type != DRIVE_HARD_DISC) {
    clear_list_area(attr_work);
    set_cursor(0, 3, 0);
    con_printf("Please insert a disc into drive %c. Press [Enter] when you\n", drive_letter);
    con_write("are ready, hit any other key to return to the main menu.\n");
    hide_cursor(0);
    if (!wait_enter()) return -1;

    // A disc DOS can read is listed as it is; any other is probed for its kind.
    int sectors_per_cluster = 0, bytes_per_sector = 0, status = 0;
    unsigned clusters = 0;
    int media = read_drive_info(drive_number, &sectors_per_cluster, &bytes_per_sector, &clusters, &status);
    if (status == 0) {
      media_byte = media;
    } else {
      const int kind = detect_medium(drive_number);
      if (kind < 0) {
        show_message("Cannot read the disc.\n");
        return -1;
      }
      if (kind == 0) {
        show_not_vtd(drive_number);
        return -1;
      }
    }
  }
  return list_volume(0);
}

// Opens catalog_target's directory file read-only: the handle, -1, or
// DIRECTORY_IN_USE (the message has been shown).
int open_catalog_file() {
  int length = std::snprintf(catalog_path, CATALOG_PATH_SIZE, "%s%s", catalog_target, DIR_FILE_NAME);
  if (length < 0 || length >= CATALOG_PATH_SIZE) return -1;
  int fd = open_directory_file(catalog_target, catalog_path, DOS_READ);
  return fd > 0 || fd == DIRECTORY_IN_USE ? fd : -1;
}

int list_open_directory(int fd) {
  int result;
  int geometry = load_volume_geometry(fd, nullptr);
  if (geometry == GEOMETRY_DAMAGED && verify_mode) {
    // Verify may write; a label whose directory does not fit is refused.
    show_message_with(DAMAGED_LABEL_TEXT, catalog_path);
    result = -1;
  } else if (geometry != 0 && geometry != GEOMETRY_DAMAGED) {
    show_message_with("Cannot read file %s.\n", catalog_path);
    result = -1;
  } else {
    // The catalog only reads: it lists what a damaged file holds.
    result = verify_mode ? verify_listing(fd) : list_volume(fd);
  }
  best_effort(dos_close(fd));
  return result;
}

int catalog_directory() {
  if (!verify_mode) {
    screen(0, attr_work, 0, 25);
    show_title(SCAN_F3);
  }
  for (int failures = 0;;) {
    catalog_target[0] = '\0';
    int given_up = read_directory("Please type the name of the directory.\n", catalog_target, 0,
                                  CATALOG_TARGET_SIZE);
    if (given_up != 0) return given_up;
    int fd = open_catalog_file();
    if (fd > 0) return list_open_directory(fd);
    if (fd == DIRECTORY_IN_USE) return -1;
    show_message_with("Cannot open file %s.\n", catalog_path);
    if (++failures == OPEN_ATTEMPTS) {
      std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "Sorry, after %d failures returning to the main menu.\n",
                    failures);
      show_message(scratch_text);
      return -1;
    }
  }
}

int catalog_from_command_line(int medium) {
  if (medium != 0 && !verify_mode) return list_volume(0);
  int fd = open_catalog_file();
  if (fd == DIRECTORY_IN_USE) return -1;
  if (fd < 0) {
    show_message_with("Cannot open file %s.\n", catalog_path);
    return -1;
  }
  return list_open_directory(fd);
}

}  // namespace

int catalog_volume(int medium) {
  OperationLocks locks;
  if (cmd_mode) return catalog_from_command_line(medium);
  if (verify_mode) return catalog_directory();
  int key = choose_source();
  if (key == SCAN_F8) return -1;
  return key == SCAN_F1 ? catalog_disc() : catalog_directory();
}

int verify_directory() {
  verify_mode = 1;
  return catalog_volume(0);
}

}  // namespace kvr
