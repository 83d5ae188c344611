// Start-up of the program state: display constants from the equipment word,
// the critical-error handler, the start drive and directory, and the work
// buffer.
#pragma once

namespace kvr {

void init_program();

}  // namespace kvr
