/*
 * Builds disc images in memory and takes ImageDisk images apart again. Raw images are runs of
 * patterned 256-byte sectors; for ImageDisk, track plans are filled first and imd_file turns them
 * into bytes. The way back goes through parse_imd, whose tracks imd_sectors lays out as a raw
 * disc. Both directions number a sector as track * 16 plus its place by ID, with the sides of a
 * cylinder following each other, so a change to that rule must be made in all of them. No state is
 * kept between calls.
 */
#include "support/disc_images.h"

#include <algorithm>
#include <cstring>

namespace kvrtest {

// The sums wrap at a byte: sector 300 starts 0x01 0x2C, and byte 2 is (2100 + 2) mod 256 = 54. The
// pattern alone repeats every 256 sectors, so bytes 0 and 1 are what keep sectors apart.
Bytes sector_pattern(unsigned sector) {
  Bytes b(256);
  b[0] = static_cast<std::uint8_t>(sector >> 8);
  b[1] = static_cast<std::uint8_t>(sector);
  for (int i = 2; i < 256; ++i) b[i] = static_cast<std::uint8_t>(sector * 7 + i);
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

Bytes raw_disc(int kind) { return pattern_run(0, static_cast<unsigned>(KIND_SECTORS[kind])); }

Bytes raw_disc(int kind, const Volume& volume) {
  Bytes out = raw_disc(kind);
  // Only the sectors before the directory's end come from the volume: a directory at sector 1 of
  // length 2 replaces 768 bytes, and sector 3 onwards keeps its pattern. The minimum keeps the
  // copy inside both buffers.
  std::size_t head = static_cast<std::size_t>(volume.dir_start() + volume.dir_length()) * 256;
  std::memcpy(out.data(), volume.bytes().data(), std::min({out.size(), volume.bytes().size(), head}));
  return out;
}

// Writes the plans as they stand, without checking them against each other, so a test can also
// build inconsistent images. For a readable one, each map needs one byte per sector, and each
// sector's data must have the length its type and size call for.
Bytes imd_file(const std::vector<ImdTrackPlan>& tracks, const std::string& header, const std::string& comment) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), comment.begin(), comment.end());
  out.push_back(0x1A);
  for (const ImdTrackPlan& t : tracks) {
    std::uint8_t head = t.head;
    if (!t.cylinder_map.empty()) head |= 0x80;
    if (!t.head_map.empty()) head |= 0x40;
    int code = 0;
    // One size code serves the whole track and is taken from the first sector: 256 gives code 1,
    // since 128 << 1 is 256. Sectors of mixed sizes need size_table.
    if (!t.size_table && !t.sectors.empty()) {
      while ((128 << code) < t.sectors[0].size) ++code;
    }
    out.push_back(t.mode);
    out.push_back(t.cylinder);
    out.push_back(head);
    out.push_back(static_cast<std::uint8_t>(t.sectors.size()));
    out.push_back(t.size_table ? 0xFF : static_cast<std::uint8_t>(code));
    for (const auto& s : t.sectors) out.push_back(s.id);
    out.insert(out.end(), t.cylinder_map.begin(), t.cylinder_map.end());
    out.insert(out.end(), t.head_map.begin(), t.head_map.end());
    if (t.size_table) {
      for (const auto& s : t.sectors) {
        out.push_back(static_cast<std::uint8_t>(s.size & 0xFF));
        out.push_back(static_cast<std::uint8_t>(s.size >> 8));
      }
    }
    for (const auto& s : t.sectors) {
      out.push_back(s.type);
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
  }
  return out;
}

