// Fixture of the check-out tests: a KVR directory C:\KVR holding one file of
// each kind that check out treats apart, an empty directory C:\OUT, and the
// two ways check out is started (the main menu's F6 and the command line's
// request variables).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/volume_builder.h"

namespace cotest {

using Bytes = std::vector<std::uint8_t>;
using kvrtest::Entry;
using kvrtest::Volume;

// Index of each file in the directory file of the library.
enum LibraryIndex { PLOT_INDEX, LETTER_INDEX, SYSTEM_INDEX, DATA_INDEX, NOTES_INDEX, LIBRARY_SIZE };

// PLOT: a PROG file of 2 sectors, 300 data bytes and 0xFF padding.
Bytes plot_bytes();
// LETTER: an ASCII file of 1 sector holding the records "AB", "C" and "" and
// the end word; letter_text() is its DOS text.
Bytes letter_bytes();
std::string letter_text();

class CheckoutTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override;

  // Everything on C: removed, the streams cleared and the fixture set up
  // again: one case of a table after another.
  void start_afresh();

  // C:\KVR with PLOT (PROG), LETTER (ASCII), SYSTEM (SYSTM), DATA (BDAT of
  // 12 records) and NOTES (TEXT, the line HI), each named in the name table;
  // all read-only as at rest.
  void make_library();
  // C:\<dir> holding the volume and the files, all read-only.
  void make_kvr_directory(const std::string& dir, const Volume& volume, const std::map<std::string, Bytes>& files);

  // The command line's check out: source directory, KVR name, destination
  // ("\r" = the source directory) and the N and S switches.
  int command_checkout(const std::string& src, const std::string& name, const std::string& dest = "\r",
                       bool convert = true, bool purge = true);
  // F6 of the main menu: the title, then check out with the keys scripted.
  int menu_checkout();

  Bytes file(const std::string& relative) const { return kvrtest::read_file(host(relative)); }
  bool exists(const std::string& relative) const { return kvrtest::file_exists(host(relative)); }
  Bytes directory_file(const std::string& dir = "KVR") const { return file(dir + "/KVRVTD.DIR"); }

  Bytes library_;  // the directory file as made
};

// The type of entry index, and its name record, in a directory file of
// dir_length directory sectors starting at sector 2.
std::uint16_t type_at(const Bytes& dir_file, int index);
Bytes name_record_at(const Bytes& dir_file, int dir_length, int index);
// The directory file with entry index purged and its name record cleared.
Bytes purged(Bytes dir_file, int dir_length, int index);

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace cotest
