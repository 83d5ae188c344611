/*
 * Turns a plan of a floppy disc into the bytes of an HFE file and gets the sectors back out of
 * such a file. hfe_plan lays raw sectors out as tracks, hfe_file adds the header and track table,
 * and hfe_track_bytes encodes a side as MFM cells through CellWriter. On the way back parse_hfe
 * follows the track table, decode_side searches a side for sync marks, and vtd_sectors joins the
 * sectors in disc order. Both directions share crc16.
 */
#include "support/hfe_images.h"

#include <algorithm>
#include <cstring>

#include "support/disc_images.h"

namespace kvrtest {

namespace {

// CRC-16 with polynomial 0x1021 from 0xFFFF, a bit at a time.
std::uint16_t crc16(const Bytes& bytes) {
  // There is no final inversion, so a field followed by its own CRC, high byte first, comes to 0;
  // decode_side checks fields that way.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      bool in = ((byte >> bit) & 1) != 0;
      bool top = (crc & 0x8000) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (in != top) crc ^= 0x1021;
    }
  }
  return crc;
}

// Cells one per element, as a head meets them.
struct CellWriter {
  std::vector<std::uint8_t> cells;
  // The last data bit carries over from byte to byte, since the first clock cell of a byte depends
  // on it.
  bool previous = false;
  // missing_clock: the data bit (7 first) whose clock cell a sync mark drops.
  void byte(std::uint8_t b, int missing_clock = -1) {
    for (int bit = 7; bit >= 0; --bit) {
      bool data = ((b >> bit) & 1) != 0;
      // A clock cell is 1 only between two 0 data bits. 0xA1 would give the cells 0x44A9; with the
      // clock of bit 2 dropped it gives 0x4489, which ordinary data bytes never encode to in step.
      bool clock = !previous && !data && bit != missing_clock;
      cells.push_back(clock ? 1 : 0);
      cells.push_back(data ? 1 : 0);
      previous = data;
    }
  }
  void bytes(const Bytes& b) {
    for (std::uint8_t v : b) byte(v);
  }
  void run(std::uint8_t b, int n) {
    for (int i = 0; i < n; ++i) byte(b);
  }
  void a1() { byte(0xA1, 2); }
  void c2() { byte(0xC2, 3); }
};

// Appends the CRC high byte first; damage flips the lowest bit of each CRC byte, so the check is
// sure to fail while the field keeps its length.
Bytes with_crc(Bytes field, bool damage) {
  std::uint16_t crc = crc16(field);
  if (damage) crc ^= 0x0101;
  field.push_back(static_cast<std::uint8_t>(crc >> 8));
  field.push_back(static_cast<std::uint8_t>(crc));
  return field;
}

