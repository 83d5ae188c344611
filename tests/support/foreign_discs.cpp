#include "support/foreign_discs.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "support/disc_images.h"

namespace kvrtest {

namespace {

constexpr std::uint16_t PURGED = 0x0000;
constexpr std::uint16_t END = 0xFFFF;
// Every type of file, and a code no type has.
constexpr std::uint16_t TYPES[] = {0x0001, 0xE942, 0xE94B, 0xE950, 0xE961, 0xE971, 0xEA0A, 0xEA32, 0xEA3E, 0x1234};
// The characters of names made elsewhere; no pattern character, quote or
// backslash, and none that starts a switch.
constexpr char NAME_START[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char NAME_REST[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _/.#$&+";
constexpr char PLAIN_REST[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

std::uint8_t bcd(int value) { return static_cast<std::uint8_t>(value / 10 * 16 + value % 10); }

std::string draw_name(SeededRandom& r, std::set<std::string>& used) {
  for (;;) {
    const bool plain = r.chance(2);
    const char* rest = plain ? PLAIN_REST : NAME_REST;
    const std::size_t rest_size = std::strlen(rest);
    std::string name(1, plain ? NAME_START[r.below(26)] : NAME_START[r.below(52)]);
    const std::uint32_t length = 1 + r.below(10);
    while (name.size() < length) name += rest[r.below(static_cast<std::uint32_t>(rest_size))];
    while (name.back() == ' ') name.pop_back();
    if (used.insert(name).second) return name;
  }
}

std::array<std::uint8_t, 6> draw_stamp(SeededRandom& r) {
  std::array<std::uint8_t, 6> stamp{};
  if (r.chance(5)) {
    for (auto& b : stamp) b = static_cast<std::uint8_t>(r.below(256));
    return stamp;
  }
  stamp = {bcd(static_cast<int>(r.below(100))), bcd(1 + static_cast<int>(r.below(12))),
           bcd(1 + static_cast<int>(r.below(28))), bcd(static_cast<int>(r.below(24))),
           bcd(static_cast<int>(r.below(60))), bcd(static_cast<int>(r.below(60)))};
  return stamp;
}

}  // namespace

std::uint64_t SeededRandom::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Bytes ForeignDisc::image() const {
  return interleave == 0 ? raw : imd_disc_interleaved(kind, raw, interleave, image_sectors / 16);
}

std::string ForeignDisc::summary() const {
  return "seed " + std::to_string(seed) + ": kind " + std::to_string(kind) +
         (interleave == 0 ? std::string(" raw") : " ImageDisk interleave " + std::to_string(interleave)) +
         ", " + std::to_string(image_sectors) + " sectors, directory " + std::to_string(dir_start) + " + " +
         std::to_string(dir_length) + ", " + std::to_string(entries) + " entries";
}

ForeignDisc foreign_disc(std::uint32_t seed) {
  SeededRandom r(seed);
  ForeignDisc disc;
  disc.seed = seed;
  disc.kind = 1 + static_cast<int>(r.below(3));
  disc.interleave = r.chance(2) ? 0 : 1 + static_cast<int>(r.below(4));
  disc.dir_start = 1 + static_cast<int>(r.below(4));
  disc.dir_length = r.chance(3) ? 1 + static_cast<int>(r.below(32)) : 1 + static_cast<int>(r.below(4));
  const std::uint32_t medium = static_cast<std::uint32_t>(KIND_SECTORS[disc.kind]);
  const std::uint32_t layout = disc.kind == 3 ? 2464 : 1056;
  const int slots = disc.dir_length * 8;
  const std::uint32_t data_start = static_cast<std::uint32_t>(disc.dir_start + disc.dir_length);

  std::string volume_name;
  std::set<std::string> unused;
  volume_name = draw_name(r, unused);
  volume_name.resize(6, ' ');
  Volume v(disc.dir_length, volume_name, disc.dir_start);
  switch (r.below(4)) {
    case 0:
      break;  // zeros
    case 1:
      v.set_geometry(static_cast<std::uint32_t>(r.next()), static_cast<std::uint32_t>(r.next()),
                     static_cast<std::uint32_t>(r.next()));
      break;
    case 2:
      v.set_geometry(1, 1, layout);
      break;
    default:
      v.set_geometry(disc.kind == 2 ? 70 : disc.kind == 1 ? 40 : 77, disc.kind == 2 ? 1 : 2, 16);
      break;
  }

  // 0 empty, 1 a full directory, 2 files to the medium's end, 3 files to the
  // end of this program's layout, 4 files past that layout, else some files.
  const std::uint32_t shape = r.below(9);
  int count = 0;
  if (shape == 1) {
    count = slots;
  } else if (shape != 0) {
    count = 1 + static_cast<int>(r.below(static_cast<std::uint32_t>(std::min(slots, 24))));
  }
  std::uint32_t pos = data_start;
  if (shape == 4) pos = std::max(data_start, layout - 30 - r.below(60));
  std::set<std::string> names;
  int last_region = -1;  // the live entry whose sectors end at pos
  std::vector<Bytes> made;
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.name = draw_name(r, names);
    e.created = draw_stamp(r);
    e.record_words = static_cast<std::uint16_t>(r.chance(2) ? 128 : r.below(65536));
    if (r.chance(4)) e.protect = {static_cast<std::uint8_t>(r.below(256)), static_cast<std::uint8_t>(r.below(256))};
    const std::uint32_t role = r.below(10);
    const std::uint32_t gap = r.chance(4) ? r.below(25) : 0;
    std::uint32_t sectors = shape == 1 ? r.below(4) : 1 + r.below(40);
    if (role == 2) sectors = 0;
    std::uint32_t start = pos + gap;
    if (start + sectors > medium) {
      start = pos;
      sectors = std::min(sectors, medium - pos);
    }
    e.type = role < 2 ? PURGED : TYPES[r.below(sizeof TYPES / sizeof TYPES[0])];
    e.start = start;
    e.count = sectors;
    if (sectors == 0) {
      // No sectors: anywhere, or nowhere.
      e.start = r.chance(2) ? pos : r.chance(2) ? 0 : r.below(medium);
    } else if (role == 0 && r.chance(3)) {
      // A purge that zeroed the fields; the sectors stay taken by nothing.
      e.start = 0;
      e.count = 0;
      pos = start + sectors;
    } else {
      pos = start + sectors;
      last_region = e.type == PURGED ? -1 : i;
    }
    Bytes bytes = e.bytes();
    if (r.chance(4)) {  // another volume flag
      bytes[26] = static_cast<std::uint8_t>(r.below(256));
      bytes[27] = static_cast<std::uint8_t>(r.below(256));
    }
    if (e.type == 0xE942 || e.type == 0xE94B || r.chance(6)) {
      for (int b = 28; b < 32; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r.below(256));
    }
    // A file to the end: the last live file stretched.
    if (i == count - 1 && (shape == 2 || shape == 3) && last_region == i) {
      const std::uint32_t end = shape == 2 ? medium : layout;
      if (end > e.start) {
        put_be32(bytes.data() + 16, end - e.start);
        pos = std::max(pos, end);
      }
    }
    made.push_back(bytes);
  }
  // Files out of the directory's order: a machine that fills the gaps of
  // purged files puts later entries' files before earlier ones.
  if (r.chance(4)) {
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (be32(made[i].data() + 16) != 0) placed.push_back(i);
    }
    for (std::size_t i = placed.size(); i > 1; --i) {
      const std::size_t j = r.below(static_cast<std::uint32_t>(i));
      Bytes& a = made[placed[i - 1]];
      Bytes& b = made[placed[j]];
      for (int f = 12; f < 20; ++f) std::swap(a[static_cast<std::size_t>(f)], b[static_cast<std::size_t>(f)]);
    }
  }
  for (std::size_t i = 0; i < made.size(); ++i) v.set_entry_bytes(static_cast<int>(i), made[i]);
  disc.entries = count;
  const std::uint32_t used = std::max(pos, data_start);
  // The slots after the end marker: end markers, or what was there before.
  if (count < slots && r.chance(2)) {
    for (int i = count + 1; i < slots; ++i) {
      Bytes junk(32);
      for (auto& b : junk) b = static_cast<std::uint8_t>(r.below(256));
      if (r.chance(2)) {
        Entry old;
        old.name = draw_name(r, unused);
        old.type = TYPES[r.below(sizeof TYPES / sizeof TYPES[0])];
        old.start = r.below(medium);
        old.count = r.below(50);
        junk = old.bytes();
      }
      v.set_entry_bytes(i, junk);
    }
  }
  disc.raw = raw_disc(disc.kind, v);
  // Sector 1 before a later directory: zeros, or what the sector held.
  if (disc.dir_start > 1 && r.chance(2)) {
    const Bytes one = sector_pattern(1);
    std::copy(one.begin(), one.end(), disc.raw.begin() + 256);
  }
  // Label fields nobody reads: the high halves of the directory's start and
  // length, the identifiers, the date and the rest of the sector.
  if (r.chance(3)) {
    for (int b : {0, 1, 8, 9, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23}) {
      disc.raw[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r.below(256));
    }
    for (int b = 36; b < 256; ++b) disc.raw[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r.below(256));
  }
  // An image that ends early: after some sector from the last used one on.
  disc.image_sectors = static_cast<int>(medium);
  if (r.chance(4)) {
    std::uint32_t end = used + r.below(medium - used + 1);
    if (disc.interleave != 0) end = std::min(medium, (end + 15) / 16 * 16);
    disc.image_sectors = static_cast<int>(std::max<std::uint32_t>(end, 1));
    if (disc.interleave == 0) {
      disc.raw.resize(static_cast<std::size_t>(disc.image_sectors) * 256);
    } else {
      std::fill(disc.raw.begin() + static_cast<long>(disc.image_sectors) * 256, disc.raw.end(), 0);
    }
  }
  return disc;
}

}  // namespace kvrtest
