// Helpers of the console tests: a display that keeps what the screen showed
// each time the program waited for a key, and cell-level screen access.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "console/screen.h"
#include "support/harness.h"

namespace kvrtest {

class SnapshotDisplay : public kvr::Display {
 public:
  using Page = std::array<std::uint8_t, kvr::PAGE_BYTES>;
  void refresh() override {
    Page page;
    std::memcpy(page.data(), kvr::video.memory + kvr::video.displayed_page * kvr::PAGE_BYTES, page.size());
    shots.push_back(page);
  }
  std::string text(std::size_t shot, int row, int col, int length) const {
    std::string out;
    for (int c = col; c < col + length; ++c) out.push_back(static_cast<char>(shots.at(shot)[row * 160 + c * 2]));
    return out;
  }
  int attr(std::size_t shot, int row, int col) const { return shots.at(shot)[row * 160 + col * 2 + 1]; }
  std::vector<Page> shots;
};

inline void fill_page(int page, char ch, int attr) {
  for (int r = 0; r < kvr::SCREEN_ROWS; ++r) {
    for (int c = 0; c < kvr::SCREEN_COLS; ++c) {
      kvr::video_char(page, r, c) = static_cast<std::uint8_t>(ch);
      kvr::video_attr(page, r, c) = static_cast<std::uint8_t>(attr);
    }
  }
}

inline std::string text_at(int page, int row, int col, int length) {
  return row_text(page, row).substr(static_cast<std::size_t>(col), static_cast<std::size_t>(length));
}

// True when every cell of the row range holds a blank in attr.
inline bool rows_blank(int page, int first, int last, int attr) {
  for (int r = first; r <= last; ++r) {
    for (int c = 0; c < kvr::SCREEN_COLS; ++c) {
      if (kvr::video_char(page, r, c) != ' ' || kvr::video_attr(page, r, c) != attr) return false;
    }
  }
  return true;
}

inline std::pair<int, int> cursor_of(int page) {
  int row = 0, col = 0;
  kvr::get_cursor(page, &row, &col);
  return {row, col};
}

}  // namespace kvrtest