void put16le(Bytes& b, std::size_t at, std::size_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

Bytes hfe_track_bytes(const HfeTrackPlan& t, std::size_t side_bytes) {
  CellWriter w;
  w.run(0x4E, t.gap4a);
  if (t.index_mark) {
    w.run(0x00, t.sync);
    w.c2();
    w.c2();
    w.c2();
    w.byte(0xFC);
  }
  w.run(0x4E, t.gap1);
  for (const HfeSectorPlan& s : t.sectors) {
    w.run(0x00, t.sync);
    w.a1();
    w.a1();
    w.a1();
    // The CRC covers the three sync bytes too, so they are put into the field for the sum and then
    // cut off: a1() has already written them with their missing clocks.
    Bytes id = with_crc({0xA1, 0xA1, 0xA1, 0xFE, static_cast<std::uint8_t>(s.cylinder), static_cast<std::uint8_t>(s.head),
                         static_cast<std::uint8_t>(s.id), static_cast<std::uint8_t>(s.size_code)},
                        s.bad_id_crc);
    w.bytes(Bytes(id.begin() + 3, id.end()));
    w.run(0x4E, t.gap2);
    if (s.no_data) {
      // Filler as long as the field it replaces (sync, three 0xA1 and the mark, data, CRC), so the
      // sectors after it stay where they were: 12 + 4 + 256 + 2 = 274 bytes by default.
      w.run(0x4E, t.sync + 4 + static_cast<int>(s.data.size()) + 2);
    } else {
      w.run(0x00, t.sync);
      w.a1();
      w.a1();
      w.a1();
      Bytes field = {0xA1, 0xA1, 0xA1, static_cast<std::uint8_t>(s.deleted ? 0xF8 : 0xFB)};
      field.insert(field.end(), s.data.begin(), s.data.end());
      field = with_crc(field, s.bad_data_crc);
      w.bytes(Bytes(field.begin() + 3, field.end()));
    }
    w.run(0x4E, t.gap3);
  }
  // One stored bit is one cell and a data byte takes 16 cells, so 12,500 stored bytes hold 6,250
  // data bytes.
  const std::size_t cells = side_bytes * 8;
  while (w.cells.size() < cells) w.byte(0x4E);  // gap 4b
  w.cells.resize(cells);                       // a track cut short loses the rest
  Bytes stored(side_bytes, 0);
  for (std::size_t i = 0; i < cells; ++i) {
    // Rotation comes after the padding or cutting, so the cells go round the finished circle and
    // none is lost.
    std::size_t from = (i + t.rotate_cells) % cells;
    // Cells are stored lowest bit first: cell 0 is bit 0 of byte 0.
    if (w.cells[from]) stored[i / 8] = static_cast<std::uint8_t>(stored[i / 8] | (1 << (i % 8)));
  }
  return stored;
}

Bytes hfe_file(const HfePlan& plan) {
  // Block 0 is the header and block 1 the track table, with room for 128 entries of four bytes;
  // what is not set stays 0xFF.
  Bytes file(1024, 0xFF);
  std::memcpy(file.data(), plan.signature.data(), std::min<std::size_t>(8, plan.signature.size()));
  file[8] = 0;
  file[9] = static_cast<std::uint8_t>(plan.cylinders.size());
  file[10] = static_cast<std::uint8_t>(plan.sides);
  file[11] = plan.encoding;
  put16le(file, 12, static_cast<std::size_t>(plan.bit_rate));
  put16le(file, 14, static_cast<std::size_t>(plan.rpm));
  file[16] = plan.interface_mode;
  file[17] = 0;
  put16le(file, 18, 1);
  // Patches go in before the table is filled, so a patch on a table entry in use is overwritten
  // below. Offsets must be under 1024.
  for (const auto& [at, value] : plan.header_patch) file[at] = value;
  std::size_t block = 2;
  for (std::size_t c = 0; c < plan.cylinders.size(); ++c) {
    const HfeCylinderPlan& cyl = plan.cylinders[c];
    const std::size_t length = 2 * cyl.side_bytes;
    // Rounded up to whole blocks: 2 * 12,500 = 25,000 bytes take 49 blocks.
    const std::size_t blocks = (length + 511) / 512;
    put16le(file, 512 + 4 * c, block);
    put16le(file, 512 + 4 * c + 2, length);
    file.resize((block + blocks) * 512, 0);
    for (int head = 0; head < 2; ++head) {
      Bytes side = head < plan.sides ? hfe_track_bytes(cyl.side[head], cyl.side_bytes) : Bytes(cyl.side_bytes, 0);
      for (std::size_t k = 0; k < side.size(); ++k) {
        // Each block holds 256 bytes of side 0, then 256 of side 1: byte 300 of side 1 lands at
        // 512 + 256 + 44 = 812 from the cylinder's start. The last bytes of side 1 may lie past
        // the table's length, but stay inside the rounded blocks.
        file[block * 512 + (k / 256) * 512 + static_cast<std::size_t>(head) * 256 + k % 256] = side[k];
      }
    }
    block += blocks;
  }
  return file;
}

HfePlan hfe_plan(int kind, const Bytes& raw, int step) {
  const int heads = kind == 2 ? 1 : 2;
  const int first_id = kind == 3 ? 1 : 0;
  const int cylinders = KIND_SECTORS[kind] / 16 / heads;
  // The order a format pass with this step gives.
  std::vector<int> order(16, -1);
  // A taken slot moves the sector on to the next free one. With step 2, sectors 0 to 7 fill the
  // even slots, sector 8 finds slot 0 taken and goes to slot 1, and the order is 0, 8, 1, 9 and so
  // on.
  for (int i = 0, p = 0; i < 16; ++i) {
    while (order[static_cast<std::size_t>(p)] != -1) p = (p + 1) % 16;
    order[static_cast<std::size_t>(p)] = i;
    p = (p + step) % 16;
  }
  HfePlan plan;
  plan.sides = heads;
  for (int c = 0; c < cylinders; ++c) {
    HfeCylinderPlan cyl;
    for (int h = 0; h < heads; ++h) {
      for (int i : order) {
        const std::size_t sector = static_cast<std::size_t>(((c * heads + h) * 16 + i)) * 256;
        HfeSectorPlan s;
        s.cylinder = c;
        s.head = h;
        s.id = first_id + i;
        // A sector that raw does not hold in full becomes zeros, so a shortened image still gives
        // a whole disc.
        if (sector + 256 <= raw.size()) s.data.assign(raw.begin() + static_cast<long>(sector), raw.begin() + static_cast<long>(sector + 256));
        else s.data.assign(256, 0);
        cyl.side[h].sectors.push_back(s);
      }
    }
    plan.cylinders.push_back(cyl);
  }
  return plan;
}

Bytes hfe_disc(int kind, const Bytes& raw, int step) { return hfe_file(hfe_plan(kind, raw, step)); }

namespace {

std::size_t le16(const Bytes& b, std::size_t at) { return static_cast<std::size_t>(b[at] | (b[at + 1] << 8)); }

// Sync search a cell at a time over the circle, going once round and as far
// past the start as a field reaches.
void decode_side(const Bytes& stored, ParsedHfe::Track& track) {
  const std::size_t n = stored.size() * 8;
  if (n == 0) return;
  // The index wraps, so a field that crosses the end of the stream reads on from its beginning.
  auto cell = [&](std::size_t i) { i %= n; return (stored[i / 8] >> (i % 8)) & 1; };
  auto byte_at = [&](std::size_t p) {  // p: the clock cell of the first bit
    int v = 0;
    // Only the odd cells are data; the clock cells between them are skipped.
    for (int k = 0; k < 8; ++k) v = v << 1 | cell(p + 2 * static_cast<std::size_t>(k) + 1);
    return static_cast<std::uint8_t>(v);
  };
  std::uint64_t window = 0;
  bool have_id = false;
  std::array<int, 3> id{};
  int size_code = 0;
  std::size_t id_end = 0;
  // The reach past the start covers the largest field accepted, 8192 bytes at size code 6, with
  // 200 bytes to spare.
  const std::size_t limit = n + 48 + 16 * (8192 + 200);
  for (std::size_t i = 0; i < limit; ++i) {
    window = ((window << 1) | cell(i)) & 0xFFFFFFFFFFFFULL;
    // The window holds 48 cells, three 0xA1 marks of 0x4489 each, and is not full before i is 47.
    if (i < 47 || window != 0x448944894489ULL) continue;
    const std::size_t start = i - 47;
    // In the second round only a data field whose ID came at the end of the first is still wanted.
    if (start >= n && !have_id) break;
    const std::size_t at = i + 1;
    const std::uint8_t mark = byte_at(at);
    Bytes field = {0xA1, 0xA1, 0xA1, mark};
    if (mark == 0xFE) {
      have_id = false;
      if (start >= n) continue;
      for (int k = 0; k < 6; ++k) field.push_back(byte_at(at + 16 * static_cast<std::size_t>(k + 1)));
      if (crc16(field) != 0) continue;
      id = {field[4], field[5], field[6]};
      size_code = field[7];
      // A larger size code would reach past the limit above, so such an ID gets no data.
      have_id = size_code <= 6;
      id_end = at + 16 * 7;
      if (std::find(track.order.begin(), track.order.end(), field[6]) == track.order.end()) track.order.push_back(field[6]);
    } else if ((mark == 0xFB || mark == 0xF8) && have_id) {
      // An ID serves one data mark only, even if that data proves damaged.
      have_id = false;
      // A mark more than 64 bytes after the ID's CRC does not belong to that ID.
      if (start > id_end + 16 * 64) continue;
      const std::size_t size = static_cast<std::size_t>(128) << size_code;
      for (std::size_t k = 0; k < size + 2; ++k) field.push_back(byte_at(at + 16 * (k + 1)));
      // The first whole copy of a sector wins; later ones with the same ID are left out.
      if (crc16(field) != 0 || track.sectors.count(id)) continue;
      track.sectors[id] = Bytes(field.begin() + 4, field.end() - 2);
      if (mark == 0xF8) track.deleted.insert(id);
    }
  }
}

}  // namespace

ParsedHfe parse_hfe(const Bytes& b) {
  ParsedHfe out;
  if (b.size() < 1024) return out;
  out.signature.assign(b.begin(), b.begin() + 8);
  if (out.signature != "HXCPICFE" && out.signature != "HXCHFEV3") return out;
  out.header.assign(b.begin(), b.begin() + 512);
  out.cylinders = b[9];
  out.sides = b[10];
  const std::size_t table = le16(b, 18) * 512;
  if (table + 4 * static_cast<std::size_t>(out.cylinders) > b.size()) return out;
  for (int c = 0; c < out.cylinders; ++c) {
    std::array<ParsedHfe::Track, 2> tracks;
    const std::size_t block = le16(b, table + 4 * static_cast<std::size_t>(c));
    const std::size_t length = le16(b, table + 4 * static_cast<std::size_t>(c) + 2);
    for (int h = 0; h < 2; ++h) {
      tracks[static_cast<std::size_t>(h)].block = block;
      tracks[static_cast<std::size_t>(h)].length = length;
      if (h >= out.sides) continue;
      Bytes side;
      for (std::size_t k = 0; k < length / 2; ++k) {
        std::size_t at = block * 512 + (k / 256) * 512 + static_cast<std::size_t>(h) * 256 + k % 256;
        // A file that ends early gives a shorter side, and whatever is whole in it is still
        // decoded.
        if (at >= b.size()) break;
        side.push_back(b[at]);
      }
      decode_side(side, tracks[static_cast<std::size_t>(h)]);
    }
    out.tracks.push_back(tracks);
  }
  out.ok = true;
  return out;
}

Bytes ParsedHfe::vtd_sectors(int first_id) const {
  Bytes raw;
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < sides; ++h) {
      const Track& t = tracks[static_cast<std::size_t>(c)][static_cast<std::size_t>(h)];
      for (int id = first_id; id < first_id + 16; ++id) {
        // The key holds the track's real place, so a sector whose ID names another cylinder or
        // head counts as not found.
        auto found = t.sectors.find({c, h, id});
        if (found == t.sectors.end()) return {};
        raw.insert(raw.end(), found->second.begin(), found->second.end());
      }
    }
  }
  return raw;
}

bool hfe_side_owns(const ParsedHfe& parsed, int cylinder, int head, std::size_t offset) {
  const ParsedHfe::Track& t = parsed.tracks[static_cast<std::size_t>(cylinder)][static_cast<std::size_t>(head)];
  const std::size_t from = t.block * 512, to = from + (t.length + 511) / 512 * 512;
  // The range includes the padding of the last block; the half of the 512-byte block then decides
  // the side. With block 2, offset 1300 is 276 into its block and belongs to head 1.
  return offset >= from && offset < to && (offset % 512) / 256 == static_cast<std::size_t>(head);
}

}  // namespace kvrtest
