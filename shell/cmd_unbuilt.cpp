#include "shell/command_line.h"
#include "shell/commands.h"

namespace kvr {

// Commands whose features are not built yet end at once with exit code 1, so
// that a batch job never takes them for done.
namespace {
[[noreturn]] void not_available() { fail_with("This command is not available in this version.\n"); }
}  // namespace

void command_checkout() { not_available(); }

}  // namespace kvr
