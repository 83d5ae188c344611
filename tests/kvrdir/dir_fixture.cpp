#include "dir_fixture.h"

#include <cstring>

namespace kvrdirtest {

namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

Bytes end_entry() {
  Bytes e(32, 0);
  std::memset(e.data(), ' ', 10);
  e[10] = 0xFF;
  e[11] = 0xFF;
  return e;
}

}  // namespace

std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

Bytes entry_bytes(const Entry& entry) {
  Bytes e(32, 0);
  std::memset(e.data(), ' ', 10);
  std::memcpy(e.data(), entry.name.data(), entry.name.size() < 10 ? entry.name.size() : 10);
  e[10] = static_cast<std::uint8_t>(entry.type >> 8);
  e[11] = static_cast<std::uint8_t>(entry.type);
  put32(e.data() + 12, entry.start);
  put32(e.data() + 16, entry.count);
  const std::uint8_t created[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(e.data() + 20, created, 6);
  e[26] = 0x80;
  e[27] = 0x01;
  e[28] = 0xAB;
  e[29] = 0xCD;
  e[31] = 0x10;
  return e;
}

NameRecord name_record(const std::string& name, std::uint8_t marker) {
  NameRecord r{};
  std::memcpy(r.data(), name.data(), name.size() < 15 ? name.size() : 15);
  r[15] = marker;
  return r;
}

Bytes DirFile::bytes() const {
  std::size_t sectors = static_cast<std::size_t>(dir_start) + dir_length + (name_table ? (dir_length + 1) / 2 : 0);
  Bytes file(sectors * 256, 0);
  std::uint8_t* label = file.data();
  label[0] = 0x80;
  std::memcpy(label + 2, "KVR_C ", 6);
  put32(label + 8, dir_start);
  label[12] = 0x10;
  put32(label + 16, dir_length);
  label[21] = 1;
  put32(label + 24, 1);
  put32(label + 28, 1);
  put32(label + 32, 5000);
  for (int s = 1; s < dir_start; ++s) std::memset(file.data() + s * 256, s, 256);
  Bytes end = end_entry();
  for (int i = 0; i < 8 * dir_length; ++i) {
    Bytes e = i < static_cast<int>(entries.size()) ? entry_bytes(entries[i]) : end;
    std::memcpy(file.data() + dir_start * 256 + i * 32, e.data(), 32);
  }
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
