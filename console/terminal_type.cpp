// Whether the terminal named by TERM can show the menu: its description must
// be known and must place the cursor. Kept apart because the terminfo header
// defines a macro for every capability name.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "console/terminal.h"

namespace kvr {

namespace {

// The terminal type as it may be shown in a message: printable, not too long.
void shown_terminal_name(char* out, std::size_t size) {
  const char* name = std::getenv("TERM");
  if (name == nullptr) name = "";
  std::size_t n = 0;
  for (; name[n] != '\0' && n + 1 < size; ++n) {
    unsigned char c = static_cast<unsigned char>(name[n]);
    out[n] = c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

}  // namespace

bool terminal_can_draw(char* reason, std::size_t size) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == '\0') {
    std::snprintf(reason, size,
                  "kvrutil: TERM is not set, so the terminal type is unknown; the menu needs it "
                  "(give a command to run without it).\n");
    return false;
  }
  char name[41];
  shown_terminal_name(name, sizeof name);
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
    if (status == -1) {
      std::snprintf(reason, size,
                    "kvrutil: no terminal descriptions were found for TERM=%s; the menu cannot draw without one "
                    "(give a command to run without it).\n", name);
    } else {
      std::snprintf(reason, size,
                    "kvrutil: the terminal type \"%s\" is unknown here; the menu needs a terminal it knows "
                    "(give a command to run without it).\n", name);
    }
    return false;
  }
  const char* cup = tigetstr("cup");
  bool places_cursor = cup != nullptr && cup != reinterpret_cast<const char*>(-1) && tigetflag("hc") <= 0;
  del_curterm(cur_term);
  if (!places_cursor) {
    std::snprintf(reason, size,
                  "kvrutil: the terminal (TERM=%s) cannot place the cursor, which the menu needs "
                  "(give a command to run without it).\n", name);
    return false;
  }
  return true;
}

}  // namespace kvr
