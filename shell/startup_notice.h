// Start-up problems of the drive settings, shown in menu mode before the menu.
#pragma once

#include <string>
#include <vector>

namespace kvr {

// Shows the lines ("kvrutil: ...\n", as they would go to standard error) in
// the message area of a cleared screen, as many as the area holds at a time,
// each time waiting for a key ("Hit any key to continue."). Nothing happens
// when there are none.
void show_startup_notice(const std::vector<std::string>& lines);

}  // namespace kvr
