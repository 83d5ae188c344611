#include "copy/copy_fixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "copy/copy.h"
#include "core/state.h"
#include "console/input.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/bios_disc.h"
#include "volume/sector_io.h"

namespace copytest {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

Bytes sector_pattern(unsigned sector) {
  Bytes b(256);
  b[0] = static_cast<std::uint8_t>(sector >> 8);
  b[1] = static_cast<std::uint8_t>(sector);
  for (unsigned i = 2; i < 256; ++i) b[i] = static_cast<std::uint8_t>(sector * 7 + i);
  return b;
}

Bytes pattern_run(unsigned first, unsigned n) {
  Bytes out;
  for (unsigned s = first; s < first + n; ++s) {
    Bytes one = sector_pattern(s);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

Bytes raw_disc(int kind, const Volume& volume) {
  Bytes out = pattern_run(0, static_cast<unsigned>(KIND_SECTORS[kind]));
  // The label, the zero sector and the directory; a disc has no name table.
  std::size_t head = static_cast<std::size_t>(2 + volume.dir_length()) * 256;
  std::memcpy(out.data(), volume.bytes().data(), std::min({out.size(), volume.bytes().size(), head}));
  return out;
}

Bytes imd_disc(int kind, const Bytes& raw, const std::set<int>& bad_sectors) {
  const std::string header = "IMD 1.18: 29/06/2013  9:30:22\r\nCopy test disc";
  Bytes out(header.begin(), header.end());
  out.push_back(0x1A);
  const int heads = kind == 2 ? 1 : 2;
  const int first_id = kind == 3 ? 1 : 0;
  const int tracks = KIND_SECTORS[kind] / 16;
  for (int t = 0; t < tracks; ++t) {
    out.insert(out.end(), {5, static_cast<std::uint8_t>(t / heads), static_cast<std::uint8_t>(t % heads), 16, 1});
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(first_id + i));
    for (int i = 0; i < 16; ++i) {
      int sector = t * 16 + i;
      if (bad_sectors.count(sector)) {
        out.push_back(0x00);
        continue;
      }
      out.push_back(0x01);
      out.insert(out.end(), raw.begin() + sector * 256, raw.begin() + (sector + 1) * 256);
    }
  }
  return out;
}

Bytes entry_at(const Bytes& volume, int index, int dir_start) {
  std::size_t at = static_cast<std::size_t>(dir_start) * 256 + static_cast<std::size_t>(index) * 32;
  return Bytes(volume.begin() + static_cast<long>(at), volume.begin() + static_cast<long>(at + 32));
}

std::uint16_t type_at(const Bytes& volume, int index, int dir_start) {
  Bytes e = entry_at(volume, index, dir_start);
  return static_cast<std::uint16_t>(e[10] << 8 | e[11]);
}

std::uint32_t start_at(const Bytes& volume, int index, int dir_start) {
  return be32(entry_at(volume, index, dir_start).data() + 12);
}

std::string name_at(const Bytes& volume, int index, int dir_start) {
  Bytes e = entry_at(volume, index, dir_start);
  std::string name(e.begin(), e.begin() + 10);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string record_name_at(const Bytes& dir_file, int index, int table_sector) {
  std::size_t at = static_cast<std::size_t>(table_sector) * 256 + static_cast<std::size_t>(index) * 16;
  if (at + 16 > dir_file.size()) return "";
  return std::string(reinterpret_cast<const char*>(dir_file.data() + at), strnlen(reinterpret_cast<const char*>(dir_file.data() + at), 15));
}

Bytes sectors_of(const Bytes& image, unsigned first, unsigned count) {
  std::size_t from = static_cast<std::size_t>(first) * 256;
  std::size_t to = from + static_cast<std::size_t>(count) * 256;
  if (to > image.size()) return {};
  return Bytes(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(to));
}

void CopyTest::SetUp() {
  kvrtest::KvrTest::SetUp();
  kvr::reset_sector_io();
  kvr::forget_disc_images();
  kvr::copy_disc_transfers = {};
}

void CopyTest::TearDown() {
  if (kvr::dest_dir_fd > 0) kvr::dos_close(kvr::dest_dir_fd);
  kvr::dest_dir_fd = 0;
  kvrtest::KvrTest::TearDown();
}

std::string CopyTest::make_kvr_directory(const std::string& name, const Volume& volume,
                                         const std::map<std::string, Bytes>& files) {
  std::string dir = host(name);
  kvrtest::write_kvr_directory(dir, volume, files);
  return dir;
}

std::string CopyTest::insert_disc(const Bytes& image, const std::string& name) {
  std::string path = temp(name);
  kvrtest::write_file(path, image);
  map_image('A', path);
  return path;
}

int CopyTest::disc_to_dir(const std::string& dest, bool quiet) {
  enter_cmd_mode(quiet);
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  std::strcpy(kvr::dest_dir, dest.c_str());
  return kvr::copy_disc_to_dir();
}

int CopyTest::dir_to_dir(const std::string& src, const std::string& dest) {
  enter_cmd_mode();
  std::strcpy(kvr::src_dir, src.c_str());
  std::strcpy(kvr::dest_dir, dest.c_str());
  return kvr::copy_dir_to_dir();
}

int CopyTest::dir_to_disc(const std::string& src) {
  enter_cmd_mode();
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  std::strcpy(kvr::src_dir, src.c_str());
  return kvr::copy_dir_to_disc();
}

std::vector<std::string> CopyTest::out_lines() const {
  std::vector<std::string> lines;
  std::stringstream in(streams.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace copytest
