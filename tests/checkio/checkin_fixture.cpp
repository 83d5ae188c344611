/*
 * Builds the input of the check-in tests, starts a check in and decodes the directory file it
 * leaves. A test first writes its source and, where needed, a KVR directory; command_check_in then
 * copies the presets into the program's global variables and calls check_in in the same process.
 * The readers open the directory file anew on each call, so they show what is on disk at that
 * moment. They rely on one layout: two sectors, then the directory sectors with 32-byte entries,
 * then a table of 16-byte name records in the same order.
 */
#include "checkin_fixture.h"

#include "volume/records.h"

#include <filesystem>

#include "checkio/checkio.h"
#include "core/state.h"

namespace citest {

namespace fs = std::filesystem;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes counting(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  // The values run from 0 to 250 and then start again: counting(4, 249) gives 249, 250, 0, 1.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((first + i) % 251);
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Starts and sizes agree: A fills sectors 14 and 15, PROG 16 to 19 and B 20 to 22, and each file
// holds its sector count times 256 bytes.
void CheckinTest::make_lib_with_prog() {
  Volume v(12);
  v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 14, 2});
  v.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 16, 4});
  v.set_entry(2, Entry{"B", kvr::TYPE_BIN, 20, 3});
  v.set_name_record(1, "PROG____._01");
  make_kvr_directory("LIB", v, {{"A", filled(512, 1)}, {"PROG____._01", filled(1024, 2)}, {"B", filled(768, 3)}});
}

void CheckinTest::make_kvr_directory(const std::string& dir, const Volume& volume,
                                     const std::map<std::string, Bytes>& files) {
  kvrtest::write_kvr_directory(host(dir), volume, files);
}

void CheckinTest::make_file(const std::string& relative, const Bytes& bytes) {
  // Creates missing parent directories first, so a path such as IN/SRC.FILE needs no setup.
  fs::create_directories(fs::path(host(relative)).parent_path());
  kvrtest::write_file(host(relative), bytes);
}

// Every preset is assigned on each call, because these globals outlive a check in and a value left
// from an earlier call would change the next one.
int CheckinTest::command_check_in(const std::string& source, const std::string& dest, const Presets& presets) {
  kvr::cmd_mode = 1;
  std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", source.c_str());
  std::snprintf(kvr::dest_dir, sizeof kvr::dest_dir, "%s", dest.c_str());
  kvr::preset_type = presets.type;
  kvr::preset_record_size = presets.record_size;
  kvr::preset_load_address = presets.load;
  kvr::preset_exec_address = presets.exec;
  kvr::preset_replace = presets.replace ? 1 : 0;
  kvr::preset_kvr_name[0] = '\0';
  if (!presets.name.empty()) {
    // Padded with blanks and cut to exactly ten characters, the form names have in an entry: PROG
    // becomes PROG and six blanks. An empty name leaves the empty string set above.
    std::snprintf(kvr::preset_kvr_name, sizeof kvr::preset_kvr_name, "%-10.10s", presets.name.c_str());
  }
  return kvr::check_in();
}

Bytes CheckinTest::entry(const std::string& dir, int index) const {
  Bytes d = file(dir + "/KVRVTD.DIR");
  // Index 3, for example, starts at 512 + 96 = 608.
  std::size_t at = 2 * 256 + static_cast<std::size_t>(index) * 32;
  if (at + 32 > d.size()) return {};
  return Bytes(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 32);
}

std::string CheckinTest::stored_name(const std::string& dir, int index) const {
  Bytes d = file(dir + "/KVRVTD.DIR");
  if (d.size() < 256) return "";
  const int dir_length = d[18] << 8 | d[19];  // low 16 bits of the label's directory length
  // The name table starts behind the directory sectors. With a length of 12 it begins at byte 14 *
  // 256 = 3584, and the record of index 1 at 3600.
  std::size_t at = static_cast<std::size_t>(2 + dir_length) * 256 + static_cast<std::size_t>(index) * 16;
  std::string name;
  // Stops at a zero byte or after 15 characters, since byte 15 of the record is the marker and not
  // part of the name.
  for (std::size_t i = at; i < at + 15 && i < d.size() && d[i] != 0; ++i) name.push_back(static_cast<char>(d[i]));
  return name;
}

int CheckinTest::name_marker(const std::string& dir, int index) const {
  Bytes d = file(dir + "/KVRVTD.DIR");
  if (d.size() < 256) return -1;
  const int dir_length = d[18] << 8 | d[19];
  std::size_t at = static_cast<std::size_t>(2 + dir_length) * 256 + static_cast<std::size_t>(index) * 16 + 15;
  // A record beyond the end of the file gives -1, which no stored byte can equal.
  return at < d.size() ? d[at] : -1;
}

// The map orders the files by name, so two snapshots compare equal whatever order the file system
// lists them in.
std::map<std::string, Bytes> CheckinTest::snapshot(const std::string& dir) const {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(host(dir))) {
    files[e.path().filename().string()] = kvrtest::read_file(e.path().string());
  }
  return files;
}

// The readers from here on expect a full 32-byte entry and do not check its length. Numbers are
// stored high byte first.
std::string entry_name(const Bytes& entry) { return std::string(entry.begin(), entry.begin() + 10); }
std::uint16_t entry_type_of(const Bytes& entry) { return static_cast<std::uint16_t>(entry[10] << 8 | entry[11]); }
std::uint32_t entry_start(const Bytes& entry) { return kvrtest::be32(entry, 12); }
std::uint32_t entry_count(const Bytes& entry) { return kvrtest::be32(entry, 16); }
Bytes entry_tail(const Bytes& entry) { return Bytes(entry.begin() + 28, entry.end()); }

}  // namespace citest
