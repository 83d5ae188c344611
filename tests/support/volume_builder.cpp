#include "support/volume_builder.h"

#include <cstring>

namespace kvrtest {

namespace {

constexpr int SECTOR = 256;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

const std::uint8_t END_MARKER[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0xFF, 0xFF};

}  // namespace

std::vector<std::uint8_t> Entry::bytes() const {
  std::vector<std::uint8_t> b(32, 0);
  for (int i = 0; i < 10; ++i) b[i] = i < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[i]) : ' ';
  b[10] = static_cast<std::uint8_t>(type >> 8);
  b[11] = static_cast<std::uint8_t>(type);
  put32(b, 12, start);
  put32(b, 16, count);
  std::memcpy(b.data() + 20, created.data(), 6);
  b[26] = 0x80;
  b[27] = 0x01;
  b[28] = protect[0];
  b[29] = protect[1];
  b[30] = static_cast<std::uint8_t>(record_words >> 8);
  b[31] = static_cast<std::uint8_t>(record_words);
  return b;
}

Volume::Volume(int dir_length, const std::string& volume_name)
    : dir_length_(dir_length), bytes_(static_cast<std::size_t>(2 + dir_length + dir_length / 2) * SECTOR, 0) {
  bytes_[0] = 0x80;
  for (int i = 0; i < 6; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(volume_name[i]);
  put32(bytes_, 8, 2);
  bytes_[12] = 0x10;
  put32(bytes_, 16, static_cast<std::uint32_t>(dir_length));
  bytes_[21] = 1;
  for (int slot = 0; slot < dir_length * 8; ++slot) std::memcpy(bytes_.data() + 2 * SECTOR + slot * 32, END_MARKER, 32);
}

void Volume::set_entry(int index, const Entry& entry) { set_entry_bytes(index, entry.bytes()); }

void Volume::set_entry_bytes(int index, const std::vector<std::uint8_t>& bytes) {
  std::memcpy(bytes_.data() + 2 * SECTOR + index * 32, bytes.data(), 32);
}

void Volume::set_name_record(int index, const std::string& name, std::uint8_t marker) {
  std::size_t at = static_cast<std::size_t>(2 + dir_length_) * SECTOR + static_cast<std::size_t>(index) * 16;
  std::memset(bytes_.data() + at, 0, 16);
  std::memcpy(bytes_.data() + at, name.data(), name.size() < 15 ? name.size() : 15);
  bytes_[at + 15] = marker;
}

void Volume::set_dir_length_field(std::uint32_t length) { put32(bytes_, 16, length); }

void Volume::set_sector(int sector, const std::vector<std::uint8_t>& bytes) {
  if (static_cast<int>(bytes_.size()) < (sector + 1) * SECTOR) resize_sectors(sector + 1);
  std::memcpy(bytes_.data() + static_cast<std::size_t>(sector) * SECTOR, bytes.data(),
              bytes.size() < 256 ? bytes.size() : 256);
}

void Volume::resize_sectors(int sectors) { bytes_.resize(static_cast<std::size_t>(sectors) * SECTOR, 0); }

void Volume::truncate_bytes(std::size_t size) { bytes_.resize(size); }

std::vector<std::uint8_t> bdat_header(std::uint32_t records) {
  std::vector<std::uint8_t> b(256, 0xFF);
  std::memset(b.data(), 0, 8);
  put32(b, 8, records);
  return b;
}

void ScreenRecorder::refresh() {
  std::vector<std::string> rows;
  for (int r = 0; r < kvr::SCREEN_ROWS; ++r) rows.push_back(kvrtest::row_text(0, r));
  shots_.push_back(rows);
}

int ScreenRecorder::find(int row, const std::string& text) const {
  for (std::size_t i = 0; i < shots_.size(); ++i) {
    if (shots_[i][static_cast<std::size_t>(row)].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

void write_kvr_directory(const std::string& host_dir, const Volume& volume,
                         const std::map<std::string, std::vector<std::uint8_t>>& files) {
  make_directory(host_dir);
  write_file(host_dir + "/KVRVTD.DIR", volume.bytes());
  make_read_only(host_dir + "/KVRVTD.DIR");
  for (const auto& [name, bytes] : files) {
    write_file(host_dir + "/" + name, bytes);
    make_read_only(host_dir + "/" + name);
  }
}

}  // namespace kvrtest
