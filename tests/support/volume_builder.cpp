/*
 * Builds volume images and directory files for tests and reads fields back out of such bytes.
 * Volume lays out a label sector, a directory of 32-byte entries and a table of 16-byte name
 * records, and its setters overwrite parts of that one buffer. DirFile::bytes starts from a Volume
 * and reshapes the result into a file with its own directory start. The readers near the end
 * answer with empty or zero values when the place asked for lies beyond the data. Numbers are
 * stored high byte first.
 */
#include "support/volume_builder.h"

#include <cstring>

namespace kvrtest {

namespace {

constexpr int SECTOR = 256;

void put32(Bytes& b, std::size_t at, std::uint32_t v) { put_be32(b.data() + at, v); }

// The label's fields.
constexpr int LABEL_DIR_START = 8;
constexpr int LABEL_TRACKS_PER_SURFACE = 24;
constexpr int LABEL_SURFACE_COUNT = 28;
constexpr int LABEL_SECTORS_PER_TRACK = 32;

// Blank name with FF FF in the type field; the remaining bytes are zero.
const std::uint8_t END_MARKER[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0xFF, 0xFF};

}  // namespace

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
  // Widened before the shift, since a byte promoted to int could be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t be32(const Bytes& b, std::size_t at) { return be32(b.data() + at); }

void put_be32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

std::vector<std::uint8_t> Entry::bytes() const {
  std::vector<std::uint8_t> b(32, 0);
  // Exactly ten characters: a shorter name is filled with spaces, a longer one is cut.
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

// A directory sector holds eight entries and a name-table sector sixteen records, hence half as
// many sectors for the table. A directory of 4 sectors starting at 2 gives 8 sectors in all.
Volume::Volume(int dir_length, const std::string& volume_name, int dir_start)
    : dir_start_(dir_start),
      dir_length_(dir_length),
      bytes_(static_cast<std::size_t>(dir_start + dir_length + dir_length / 2) * SECTOR, 0) {
  bytes_[0] = 0x80;
  // Six characters are read, so volume_name must be at least that long.
  for (int i = 0; i < 6; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(volume_name[i]);
  put32(bytes_, LABEL_DIR_START, static_cast<std::uint32_t>(dir_start));
  bytes_[12] = 0x10;
  put32(bytes_, 16, static_cast<std::uint32_t>(dir_length));
  bytes_[21] = 1;
  // Every slot begins as an end marker, so the directory ends right after whichever entries are
  // set from slot 0 on without a gap.
  for (int slot = 0; slot < dir_length * 8; ++slot) {
    std::memcpy(bytes_.data() + static_cast<std::size_t>(dir_start) * SECTOR + slot * 32, END_MARKER, 32);
  }
}

void Volume::set_entry(int index, const Entry& entry) { set_entry_bytes(index, entry.bytes()); }

// bytes must hold at least 32 bytes, and the slot must lie inside the image. With the directory at
// sector 2, index 9 goes to byte 800.
void Volume::set_entry_bytes(int index, const std::vector<std::uint8_t>& bytes) {
  std::memcpy(bytes_.data() + static_cast<std::size_t>(dir_start_) * SECTOR + index * 32, bytes.data(), 32);
}

void Volume::set_name_record(int index, const std::string& name, std::uint8_t marker) {
  std::size_t at = static_cast<std::size_t>(dir_start_ + dir_length_) * SECTOR + static_cast<std::size_t>(index) * 16;
  std::memset(bytes_.data() + at, 0, 16);
  // A name of 15 or more bytes fills the field with no zero after it; the marker follows directly.
  std::memcpy(bytes_.data() + at, name.data(), name.size() < 15 ? name.size() : 15);
  bytes_[at + 15] = marker;
}

// Changes only the number in the label. dir_length_ stays, so name records still go where the real
// directory ends.
void Volume::set_dir_length_field(std::uint32_t length) { put32(bytes_, 16, length); }

void Volume::set_geometry(std::uint32_t tracks, std::uint32_t surfaces, std::uint32_t sectors) {
  put32(bytes_, LABEL_TRACKS_PER_SURFACE, tracks);
  put32(bytes_, LABEL_SURFACE_COUNT, surfaces);
  put32(bytes_, LABEL_SECTORS_PER_TRACK, sectors);
}

void Volume::set_sector(int sector, const std::vector<std::uint8_t>& bytes) {
  // Writing past the end grows the image: sector 9 in an image of 5 sectors makes it 10, the new
  // ones zero.
  if (static_cast<int>(bytes_.size()) < (sector + 1) * SECTOR) resize_sectors(sector + 1);
  // Fewer than 256 bytes leave the rest of the sector as it was; more are ignored.
  std::memcpy(bytes_.data() + static_cast<std::size_t>(sector) * SECTOR, bytes.data(),
              bytes.size() < 256 ? bytes.size() : 256);
}

void Volume::resize_sectors(int sectors) { bytes_.resize(static_cast<std::size_t>(sectors) * SECTOR, 0); }

// Takes any byte count, so the image can end in the middle of a sector.
void Volume::truncate_bytes(std::size_t size) { bytes_.resize(size); }

std::vector<std::uint8_t> bdat_header(std::uint32_t records) {
  std::vector<std::uint8_t> b(256, 0xFF);
  std::memset(b.data(), 0, 8);
  put32(b, 8, records);
  return b;
}

Bytes entry_bytes(const DirFileEntry& entry) {
  Entry e;
  e.name = entry.name.substr(0, 10);
  e.type = entry.type;
  e.start = entry.start;
  e.count = entry.count;
  e.created = {1, 2, 3, 4, 5, 6};
  e.protect = {0xAB, 0xCD};  // with the record words: the implementation field AB CD 00 10
  e.record_words = 0x0010;
  return e.bytes();
}

NameRecord name_record(const std::string& name, std::uint8_t marker) {
  NameRecord r{};
  std::memcpy(r.data(), name.data(), name.size() < 15 ? name.size() : 15);
  r[15] = marker;
  return r;
}

Bytes DirFile::bytes() const {
  Volume volume(dir_length);
  // Entries beyond the directory's 8 * dir_length slots are dropped.
  for (int i = 0; i < static_cast<int>(entries.size()) && i < 8 * dir_length; ++i) {
    volume.set_entry_bytes(i, entry_bytes(entries[i]));
  }
  Bytes file = volume.bytes();
  // The label's geometry, and the sectors between the label and the directory
  // filled with their own numbers.
  put32(file, LABEL_DIR_START, dir_start);
  put32(file, LABEL_TRACKS_PER_SURFACE, 1);
  put32(file, LABEL_SURFACE_COUNT, 1);
  put32(file, LABEL_SECTORS_PER_TRACK, 5000);
  // The insertion pushes the directory back to dir_start. With 5, three sectors go in at byte 512,
  // and sectors 1 to 4 are then filled with the bytes 1 to 4.
  if (dir_start > 2) file.insert(file.begin() + 2 * 256, static_cast<std::size_t>(dir_start - 2) * 256, 0);
  for (int s = 1; s < dir_start; ++s) std::memset(file.data() + s * 256, s, 256);
  // Rounded up, so that an odd length has room for all its records: 3 directory sectors have 24
  // slots and get 2 table sectors, or 32 records.
  std::size_t table_end = (static_cast<std::size_t>(table_sector()) + (dir_length + 1) / 2) * 256;
  file.resize(name_table ? table_end : static_cast<std::size_t>(table_sector()) * 256, 0);
  if (name_table) {
    for (const auto& [index, record] : names) {
      std::size_t offset = static_cast<std::size_t>(table_sector()) * 256 + static_cast<std::size_t>(index) * 16;
      // A record that would reach past the table is left out.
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
  // 0 also stands for an entry outside the file, so it cannot be told from a stored type of 0.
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
  // Outside the file the record stays all zero, which record_name reads as an empty name.
  if (offset + 16 <= file.size()) std::memcpy(r.data(), file.data() + offset, 16);
  return r;
}

std::string record_name(const NameRecord& record) {
  std::string name;
  for (int i = 0; i < 15 && record[i] != 0; ++i) name.push_back(static_cast<char>(record[i]));
  return name;
}

Bytes sectors_of(const Bytes& image, unsigned first, unsigned count) {
  std::size_t from = static_cast<std::size_t>(first) * 256;
  std::size_t to = from + static_cast<std::size_t>(count) * 256;
  // A range that runs past the end gives nothing at all, not the part that exists.
  if (to > image.size()) return {};
  return Bytes(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(to));
}

// The length leaves out the padding: "ABC" becomes 00 03 41 42 43 20. The space keeps the next
// record at an even offset.
Bytes ascii_record(const std::string& text) {
  Bytes r = {static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size())};
  for (char ch : text) r.push_back(static_cast<std::uint8_t>(ch));
  if (text.size() % 2 != 0) r.push_back(' ');
  return r;
}

Bytes ascii_file(const Bytes& records) {
  Bytes f = records;
  f.push_back(0xFF);
  f.push_back(0xFF);
  // The end mark counts towards the size: 254 bytes of records fill one sector exactly, 256 need a
  // second.
  f.resize((f.size() + 255) / 256 * 256, 0xFF);
  return f;
}

}  // namespace kvrtest
