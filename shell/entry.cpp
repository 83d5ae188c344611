#include "shell/entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "platform/host.h"
#include "shell/command_line.h"
#include "platform/start_up.h"
#include "shell/menu.h"
#include "shell/startup_notice.h"
#include "shell/usage.h"
#include "core/state.h"

namespace kvr {

int program_main(int argc, char** argv) {
  int info = run_info_option(argc, argv);
  if (info >= 0) return info;
  bool menu = argc <= 1;
  // In menu mode the problems of the drive settings are shown on the screen.
  std::vector<std::string> problems;
  if (menu) set_startup_report([&problems](const std::string& line) { problems.push_back(line); });
  configure_drives_from_environment();
  set_startup_report(nullptr);
  saved_argc = argc;
  saved_argv = argv;
  // A start the drives refuse ends once its problems are shown: on the
  // command line at once, in menu mode before the menu.
  if (!menu && start_refused()) return 1;
  if (menu) {
    if (!start_terminal()) {
      for (const std::string& line : problems) std::fputs(line.c_str(), stderr);
      std::fputs(terminal_refusal(), stderr);
      return 1;
    }
  } else {
    const char* no_color = std::getenv("NO_COLOR");
    set_monochrome_display(no_color != nullptr && no_color[0] != '\0');
  }
  init_program();
  quiet_mode = 0;
  if (menu) {
    show_startup_notice(problems);
    if (start_refused()) end_program(1);
    run_main_menu();
  }
  cmd_mode = 1;
  use_standard_input_keys();
  run_command_line();
}

}  // namespace kvr
