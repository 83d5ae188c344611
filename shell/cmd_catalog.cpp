// VTDCAT and VERIFY: the directory or drive to list, the checks of a bare
// drive, and the request to put the DOS disc back after a VTD disc was listed
// in the start drive.
#include <cstring>

#include "catalog/catalog.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "platform/dos.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "core/state.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

constexpr int CRITICAL_NOT_READY = 2;

void choose_catalog_target() {
  char* given = argument(2);
  if (given != nullptr && !is_switch_argument(given)) {
    copy_argument(catalog_target, CATALOG_TARGET_SIZE, given, 1);
  } else {
    std::strcpy(catalog_target, ".");
  }
  // A current directory that has gone away: the start drive's own.
  if (std::strcmp(catalog_target, ".") == 0 && dos_exists(".") != 0) {
    catalog_target[0] = static_cast<char>('A' + start_drive);
    catalog_target[1] = ':';
    catalog_target[2] = '\0';
  }
  upcase(catalog_target);
  complete_directory(catalog_target);
}

// A bare drive: medium 0 for a DOS disc, or (catalog only) the kind of the VTD
// disc found in it. Ends the program when the drive cannot be used.
int probe_bare_drive(bool verify) {
  const char letter = catalog_target[0];
  if (letter < 'A' || letter > 'Z') fail_invalid("\"" + std::string(catalog_target) + "\" is not a drive");
  drive_letter = letter;
  drive_number = letter - 'A';
  int sectors_per_cluster = 0, bytes_per_sector = 0, status = 0;
  unsigned clusters = 0;
  int media = read_drive_info(drive_number, &sectors_per_cluster, &bytes_per_sector, &clusters, &status);
  if (status == 0) {
    media_byte = media;
    return 0;
  }
  if ((status >> 8) == CRITICAL_NOT_READY) fail_with_cause("No disc in drive!\n", drive_cause(drive_number, false));
  if (verify) fail_with_cause("Cannot access disc!\n", drive_cause(drive_number, false));
  int kind = detect_medium(drive_number);
  if (kind < 0) fail_with_cause("Cannot access disc!\n", drive_cause(drive_number, false));
  if (kind == 0) {
    show_not_vtd(drive_number);
    exit_with_cause(1, [&] { return drive_cause(drive_number, false); });
  }
  return kind;
}

[[noreturn]] void run_catalog_command(int verify) {
  verify_mode = verify;
  wait_for_start();
  choose_catalog_target();
  int medium = 0;
  const bool bare_drive = last_char(catalog_target) == ':';
  if (bare_drive) medium = probe_bare_drive(verify != 0);

  int result = catalog_volume(medium);

  // The system looks for its own files on the start drive again.
  if (medium != 0 && drive_number == start_drive) {
    con_printf("Please insert a DOS disc in drive %c and press [Enter].\n", 'A' + start_drive);
    read_keys_until_enter();
  }
  exit_with_cause(result,
                  [&] { return bare_drive ? drive_cause(drive_number, false) : directory_cause(catalog_target); });
}

}  // namespace

void command_vtdcat() { run_catalog_command(0); }
void command_verify() { run_catalog_command(1); }

}  // namespace kvr
