// Help pages of the main menu's functions (video page 1).
#pragma once

namespace kvr {

// scan_code Shift-F1..Shift-F8: the help page of that function; any other:
// the no-help notice.
void show_help(int scan_code);

}  // namespace kvr