ImdTrackPlan vtd_track(int kind, int cylinder, int head, std::vector<int> ids) {
  int first = kind == 3 ? 1 : 0;
  if (ids.empty()) {
    for (int i = 0; i < 16; ++i) ids.push_back(i + first);
  }
  ImdTrackPlan t;
  t.cylinder = static_cast<std::uint8_t>(cylinder);
  t.head = static_cast<std::uint8_t>(head);
  int track = kind == 2 ? cylinder : cylinder * 2 + head;
  for (int id : ids) {
    ImdSectorPlan s;
    s.id = static_cast<std::uint8_t>(id);
    // The pattern follows the ID, not the position, so reordered IDs still carry their own
    // sectors. Kind 1, cylinder 2, head 1 is track 5, and its ID 3 holds sector 83.
    s.data = sector_pattern(static_cast<unsigned>(track * 16 + id - first));
    t.sectors.push_back(s);
  }
  return t;
}

std::vector<ImdTrackPlan> vtd_tracks(int kind) {
  std::vector<ImdTrackPlan> tracks;
  int cylinders = kind == 1 ? 40 : kind == 2 ? 70 : 77;
  int heads = kind == 2 ? 1 : 2;
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < heads; ++h) tracks.push_back(vtd_track(kind, c, h));
  }
  return tracks;
}

const ParsedImd::Track* ParsedImd::find(int cylinder, int head) const {
  for (const Track& t : tracks) {
    if (t.cylinder == cylinder && t.head == head) return &t;
  }
  return nullptr;
}

// ok becomes true only when the last track ends exactly at the end of the input. On a cut-off
// image the tracks completed before the cut stay in the result and the partial one is dropped.
ParsedImd parse_imd(const Bytes& b) {
  ParsedImd out;
  std::size_t p = 0;
  while (p < b.size() && b[p] != 0x1A) ++p;
  if (p == b.size() || b.size() < 4 || std::memcmp(b.data(), "IMD ", 4) != 0) return out;
  out.prefix.assign(b.begin(), b.begin() + static_cast<long>(p + 1));
  ++p;
  auto need = [&](std::size_t n) { return p + n <= b.size(); };
  while (p < b.size()) {
    if (!need(5)) return out;
    ParsedImd::Track t;
    t.mode = b[p];
    t.cylinder = b[p + 1];
    int head = b[p + 2];
    t.head = head & 1;
    int n = b[p + 3];
    int code = b[p + 4];
    p += 5;
    if (!need(static_cast<std::size_t>(n))) return out;
    for (int i = 0; i < n; ++i) t.ids.push_back(b[p + i]);
    p += n;
    // Without maps every sector takes the track's own cylinder and side; a stored map then
    // overwrites these values.
    for (int i = 0; i < n; ++i) t.cylinders.push_back(t.cylinder);
    for (int i = 0; i < n; ++i) t.heads.push_back(t.head);
    if (head & 0x80) {
      if (!need(static_cast<std::size_t>(n))) return out;
      for (int i = 0; i < n; ++i) t.cylinders[i] = b[p + i];
      p += n;
    }
    if (head & 0x40) {
      if (!need(static_cast<std::size_t>(n))) return out;
      for (int i = 0; i < n; ++i) t.heads[i] = b[p + i];
      p += n;
    }
    if (code == 0xFF) {
      if (!need(2 * static_cast<std::size_t>(n))) return out;
      for (int i = 0; i < n; ++i) t.sizes.push_back(b[p + 2 * i] | (b[p + 2 * i + 1] << 8));
      p += 2 * n;
    } else {
      for (int i = 0; i < n; ++i) t.sizes.push_back(128 << code);
    }
    for (int i = 0; i < n; ++i) {
      if (!need(1)) return out;
      int type = b[p++];
      t.types.push_back(type);
      std::size_t size = static_cast<std::size_t>(t.sizes[i]);
      // Type 0 has no bytes after it, but an empty entry keeps data in step with ids. Odd types
      // carry the whole sector, other even types a single byte that is repeated to the sector's
      // size.
      if (type == 0) {
        t.data.emplace_back();
      } else if (type % 2 == 1) {
        if (!need(size)) return out;
        t.data.emplace_back(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + size));
        p += size;
      } else {
        if (!need(1)) return out;
        t.data.emplace_back(size, b[p]);
        p += 1;
      }
    }
    out.tracks.push_back(std::move(t));
  }
  out.ok = true;
  return out;
}

