// CHECKOUT (CO) source-directory kvr-name [destination] [switches]: exports
// one KVR file. N keeps an ASCII or TEXT file's format, S keeps the file in
// its subsystem; the first plain word after the switches ends them.
#include <cstring>

#include "checkio/checkio.h"
#include "console/input.h"
#include "core/state.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"

namespace kvr {

void command_checkout() {
  const char* directory = argument(2);
  const char* name = argument(3);
  if (directory == nullptr || name == nullptr) fail_missing(directory == nullptr ? "directory" : "name");
  copy_argument(src_dir, SRC_DIR_SIZE, directory, 1);
  complete_directory(src_dir);
  copy_argument(line_buffer, LINE_BUFFER_SIZE, name, 0);

  std::strcpy(dest_dir, "\r");
  preset_convert = 1;
  preset_purge = 1;
  int next = 4;
  const char* destination = argument(next);
  if (destination != nullptr && !is_switch_argument(destination)) {
    copy_argument(dest_dir, DEST_DIR_SIZE, destination, 0);
    ++next;
  }
  for (char* arg = argument(next); arg != nullptr && is_switch_argument(arg); arg = argument(++next)) {
    upcase(arg);
    if (std::strchr(arg + 1, 'N') != nullptr) preset_convert = 0;
    if (std::strchr(arg + 1, 'S') != nullptr) preset_purge = 0;
  }

  wait_for_start();
  exit_with_cause(check_out(), [&] { return directory_cause(src_dir); });
}

}  // namespace kvr
