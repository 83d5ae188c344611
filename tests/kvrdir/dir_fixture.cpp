/*
 * Builds directory-file images in memory and reads records back out of them for the tests to
 * compare. DirFile::bytes lays out 256-byte sectors in the order label, filler, directory, name
 * table, taking its entries from entry_bytes and its name records ready-made from the caller. The
 * readers find 32-byte entries and 16-byte name records by index, and answer with an empty or zero
 * value when the index lies beyond the end of the file.
 */
#include "dir_fixture.h"

#include <cstring>

#include "support/volume_builder.h"
#include "volume/records.h"

namespace kvrdirtest {

std::uint32_t be32(const std::uint8_t* p) { return kvr::get_be32(p); }

Bytes entry_bytes(const Entry& entry) {
  kvrtest::Entry e;
  e.name = entry.name.substr(0, 10);
  e.type = entry.type;
  e.start = entry.start;
  e.count = entry.count;
  e.created = {1, 2, 3, 4, 5, 6};
  e.protect = {0xAB, 0xCD};  // with the record words: the implementation field AB CD 00 10
  e.record_words = 0x0010;
  return e.bytes();
}

// The name takes at most 15 bytes and the rest stays zero, so a 15-character name has no
// terminating zero before the marker in byte 15.
NameRecord name_record(const std::string& name, std::uint8_t marker) {
  NameRecord r{};
  std::memcpy(r.data(), name.data(), name.size() < 15 ? name.size() : 15);
  r[15] = marker;
  return r;
}

Bytes DirFile::bytes() const {
  kvrtest::Volume volume(dir_length);
  for (int i = 0; i < static_cast<int>(entries.size()) && i < 8 * dir_length; ++i) {
    volume.set_entry_bytes(i, entry_bytes(entries[i]));
  }
  Bytes file = volume.bytes();
  // The label's geometry, and the sectors between the label and the directory
  // filled with their own numbers.
  kvr::put_be32(file.data() + kvr::LABEL_DIR_START, dir_start);
  kvr::put_be32(file.data() + kvr::LABEL_TRACKS_PER_SURFACE, 1);
  kvr::put_be32(file.data() + kvr::LABEL_SURFACE_COUNT, 1);
  kvr::put_be32(file.data() + kvr::LABEL_SECTORS_PER_TRACK, 5000);
  // The builder's image has its directory at sector 2, so a later start pushes everything from
  // byte 512 on back; dir_start 3 inserts one sector.
  if (dir_start > 2) file.insert(file.begin() + 2 * 256, static_cast<std::size_t>(dir_start - 2) * 256, 0);
  for (int s = 1; s < dir_start; ++s) std::memset(file.data() + s * 256, s, 256);
  // The eight entries of a directory sector need 8 x 16 = 128 bytes of names, half a sector,
  // rounded up here: 13 directory sectors take 7 table sectors.
  std::size_t table_end = (static_cast<std::size_t>(table_sector()) + (dir_length + 1) / 2) * 256;
  file.resize(name_table ? table_end : static_cast<std::size_t>(table_sector()) * 256, 0);
  if (name_table) {
    for (const auto& [index, record] : names) {
      std::size_t offset = static_cast<std::size_t>(table_sector()) * 256 + static_cast<std::size_t>(index) * 16;
      if (offset + 16 <= file.size()) std::memcpy(file.data() + offset, record.data(), 16);
    }
  }
  return file;
}

Bytes entry_at(const Bytes& file, int dir_start, int index) {
  std::size_t offset = static_cast<std::size_t>(dir_start) * 256 + static_cast<std::size_t>(index) * 32;
  if (offset + 32 > file.size()) return {};
  return Bytes(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset) + 32);
}

// An entry beyond the file gives 0 too, which is also the type of a purged entry.
std::uint16_t type_at(const Bytes& file, int dir_start, int index) {
  Bytes e = entry_at(file, dir_start, index);
  return e.empty() ? 0 : static_cast<std::uint16_t>(e[10] << 8 | e[11]);
}

std::uint32_t start_at(const Bytes& file, int dir_start, int index) {
  Bytes e = entry_at(file, dir_start, index);
  return e.empty() ? 0 : be32(e.data() + 12);
}

std::string name_in(const Bytes& entry) {
  if (entry.size() < 10) return "";
  std::string name(entry.begin(), entry.begin() + 10);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

NameRecord record_at(const Bytes& file, int table_sector, int index) {
  NameRecord r{};
  std::size_t offset = static_cast<std::size_t>(table_sector) * 256 + static_cast<std::size_t>(index) * 16;
  if (offset + 16 <= file.size()) std::memcpy(r.data(), file.data() + offset, 16);
  return r;
}

std::string record_name(const NameRecord& record) {
  std::string name;
  for (int i = 0; i < 15 && record[i] != 0; ++i) name.push_back(static_cast<char>(record[i]));
  return name;
}

}  // namespace kvrdirtest
