// Help pages of the main menu's functions (video page 1), the no-help notice of
// the sub-menus, and the warning that VTD discs work only in built-in drives.
#pragma once

namespace kvr {

inline constexpr int HELP_KEYS = 8;
extern const int help_counts[HELP_KEYS];
extern int help_first[HELP_KEYS];

void build_help_index();
// scan_code 0x54-0x5B: the help page of Shift-F1..Shift-F8; 0: the no-help notice.
void show_help(int scan_code);
void show_vtd_warning();

}  // namespace kvr
