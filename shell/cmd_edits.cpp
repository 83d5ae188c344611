// PUT file target type-switch [/N<name>] [/R], PURGE target pattern [/Y],
// RENAME target old new and LABEL target [label]: one file at a time
// written to the VTD disc in a drive. PACK of a drive is here too.
#include <cstring>

#include "checkio/disc_edits.h"
#include "checkio/put_file.h"
#include "console/input.h"
#include "core/state.h"
#include "shell/checkin_switches.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/file_arguments.h"

namespace kvr {

namespace {

char target_text[CATALOG_TARGET_SIZE];

// The target of a change: the VTD disc in a drive. The KVR directories take
// their changes through CHECKIN, CHECKOUT and PACK.
FileSource choose_disc(const char* given) {
  const FileSource target = choose_source(given, target_text);
  if (!target.disc) fail_with("Not a VTD disc: give the drive (A: or B:) holding the disc.\n");
  return target;
}

}  // namespace

void command_put() {
  if (argument(2) == nullptr || argument(3) == nullptr || is_switch_argument(argument(3))) {
    fail_with("Missing parameter!\n");
  }
  copy_argument(source_path, SOURCE_PATH_SIZE, argument(2), 0);
  read_checkin_switches(4);
  if (preset_type == 0) fail_with("File type was not specified!\n");
  wait_for_start();
  const FileSource target = choose_disc(argument(3));
  exit_with(put_file_on_disc(target.drive) == 0 ? 0 : 1);
}

void command_purge() {
  const Arguments args = read_arguments("Y", 2);
  if (args.plain_count < 2) fail_with("Missing parameter!\n");
  wait_for_start();
  const FileSource target = choose_disc(args.plain[0]);
  const bool confirm = !has(args, 'Y') && input_is_terminal();
  exit_with(purge_disc_files(target.drive, args.plain[1], confirm) == 0 ? 0 : 1);
}

void command_rename() {
  const Arguments args = read_arguments("", 3);
  if (args.plain_count < 3) fail_with("Missing parameter!\n");
  wait_for_start();
  const FileSource target = choose_disc(args.plain[0]);
  exit_with(rename_disc_file(target.drive, args.plain[1], args.plain[2]) == 0 ? 0 : 1);
}

void command_label() {
  const Arguments args = read_arguments("", 2);
  if (args.plain_count < 1) fail_with("Missing parameter!\n");
  wait_for_start();
  const FileSource target = choose_disc(args.plain[0]);
  exit_with(label_disc(target.drive, args.plain_count == 2 ? args.plain[1] : nullptr) == 0 ? 0 : 1);
}

}  // namespace kvr
