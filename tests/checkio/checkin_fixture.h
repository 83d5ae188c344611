// Fixture of the check-in tests: source files and KVR directories on the
// temporary C: drive, check in started as the command line starts it (from
// the presets) or as the menu does (F5 through the scripted keyboard), and
// readers of the directory file that results.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/volume_builder.h"

namespace citest {

using Bytes = std::vector<std::uint8_t>;
using kvrtest::Entry;
using kvrtest::Volume;

Bytes bytes_of(const std::string& text);
// n bytes counting 0, 1, 2, ... (mod 251, so that no sector repeats another).
Bytes counting(std::size_t n, std::uint8_t first = 0);
Bytes cat(Bytes a, const Bytes& b);
Bytes filled(std::size_t n, std::uint8_t value);

struct Presets {
  int type = 0;
  int record_size = 0;
  std::uint32_t load = 0;
  std::uint32_t exec = 0;
  bool replace = false;
  std::string name;  // empty: no name given
};

class CheckinTest : public kvrtest::KvrTest {
 protected:
  // C:\<dir> holding KVRVTD.DIR and the DOS files, read-only as at rest.
  void make_kvr_directory(const std::string& dir, const Volume& volume, const std::map<std::string, Bytes>& files = {});
  void make_file(const std::string& relative, const Bytes& bytes);
  // C:\LIB holding A (2 sectors of 1), PROG (entry 1, 4 sectors of 2, under
  // the generated DOS name PROG____._01) and B (3 sectors of 3).
  void make_lib_with_prog();
  // Check in from the presets, as CHECKIN fills them (cmd_mode set). dest is
  // a completed directory text, or "\r" for the source's own.
  int command_check_in(const std::string& source, const std::string& dest, const Presets& presets);

  Bytes file(const std::string& relative) const { return kvrtest::read_file(host(relative)); }
  bool exists(const std::string& relative) const { return kvrtest::file_exists(host(relative)); }
  // Entry index (from 0) of the directory file in C:\<dir>.
  Bytes entry(const std::string& dir, int index) const;
  // The name stored in the name record of index.
  std::string stored_name(const std::string& dir, int index) const;
  // Byte 15 of the entry's name record: 1 for a generated unique DOS name.
  int name_marker(const std::string& dir, int index) const;
  // Everything in C:\<dir>: name and bytes of each host file.
  std::map<std::string, Bytes> snapshot(const std::string& dir) const;
};

// Fields of a 32-byte entry.
std::string entry_name(const Bytes& entry);  // 10 characters, trailing blanks kept
std::uint16_t entry_type_of(const Bytes& entry);
std::uint32_t entry_start(const Bytes& entry);
std::uint32_t entry_count(const Bytes& entry);
Bytes entry_tail(const Bytes& entry);  // bytes 28 to 31

}  // namespace citest
