// Notices that any function can show: the full-screen help page frame on video
// page 1 (and its notice for keys without help), and the warning that VTD
// discs work only in built-in drives.
#pragma once

namespace kvr {

// Shows the entries one after another on page 1 (an entry without a line end
// is continued on the same row by the next one), then "Hit any key to
// continue." on row 23; a key returns to page 0.
void show_help_page(const char* const* entries, int count);
// The help page of a key that has no help.
void show_no_help();
// The VTD drive warning in the message area (nothing in command-line mode).
void show_vtd_warning();

}  // namespace kvr
