// Messages with one text in them, formatted into scratch_text first.
#pragma once

namespace kvr {

void show_message_with(const char* format, const char* text);

}  // namespace kvr
