// Console output: what the features print with the standard library's
// formatted output. In menu mode it lands at the displayed page's cursor as a
// PC's console shows it; in command-line mode it is the standard output.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "console/screen.h"
#include "console/terminal.h"
#include "core/state.h"

namespace kvr {

namespace {

constexpr int TAB_WIDTH = 8;

void write_on_screen(const char* text, std::size_t length) {
  int page = video.displayed_page;
  int row = 0, col = 0;
  get_cursor(page, &row, &col);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t ch = static_cast<std::uint8_t>(text[i]);
    switch (ch) {
      case '\n':  // the console turns a line end into carriage return + line feed
        col = 0;
        line_feed(page, row, col);
        break;
      case '\r':
        col = 0;
        break;
      case '\b':
        if (col > 0) --col;
        break;
      case '\a':
        ring_bell();
        break;
      case '\t':  // blanks up to the next tab stop, as the console expands it
        do {
          put_char(page, row, col, ' ', -1);
        } while (col % TAB_WIDTH != 0);
        break;
      default:
        put_char(page, row, col, ch, -1);
        break;
    }
  }
  set_cursor(page, row, col);
}

void write_console(const char* text, std::size_t length) {
  poll_console_signals();  // Ctrl-C is noticed at console output, as DOS notices it
  if (cmd_mode) {
    output_streams().write_out(text, length);
    return;
  }
  write_on_screen(text, length);
}

}  // namespace

void con_write(const char* text) {
  if (text == nullptr) return;
  write_console(text, std::strlen(text));
}

void con_printf(const char* format, ...) {
  if (format == nullptr) return;
  char local[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(needed) < sizeof local) {
    va_end(again);
    write_console(local, static_cast<std::size_t>(needed));
    return;
  }
  // A long text is formatted whole, never cut.
  std::unique_ptr<char[]> big(new (std::nothrow) char[static_cast<std::size_t>(needed) + 1]);
  if (big) {
    std::vsnprintf(big.get(), static_cast<std::size_t>(needed) + 1, format, again);
    write_console(big.get(), static_cast<std::size_t>(needed));
  } else {
    write_console(local, sizeof local - 1);
  }
  va_end(again);
}

}  // namespace kvr
