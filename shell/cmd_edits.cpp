// PUT file target type-switch [/N<name>] [/R], PURGE target pattern [/Y],
// RENAME target old new and LABEL target [label]: one file at a time
// written to a place that holds KVR files, the VTD disc in a drive or a KVR
// directory.
#include <cstring>

#include "checkio/place_edits.h"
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

// The place a command changes, and why it failed when the host tells it.
struct Target {
  std::unique_ptr<KvrPlace> place;
  explicit Target(const char* given) : place(choose_place(given, target_text)) {}
  [[noreturn]] void exit_with(int result, bool writing, bool makes_directory_file = false) const {
    exit_with_cause(result, [&] { return place_cause(*place, target_text, writing, makes_directory_file); });
  }
};

}  // namespace

void command_put() {
  if (argument(2) == nullptr || argument(3) == nullptr || is_switch_argument(argument(3))) {
    fail_missing(argument(2) == nullptr || is_switch_argument(argument(2)) ? "file" : "target");
  }
  copy_argument(source_path, SOURCE_PATH_SIZE, argument(2), 0);
  read_checkin_switches(4);
  if (preset_type == 0) fail_with("File type was not specified!\n");
  wait_for_start();
  const Target target(argument(3));
  if (std::strlen(target_text) >= DEST_DIR_SIZE) fail_with("Invalid destination directory!\n");
  target.exit_with(put_file(*target.place), true, true);
}

void command_purge() {
  const Arguments args = read_arguments("Y", 2);
  if (args.plain_count < 2) fail_missing(args.plain_count == 0 ? "target" : "pattern");
  wait_for_start();
  const Target target(args.plain[0]);
  const bool confirm = !has(args, 'Y') && input_is_terminal();
  target.exit_with(purge_files(*target.place, args.plain[1], confirm), true);
}

void command_rename() {
  const Arguments args = read_arguments("", 3);
  if (args.plain_count < 3) fail_missing(args.plain_count == 0 ? "target" : args.plain_count == 1 ? "old" : "new");
  wait_for_start();
  const Target target(args.plain[0]);
  target.exit_with(rename_file(*target.place, args.plain[1], args.plain[2]), true);
}

void command_label() {
  const Arguments args = read_arguments("", 2);
  if (args.plain_count < 1) fail_missing("target");
  wait_for_start();
  const Target target(args.plain[0]);
  const char* label = args.plain_count == 2 ? args.plain[1] : nullptr;
  target.exit_with(label_place(*target.place, label), label != nullptr);
}

}  // namespace kvr
