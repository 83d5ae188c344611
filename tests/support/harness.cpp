/*
 * Feeds the console scripted keys and turns its video memory back into text for the tests. The
 * keyboard keeps two queues: keys typed ahead count as waiting and are read first, while scripted
 * keys come out only when the program reads. KvrTest installs the keyboard and streams from
 * before_start, so they are in place when init_program runs. ScreenRecorder copies page 0 at each
 * refresh for later searching.
 */
#include "support/harness.h"

#include "console/screen.h"

namespace kvrtest {

// Going through unsigned char keeps codes above 0x7F positive: 0xFF is queued as 255, not as the
// -1 that means the end of input.
ScriptedKeyboard& ScriptedKeyboard::type(const std::string& text) {
  for (unsigned char c : text) keys_.push_back(c);
  return *this;
}

// An extended key takes two reads, a zero byte and then the scan code: f(1) queues 0 and 0x3B.
// remaining() therefore counts it as two.
ScriptedKeyboard& ScriptedKeyboard::press(int scan_code) {
  keys_.push_back(0);
  keys_.push_back(scan_code);
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::typed_ahead(const std::string& text) {
  for (unsigned char c : text) ahead_.push_back(c);
  return *this;
}

bool ScriptedKeyboard::key_waiting() { return !ahead_.empty(); }

int ScriptedKeyboard::read_key_byte() {
  if (!ahead_.empty()) {
    int k = ahead_.front();
    ahead_.pop_front();
    return k;
  }
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KvrTest::before_start() {
  kvr::set_key_source(&keys);
  kvr::set_output_streams(&streams);
  kvr::set_display(nullptr);
}

std::string row_text(int page, int row) {
  std::string text;
  for (int c = 0; c < kvr::SCREEN_COLS; ++c) text.push_back(static_cast<char>(kvr::video_char(page, row, c)));
  return text;
}

// Only spaces are dropped, so a zero byte at the end of the row stays; a blank row gives an empty
// string.
std::string row_trimmed(int page, int row) {
  std::string text = row_text(page, row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int attr_at(int page, int row, int col) { return kvr::video_attr(page, row, col); }

void ScreenRecorder::refresh() {
  std::vector<std::string> rows;
  for (int r = 0; r < kvr::SCREEN_ROWS; ++r) rows.push_back(kvrtest::row_text(0, r));
  shots_.push_back(rows);
}

// The row is not checked and must lie from 0 to SCREEN_ROWS - 1.
int ScreenRecorder::find(int row, const std::string& text) const {
  for (std::size_t i = 0; i < shots_.size(); ++i) {
    if (shots_[i][static_cast<std::size_t>(row)].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kvrtest
