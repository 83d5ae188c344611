// Test support: a temporary C: drive, a scripted keyboard, captured output
// streams, a fixed clock, and a way to run the built program as a user does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "platform/host.h"

namespace kvrtest {

// Thrown by the test program ender instead of exiting.
struct ProgramExit {
  int code;
};

// A directory removed (with everything in it, read-only files included) when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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

// The fixed moment of the test clock: 5 March 1989, 14:07:09.
kvr::DosDateTime fixed_moment();

// Fixture for tests of the program's own code: every shared variable reset, the
// screen blank, C: a fresh temporary directory (current, at its root), A: and
// B: empty, a fixed clock, a scripted keyboard, captured streams, and an ender
// that throws ProgramExit. init_program has run (menu mode unless cmd_mode is set
// afterwards).
class KvrTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a name on the C: drive.
  std::string host(const std::string& relative) const { return c_drive_ / relative; }
  // Maps a drive letter to a host directory (made when missing) or a disc image.
  std::string map_directory(char letter, const std::string& host_path);
  void map_image(char letter, const std::string& host_path);
  void enter_cmd_mode(bool quiet = false);

  ScriptedKeyboard keys;
  CapturedStreams streams;
  TempDir c_drive_;
};

// Registers the reset of a layer above the console; KvrTest runs every
// registered reset before and after each test. False when the list is full.
bool add_layer_reset(void (*reset)());

// Text of a screen row (80 characters, trailing blanks kept).
std::string row_text(int page, int row);
// Registers the reset of a layer above the console; KvrTest runs every
// registered reset before and after each test. False when the list is full.
bool add_layer_reset(void (*reset)());

// Text of a screen row without trailing blanks.
std::string row_trimmed(int page, int row);
int attr_at(int page, int row, int col);

// Files on the host.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);
std::vector<std::uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
bool is_read_only(const std::string& path);
void make_read_only(const std::string& path);
void make_directory(const std::string& path);
// The names in a host directory, "." and ".." left out, in byte order.
std::vector<std::string> files_in(const std::string& dir);

// The built program run as a user runs it.
struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};
// The argument vector and environment of one run of the built program: the
// caller's environment without its drive settings, then env.
class ProgramCall {
 public:
  ProgramCall(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ProgramCall(const ProgramCall&) = delete;
  ProgramCall& operator=(const ProgramCall&) = delete;
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }
  const std::string binary;

 private:
  std::vector<std::string> env_strings_;
  std::vector<std::string> argv_strings_;
  std::vector<char*> envp_;
  std::vector<char*> argv_;
};
RunResult run_kvrutil(const std::vector<std::string>& args, const std::string& working_dir,
                      const std::map<std::string, std::string>& env = {}, const std::string& input = "");
std::string kvrutil_binary();

}  // namespace kvrtest
