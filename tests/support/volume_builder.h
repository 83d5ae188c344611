// Volumes built byte by byte for the tests: a label, a
// directory of entries, a name table, and (for disc images) data sectors.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "support/harness.h"

namespace kvrtest {

inline constexpr std::array<std::uint8_t, 6> STAMP_1989{0x89, 0x03, 0x05, 0x14, 0x07, 0x09};

struct Entry {
  std::string name;  // padded with blanks to 10
  std::uint16_t type = 0;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 6> created = STAMP_1989;
  std::array<std::uint8_t, 2> protect{' ', ' '};
  std::uint16_t record_words = 128;

  std::vector<std::uint8_t> bytes() const;
};

class Volume {
 public:
  // A label naming the volume, sector 1 of zeros, dir_length directory
  // sectors of end markers from sector 2, then the name table (zeros).
  explicit Volume(int dir_length, const std::string& volume_name = "KVR_C ");

  void set_entry(int index, const Entry& entry);
  void set_entry_bytes(int index, const std::vector<std::uint8_t>& bytes);
  void set_name_record(int index, const std::string& name, std::uint8_t marker = 0);
  void set_dir_length_field(std::uint32_t length);
  // Disc data: sector n of the image (the volume grows as needed).
  void set_sector(int sector, const std::vector<std::uint8_t>& bytes);
  void resize_sectors(int sectors);
  void truncate_bytes(std::size_t size);

  int dir_length() const { return dir_length_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  int dir_length_;
  std::vector<std::uint8_t> bytes_;
};

// A BDAT header sector holding a record count.
std::vector<std::uint8_t> bdat_header(std::uint32_t records);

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

// A KVR directory on the host: the folder made when missing, KVRVTD.DIR holding
// the volume's bytes and the given DOS files, all read-only as at rest.
void write_kvr_directory(const std::string& host_dir, const Volume& volume,
                         const std::map<std::string, std::vector<std::uint8_t>>& files = {});

}  // namespace kvrtest
