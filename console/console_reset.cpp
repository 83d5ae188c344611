/*
 * Resets the screen, then passes null for key source, output streams and display.
 */
#include "console/pc_console.h"
#include "console/screen.h"

namespace kvr {

void reset_console() {
  reset_screen();
  set_key_source(nullptr);
  set_output_streams(nullptr);
  set_display(nullptr);
}

}  // namespace kvr
