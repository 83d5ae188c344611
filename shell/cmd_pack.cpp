// PACK [directory | drive]: packs the directory file of the directory
// (default the current one), or the VTD disc in a drive.
#include <cstring>

#include "checkio/place_edits.h"
#include "kvrdir/pack.h"
#include "shell/file_arguments.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "core/state.h"

namespace kvr {

void command_pack() {
  const char* directory = argument(2);
  if (directory == nullptr || is_switch_argument(directory)) directory = ".";
  copy_argument(src_dir, SRC_DIR_SIZE, directory, 1);
  complete_directory(src_dir);
  wait_for_start();
  // A drive holding a VTD disc is packed as a place; a directory file keeps
  // the pack of its own, with its journal and its messages.
  if (std::strlen(directory) == 2 && directory[1] == ':') {
    static char drive_text[CATALOG_TARGET_SIZE];
    const std::unique_ptr<KvrPlace> place = choose_place(directory, drive_text);
    if (place->kind() == PlaceKind::disc) {
      exit_with_cause(pack_place(*place), [&] { return place_cause(*place, drive_text, true); });
    }
  }
  exit_with_cause(pack_directory(), [&] { return directory_cause(src_dir); });
}

}  // namespace kvr
