// PACK [directory]: packs the directory file of the directory (default the
// current one).
#include "kvrdir/pack.h"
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
  exit_with(pack_directory() == 0 ? 0 : 1);
}

}  // namespace kvr
