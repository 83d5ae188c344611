// Test support at the console's level: the platform's support, a scripted
// keyboard, captured output streams, an inspectable screen and the fixture of
// every test above the platform.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "support/platform_harness.h"

namespace kvrtest {

// Keys typed by a user who answers when asked: nothing is waiting until the
// program reads. Keys marked as typed ahead are waiting at once (flush_keys
// drops them). When the script is used up the input has ended.
class ScriptedKeyboard : public kvr::KeySource {
 public:
  // Ordinary characters; "\r" is Enter.
  ScriptedKeyboard& type(const std::string& text);
  // An extended key by scan code (0x3B = F1, 0x42 = F8, 0x54 = Shift-F1).
  ScriptedKeyboard& press(int scan_code);
  ScriptedKeyboard& enter() { return type("\r"); }
  ScriptedKeyboard& escape() { return type("\x1b"); }
  ScriptedKeyboard& f(int n) { return press(0x3A + n); }
  ScriptedKeyboard& shift_f(int n) { return press(0x53 + n); }
  // Keys that are already waiting when the program next looks.
  ScriptedKeyboard& typed_ahead(const std::string& text);
  bool key_waiting() override;
  int read_key_byte() override;
  size_t remaining() const { return keys_.size(); }

 private:
  std::deque<int> keys_;
  std::deque<int> ahead_;
};

class CapturedStreams : public kvr::OutputStreams {
 public:
  void write_out(const char* text, std::size_t length) override { out.append(text, length); }
  void write_err(const char* text, std::size_t length) override { err.append(text, length); }
  void clear() { out.clear(); err.clear(); }
  std::string out;
  std::string err;
};

// Fixture for tests of the program's own code: the platform fixture with a
// blank screen, a scripted keyboard and captured streams.
class KvrTest : public PlatformTest {
 protected:
  void before_start() override;

  ScriptedKeyboard keys;
  CapturedStreams streams;
};

// Text of a screen row (80 characters, trailing blanks kept).
std::string row_text(int page, int row);
// Text of a screen row without trailing blanks.
std::string row_trimmed(int page, int row);
int attr_at(int page, int row, int col);

// Sends each keystroke's screen to a list when the program is about to wait
// for a key, so tests can see a pause or a dialogue while it is shown.
class ScreenRecorder : public kvr::Display {
 public:
  void refresh() override;
  // Page 0 rows at the n-th wait.
  std::vector<std::string> rows(std::size_t n) const { return shots_.at(n); }
  std::size_t waits() const { return shots_.size(); }
  // The first wait whose screen shows text on the row, or -1.
  int find(int row, const std::string& text) const;

 private:
  std::vector<std::vector<std::string>> shots_;
};

}  // namespace kvrtest
