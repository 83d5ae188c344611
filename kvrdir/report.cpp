/*
 * Formats and shows a message, overwriting shared scratch_text.
 */
#include "kvrdir/report.h"

#include <cstdio>

#include "console/screen.h"
#include "core/state.h"

namespace kvr {

void show_message_with(const char* format, const char* text) {
  // Overlong results are cut; text must not overlap scratch_text.
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, text);
  show_message(scratch_text);
}

}  // namespace kvr
