// The one builder and reader of volumes and directory files for the tests,
// the benchmarks and the fuzz targets: a label, a directory of entries, a
// name table, and (for disc images) data sectors, built and read byte by byte
// with offsets of its own, never with the program's record code, so that a
// fault there cannot hide behind the same fault here. Disc images are in
// support/disc_images.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/platform_harness.h"

namespace kvrtest {

using Bytes = std::vector<std::uint8_t>;

// Big-endian numbers, as every VTD record holds them.
std::uint16_t be16(const std::uint8_t* p);
std::uint32_t be32(const std::uint8_t* p);
std::uint32_t be32(const Bytes& b, std::size_t at);
void put_be32(std::uint8_t* p, std::uint32_t value);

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
  // sectors of end markers from sector 2 (or from dir_start: other machines
  // put the directory at sector 1 too), then the name table (zeros). The
  // label's geometry fields hold zeros, as on most discs made elsewhere.
  explicit Volume(int dir_length, const std::string& volume_name = "KVR_C ", int dir_start = 2);

  void set_entry(int index, const Entry& entry);
  void set_entry_bytes(int index, const std::vector<std::uint8_t>& bytes);
  void set_name_record(int index, const std::string& name, std::uint8_t marker = 0);
  void set_dir_length_field(std::uint32_t length);
  // The label's tracks per surface, surfaces and sectors per track.
  void set_geometry(std::uint32_t tracks, std::uint32_t surfaces, std::uint32_t sectors);
  // Disc data: sector n of the image (the volume grows as needed).
  void set_sector(int sector, const std::vector<std::uint8_t>& bytes);
  void resize_sectors(int sectors);
  void truncate_bytes(std::size_t size);

  int dir_start() const { return dir_start_; }
  int dir_length() const { return dir_length_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  int dir_start_;
  int dir_length_;
  std::vector<std::uint8_t> bytes_;
};

// A BDAT header sector holding a record count.
std::vector<std::uint8_t> bdat_header(std::uint32_t records);
// One KVR ASCII record as it stands in a file: length word, text, a blank to
// an even length.
Bytes ascii_record(const std::string& text);
// The records, the end word and 0xFF to a whole sector.
Bytes ascii_file(const Bytes& records);

// ---- Directory files laid out in full ----------------------------------------

using NameRecord = std::array<std::uint8_t, 16>;

struct DirFileEntry {
  std::string name;  // blank padded to 10; longer texts are cut
  std::uint16_t type;
  std::uint32_t start;
  std::uint32_t count;
};

// 32 bytes: the name, type, start and count, a created stamp of 01 02 03 04 05 06,
// volume flag 0x8001 and the implementation field AB CD 00 10.
Bytes entry_bytes(const DirFileEntry& entry);

NameRecord name_record(const std::string& name, std::uint8_t marker = 1);

// A directory file: label, sectors 1 to dir_start - 1 filled with their sector
// number, the entries from index 0 followed by end markers, and the name
// table with the records given.
struct DirFile {
  std::uint16_t dir_start = 2;
  std::uint16_t dir_length = 12;
  std::vector<DirFileEntry> entries;
  std::map<int, NameRecord> names;
  bool name_table = true;  // false: the file ends after the directory
  Bytes bytes() const;
  std::uint16_t table_sector() const { return static_cast<std::uint16_t>(dir_start + dir_length); }
};

// ---- Records read back -------------------------------------------------------

// The entry at an index of a volume's or a directory file's directory (empty
// when the bytes end before it), and its fields (0 or "" then).
Bytes entry_at(const Bytes& file, int dir_start, int index);
std::uint16_t type_at(const Bytes& file, int dir_start, int index);
std::uint32_t start_at(const Bytes& file, int dir_start, int index);
std::string name_in(const Bytes& entry);  // the 10 name bytes, trailing blanks dropped
// A name record of the name table (zeros when the bytes end before it), and
// its name up to its first zero.
NameRecord record_at(const Bytes& file, int table_sector, int index);
std::string record_name(const NameRecord& record);
// count sectors from first (empty when the image ends before them).
Bytes sectors_of(const Bytes& image, unsigned first, unsigned count);

// A KVR directory on the host: the folder made when missing, KVRVTD.DIR holding
// the volume's bytes and the given DOS files, all read-only as at rest.
void write_kvr_directory(const std::string& host_dir, const Volume& volume,
                         const std::map<std::string, std::vector<std::uint8_t>>& files = {});

}  // namespace kvrtest
