#include "shell/entry.h"

#include <cstdio>
#include <cstdlib>

#include "console/terminal.h"
#include "platform/host.h"
#include "shell/command_line.h"
#include "platform/start_up.h"
#include "shell/menu.h"
#include "core/state.h"

namespace kvr {

int program_main(int argc, char** argv) {
  configure_drives_from_environment();
  saved_argc = argc;
  saved_argv = argv;
  bool menu = argc <= 1;
  // A start the drives refuse ends once its problems are shown: on the
  // command line at once, in menu mode before the menu.
  if (!menu && start_refused()) return 1;
  if (menu) {
    if (!terminal_available() || !start_terminal()) {
      std::fputs("kvrutil: the menu needs a terminal; give a command to run without one.\n", stderr);
      return 1;
    }
  } else {
    const char* no_color = std::getenv("NO_COLOR");
    set_monochrome_display(no_color != nullptr && no_color[0] != '\0');
  }
  init_program();
  quiet_mode = 0;
  if (menu) {
    if (start_refused()) end_program(1);
    run_main_menu();
  }
  cmd_mode = 1;
  use_standard_input_keys();
  run_command_line();
}

}  // namespace kvr
