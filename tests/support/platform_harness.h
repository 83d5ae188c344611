// Test support at the platform's level: temporary directories, a temporary C:
// drive with a fixed clock and an ender that throws, files on the host, the
// layer resets, and a way to run the built program as a user does. Nothing
// here needs a layer above the platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// The fixed moment of the test clock: 5 March 1989, 14:07:09.
kvr::DosDateTime fixed_moment();

// Fixture for tests of the platform: every layer the program links reset (see
// support/layer_resets.h), C: a fresh temporary directory (current, at its
// root), A: and B: empty, a fixed clock and an ender that throws ProgramExit.
// init_program has run (menu mode unless cmd_mode is set afterwards).
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Run by SetUp just before init_program: the layers above set their seams.
  virtual void before_start() {}

  // Host path of a name on the C: drive.
  std::string host(const std::string& relative) const { return c_drive_ / relative; }
  // Maps a drive letter to a host directory (made when missing) or a disc image.
  std::string map_directory(char letter, const std::string& host_path);
  void map_image(char letter, const std::string& host_path);
  void enter_cmd_mode(bool quiet = false);

  TempDir c_drive_;
};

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
