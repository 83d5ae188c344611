// PACK [directory | drive]: packs the directory file of the directory
// (default the current one), or the VTD disc in a drive.
#include <cstring>

#include "checkio/disc_edits.h"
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
  // A drive holding a VTD disc.
  if (std::strlen(directory) == 2 && directory[1] == ':') {
    static char drive_text[CATALOG_TARGET_SIZE];
    const FileSource target = choose_source(directory, drive_text);
    if (target.disc) exit_with_cause(pack_disc(target.drive), [&] { return drive_cause(target.drive, true); });
  }
  exit_with_cause(pack_directory(), [&] { return directory_cause(src_dir); });
}

}  // namespace kvr
