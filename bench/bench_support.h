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
#include "support/volume_builder.h"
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

}  // namespace kvrbench
