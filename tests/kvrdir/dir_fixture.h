// Directory files for the directory-file and Pack tests, made with the shared
// volume builder, and readers of the records in a directory file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvrdirtest {

using Bytes = std::vector<std::uint8_t>;
using NameRecord = std::array<std::uint8_t, 16>;

struct Entry {
  std::string name;  // blank padded to 10; longer texts are cut
  std::uint16_t type;
  std::uint32_t start;
  std::uint32_t count;
};

// 32 bytes: the name, type, start and count, a created stamp of 01 02 03 04 05 06,
// volume flag 0x8001 and the implementation field AB CD 00 10.
Bytes entry_bytes(const Entry& entry);

NameRecord name_record(const std::string& name, std::uint8_t marker = 1);

// A directory file: label, sectors 1 to dir_start - 1 filled with their sector
// number, the entries from index 0 followed by END_ENTRY records, and the name
// table with the records given.
struct DirFile {
  std::uint16_t dir_start = 2;
  std::uint16_t dir_length = 12;
  std::vector<Entry> entries;
  std::map<int, NameRecord> names;
  bool name_table = true;  // false: the file ends after the directory
  Bytes bytes() const;
  std::uint16_t table_sector() const { return static_cast<std::uint16_t>(dir_start + dir_length); }
};

// Records read back from a directory file's bytes.
Bytes entry_at(const Bytes& file, int dir_start, int index);
std::uint16_t type_at(const Bytes& file, int dir_start, int index);
std::uint32_t start_at(const Bytes& file, int dir_start, int index);
std::string name_in(const Bytes& entry);  // the 10 name bytes, trailing blanks dropped
NameRecord record_at(const Bytes& file, int table_sector, int index);
std::string record_name(const NameRecord& record);

std::uint32_t be32(const std::uint8_t* p);

}  // namespace kvrdirtest
