// What `kvrutil help COMMAND` and `kvrutil COMMAND --help` print, and the
// usage line an argument error of the command shows: one record per command,
// named by its row of the command table (menu_functions.h).
#pragma once

#include <string>

namespace kvr {

struct CommandEntry;

struct CommandHelp {
  const char* arguments;  // what follows the command word on the usage line
  const char* details;    // the arguments and switches, lines of "  " + text + "\n"
  const char* example;    // one command line that runs as written
};

extern const CommandHelp INITIALIZE_USAGE, VTD2DOS_USAGE, DOS2VTD_USAGE, DOS2DOS_USAGE, VTDCAT_USAGE,
    VERIFY_USAGE, CHECKIN_USAGE, CHECKOUT_USAGE, PACK_USAGE, LIST_USAGE, GET_USAGE, PUT_USAGE, PURGE_USAGE,
    RENAME_USAGE, LABEL_USAGE, MOUNT_USAGE, CONVERT_USAGE;

// "Usage: kvrutil WORD ARGUMENTS\n" of a command.
std::string usage_line(const CommandEntry& command);
// The usage line, the short form, the details and the example.
std::string command_help_text(const CommandEntry& command);

}  // namespace kvr
