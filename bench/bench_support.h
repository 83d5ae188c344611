// Small pieces the benchmark programs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/pc_console.h"
#include "volume/records.h"

namespace kvrbench {

// Standard output dropped, messages kept so that a failed run can say why.
class QuietStreams : public kvr::OutputStreams {
 public:
  void write_out(const char*, std::size_t) override {}
  void write_err(const char* text, std::size_t length) override { errors.append(text, length); }
  std::string errors;
};

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A directory file of dir_length directory sectors (and its name table), all
// zero but the label; the caller fills in the entries.
inline std::vector<std::uint8_t> empty_directory_file(int dir_length) {
  const int table_sector = 2 + dir_length;
  std::vector<std::uint8_t> file(static_cast<std::size_t>(table_sector + (dir_length + 1) / 2) * 256, 0);
  file[0] = 0x80;
  std::memcpy(&file[2], "KVR_C ", 6);
  kvr::put_be32(&file[8], 2);
  kvr::put_be32(&file[16], static_cast<std::uint32_t>(dir_length));
  return file;
}

}  // namespace kvrbench
