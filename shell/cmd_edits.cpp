// PUT file target type-switch [/N<name>] [/R], PURGE target pattern [/Y],
// RENAME target old new and LABEL target [label]: one file at a time
// written to the VTD disc in a drive or to a KVR directory. PACK of a drive
// is here too.
#include <cstring>

#include "checkio/check_in.h"
#include "checkio/dir_edits.h"
#include "checkio/disc_edits.h"
#include "checkio/put_file.h"
#include "console/input.h"
#include "core/state.h"
#include "shell/checkin_switches.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/file_arguments.h"

namespace kvr {

namespace {

char target_text[CATALOG_TARGET_SIZE];

// The target of a change: the VTD disc in a drive, or a KVR directory.
FileSource choose_target(const char* given) { return choose_source(given, target_text); }

}  // namespace

void command_put() {
  if (argument(2) == nullptr || argument(3) == nullptr || is_switch_argument(argument(3))) {
    fail_missing(argument(2) == nullptr || is_switch_argument(argument(2)) ? "file" : "target");
  }
  copy_argument(source_path, SOURCE_PATH_SIZE, argument(2), 0);
  read_checkin_switches(4);
  if (preset_type == 0) fail_with("File type was not specified!\n");
  wait_for_start();
  const FileSource target = choose_target(argument(3));
  const auto cause = [&] { return source_cause(target, true, true); };
  if (target.disc) exit_with_cause(put_file_on_disc(target.drive), cause);
  if (std::strlen(target.dir_text) >= DEST_DIR_SIZE) fail_with("Invalid destination directory!\n");
  std::strcpy(dest_dir, target.dir_text);
  exit_with_cause(put_file_in_directory(), cause);
}

void command_purge() {
  const Arguments args = read_arguments("Y", 2);
  if (args.plain_count < 2) fail_missing(args.plain_count == 0 ? "target" : "pattern");
  wait_for_start();
  const FileSource target = choose_target(args.plain[0]);
  const bool confirm = !has(args, 'Y') && input_is_terminal();
  const int result = target.disc ? purge_disc_files(target.drive, args.plain[1], confirm)
                                 : purge_directory_files(target.dir_text, args.plain[1], confirm);
  exit_with_cause(result, [&] { return source_cause(target, true); });
}

void command_rename() {
  const Arguments args = read_arguments("", 3);
  if (args.plain_count < 3) fail_missing(args.plain_count == 0 ? "target" : args.plain_count == 1 ? "old" : "new");
  wait_for_start();
  const FileSource target = choose_target(args.plain[0]);
  const int result = target.disc ? rename_disc_file(target.drive, args.plain[1], args.plain[2])
                                 : rename_directory_file(target.dir_text, args.plain[1], args.plain[2]);
  exit_with_cause(result, [&] { return source_cause(target, true); });
}

void command_label() {
  const Arguments args = read_arguments("", 2);
  if (args.plain_count < 1) fail_missing("target");
  wait_for_start();
  const FileSource target = choose_target(args.plain[0]);
  const char* label = args.plain_count == 2 ? args.plain[1] : nullptr;
  const int result = target.disc ? label_disc(target.drive, label) : label_directory(target.dir_text, label);
  exit_with_cause(result, [&] { return source_cause(target, label != nullptr); });
}

}  // namespace kvr
