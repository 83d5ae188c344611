#include "shell/startup_notice.h"

#include "console/keys.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "core/state.h"

namespace kvr {

namespace {

constexpr int MESSAGE_ROWS = 4;  // rows 17-20
constexpr std::size_t AREA_CELLS = MESSAGE_ROWS * SCREEN_COLS;
constexpr char CUT_MARK[] = "...";

// A line of UTF-8 text (a host path among it) in code page 437; what has no
// character there, or is not valid UTF-8, shows as "?". Control characters
// show as "?" too, so that a name cannot move the pen.
std::string screen_text(const std::string& line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\n' && i + 1 == line.size()) break;
    if (c < 0x80) {
      out.push_back(c >= 0x20 && c != 0x7F ? static_cast<char>(c) : '?');
      ++i;
      continue;
    }
    std::size_t follow = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    bool valid = follow > 0 && i + follow < line.size();
    char32_t code = c & (0x3F >> follow);
    for (std::size_t k = 1; valid && k <= follow; ++k) {
      unsigned char next = static_cast<unsigned char>(line[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    int pc = valid ? unicode_to_cp437(code) : 0;
    out.push_back(pc != 0 ? static_cast<char>(pc) : '?');
    i += valid ? follow + 1 : 1;
  }
  if (out.size() > AREA_CELLS) out = out.substr(0, AREA_CELLS - (sizeof CUT_MARK - 1)) + CUT_MARK;
  return out;
}

int rows_of(const std::string& text) {
  int rows = static_cast<int>((text.size() + SCREEN_COLS - 1) / SCREEN_COLS);
  return rows == 0 ? 1 : rows;
}

void show_page(const std::string& text) {
  show_message(text.c_str());
  wait_key();
}

}  // namespace

void show_startup_notice(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  clear_screen(0, attr_work);
  std::string page;
  int rows = 0;
  for (const std::string& line : lines) {
    std::string text = screen_text(line);
    int need = rows_of(text);
    if (rows > 0 && rows + need > MESSAGE_ROWS) {
      show_page(page);
      page.clear();
      rows = 0;
    }
    page += text;
    // A line that fills its last row leaves the pen at the start of the next.
    if (text.size() % SCREEN_COLS != 0 || text.empty()) page += "\r\n";
    rows += need;
  }
  show_page(page);
}

}  // namespace kvr