Bytes imd_disc(int kind, const Bytes& raw, const std::set<int>& bad_sectors, std::uint8_t bad_type) {
  const int heads = kind == 2 ? 1 : 2;
  const int first_id = kind == 3 ? 1 : 0;
  std::vector<ImdTrackPlan> tracks;
  for (int t = 0; t < KIND_SECTORS[kind] / 16; ++t) {
    ImdTrackPlan track;
    track.cylinder = static_cast<std::uint8_t>(t / heads);
    track.head = static_cast<std::uint8_t>(t % heads);
    for (int i = 0; i < 16; ++i) {
      const int sector = t * 16 + i;
      ImdSectorPlan s;
      s.id = static_cast<std::uint8_t>(first_id + i);
      if (bad_sectors.count(sector)) s.type = bad_type;
      // Every type but 0 gets the full 256 bytes, so bad_type must be 0 or odd for parse_imd to
      // read the image back.
      if (s.type != 0) s.data.assign(raw.begin() + sector * 256, raw.begin() + (sector + 1) * 256);
      track.sectors.push_back(s);
    }
    tracks.push_back(track);
  }
  return imd_file(tracks, IMD_HEADER, "Copy test disc");
}

Bytes imd_disc_interleaved(int kind, const Bytes& raw, int step, int tracks_kept) {
  const int heads = kind == 2 ? 1 : 2;
  const int first_id = kind == 3 ? 1 : 0;
  // The position of each ID on the track: every step-th free position.
  int order[16];
  bool taken[16] = {};
  for (int i = 0, p = 0; i < 16; ++i) {
    while (taken[p]) p = (p + 1) % 16;
    taken[p] = true;
    order[p] = i;
    p = (p + step) % 16;
  }
  std::vector<ImdTrackPlan> tracks;
  const int track_count = tracks_kept > 0 ? tracks_kept : KIND_SECTORS[kind] / 16;
  for (int t = 0; t < track_count; ++t) {
    ImdTrackPlan track;
    track.cylinder = static_cast<std::uint8_t>(t / heads);
    track.head = static_cast<std::uint8_t>(t % heads);
    for (int position = 0; position < 16; ++position) {
      const int sector = t * 16 + order[position];
      ImdSectorPlan s;
      s.id = static_cast<std::uint8_t>(first_id + order[position]);
      s.data.assign(raw.begin() + sector * 256, raw.begin() + (sector + 1) * 256);
      track.sectors.push_back(s);
    }
    tracks.push_back(track);
  }
  return imd_file(tracks, IMD_HEADER, "Interleaved test disc");
}

// Sectors are placed by ID, so interleaving does not matter, and by the track's cylinder and head,
// not the maps. An image cut short still yields its complete tracks. Numbers are added to missing
// without clearing it first.
Bytes imd_sectors(int kind, const Bytes& imd, std::set<int>* missing) {
  const int heads = kind == 2 ? 1 : 2;
  const int first_id = kind == 3 ? 1 : 0;
  const int count = KIND_SECTORS[kind];
  Bytes out(static_cast<std::size_t>(count) * 256, 0);
  std::vector<bool> found(static_cast<std::size_t>(count), false);
  const ParsedImd parsed = parse_imd(imd);
  for (const ParsedImd::Track& t : parsed.tracks) {
    for (std::size_t i = 0; i < t.ids.size(); ++i) {
      const int id = t.ids[i] - first_id;
      const int sector = (t.cylinder * heads + t.head) * 16 + id;
      if (id < 0 || id > 15 || sector >= count || t.sizes[i] != 256 || t.data[i].size() != 256) continue;
      std::memcpy(out.data() + static_cast<std::size_t>(sector) * 256, t.data[i].data(), 256);
      found[static_cast<std::size_t>(sector)] = true;
    }
  }
  if (missing != nullptr) {
    for (int s = 0; s < count; ++s) {
      if (!found[static_cast<std::size_t>(s)]) missing->insert(s);
    }
  }
  return out;
}

}  // namespace kvrtest
