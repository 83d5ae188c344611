#include "images/hfe_image.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "images/bios_disc.h"
#include "images/raw_image.h"

namespace kvr {

namespace {

inline constexpr std::size_t BLOCK = 512;
inline constexpr std::size_t HALF = 256;  // of a block: one side's bytes
inline constexpr std::size_t HEADER_BYTES = 512;
inline constexpr std::size_t SIGNATURE_BYTES = 8;
inline constexpr char SIGNATURE_V1[] = "HXCPICFE";
inline constexpr char SIGNATURE_V3[] = "HXCHFEV3";
inline constexpr char SIGNATURE_VERSIONED[] = "HXCHFEV";  // followed by the version

// Header fields.
inline constexpr std::size_t H_REVISION = 8, H_TRACKS = 9, H_SIDES = 10, H_ENCODING = 11, H_BIT_RATE = 12,
                             H_RPM = 14, H_INTERFACE = 16, H_RESERVED = 17, H_TABLE = 18, H_WRITE_ALLOWED = 20,
                             H_SINGLE_STEP = 21, H_ALT0 = 22, H_ALT1 = 24, H_FIELDS_END = 26;
inline constexpr std::uint8_t ENCODING_MFM = 0x00, ENCODING_AMIGA_MFM = 0x01, ENCODING_FM = 0x02,
                              ENCODING_EMULATOR_FM = 0x03, ENCODING_UNKNOWN = 0xFF;
inline constexpr std::uint8_t INTERFACE_GENERIC_SHUGART = 0x07;

// A double-density disc: 250 kbit/s at 300 rpm, 100,000 cells a revolution.
inline constexpr int BIT_RATE_KBPS = 250, ROTATION_RPM = 300;
inline constexpr std::size_t STANDARD_SIDE_BYTES = 12500;
inline constexpr std::size_t MAX_SIDE_BYTES = 0xFFFF / 2;  // a table entry holds both sides in 16 bits

// Track layout in data bytes.
inline constexpr std::size_t GAP_4A = 80, GAP_1 = 50, GAP_2 = 22, GAP_3 = 54, SYNC = 12, MIN_GAP = 8;
inline constexpr std::size_t INDEX_FIELD = SYNC + 4;
inline constexpr std::size_t SECTOR_OVERHEAD = SYNC + 4 + 4 + 2 + GAP_2 + SYNC + 4 + 2;  // without data and gap 3
inline constexpr std::uint8_t GAP_BYTE = 0x4E;
inline constexpr std::uint8_t MARK_INDEX = 0xFC, MARK_ID = 0xFE, MARK_DATA = 0xFB, MARK_DELETED = 0xF8;
inline constexpr std::uint16_t WORD_A1 = 0x4489, WORD_C2 = 0x5224;
inline constexpr std::uint64_t SYNC_CELLS = 0x448944894489ULL, SYNC_MASK = 0xFFFFFFFFFFFFULL;
inline constexpr std::uint16_t CRC_AFTER_A1 = 0xCDB4;  // the CRC of A1 A1 A1
// A data field belongs to the ID before it when its sync marks begin within
// this many data bytes after the ID field ends.
inline constexpr std::size_t ID_TO_DATA_BYTES = 64;
inline constexpr int MAX_SIZE_CODE = 6;
// Stored bytes past the index that the search for fields reaches: a sync and
// ID that begin before it, and the data mark that may follow.
inline constexpr std::size_t SCAN_WRAP_BYTES = 2 * (4 + 7 + ID_TO_DATA_BYTES + 4) + 16;
// What a data field of the size that begins past the start of that reaches.
std::size_t data_wrap_bytes(int size_code) { return SCAN_WRAP_BYTES + 2 * ((128u << size_code) + 2) + 16; }

struct Tables {
  std::uint8_t reverse[256];  // bit order of a byte turned round
  std::uint8_t data_bits[256];  // the data cells (bits 6, 4, 2, 0) of 8 cells, first cell in bit 7
  std::uint16_t word[2][256];  // MFM word of a byte after a last data bit of 0 or 1
  std::uint16_t stored[2][256];  // the same as stored: the first byte in the low half
  Tables() {
    for (int v = 0; v < 256; ++v) {
      std::uint8_t r = 0;
      for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | (((v >> k) & 1) << (7 - k)));
      reverse[v] = r;
      data_bits[v] = static_cast<std::uint8_t>(((v >> 6) & 1) << 3 | ((v >> 4) & 1) << 2 | ((v >> 2) & 1) << 1 | (v & 1));
    }
    for (int v = 0; v < 256; ++v) {
      for (int last = 0; last < 2; ++last) {
        std::uint16_t w = 0;
        int previous = last;
        for (int k = 7; k >= 0; --k) {
          int bit = (v >> k) & 1;
          int clock = previous == 0 && bit == 0 ? 1 : 0;
          w = static_cast<std::uint16_t>(w << 2 | clock << 1 | bit);
          previous = bit;
        }
        word[last][v] = w;
        stored[last][v] = static_cast<std::uint16_t>(reverse[w >> 8] | reverse[w & 0xFF] << 8);
      }
    }
  }
};

const Tables TABLES;
const Tables& tables() { return TABLES; }

// CRC-16 tables: t[k][x] is the CRC register after the byte x and k zero
// bytes, four bytes then go in at once.
struct CrcTables {
  std::uint16_t t[4][256];
  CrcTables() {
    for (int v = 0; v < 256; ++v) {
      std::uint16_t c = static_cast<std::uint16_t>(v << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[0][v] = c;
    }
    for (int k = 1; k < 4; ++k) {
      for (int v = 0; v < 256; ++v) {
        const std::uint16_t c = t[k - 1][v];
        t[k][v] = static_cast<std::uint16_t>(c << 8 ^ t[0][c >> 8]);
      }
    }
  }
};
const CrcTables CRC_TABLES;

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void put16(std::uint8_t* p, std::size_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// The data byte of every 16 cells (first cell in bit 15).
const std::uint8_t* data_of_word() {
  static const std::vector<std::uint8_t> table = [] {
    const Tables& t = tables();
    std::vector<std::uint8_t> d(65536);
    for (std::size_t w = 0; w < d.size(); ++w) d[w] = static_cast<std::uint8_t>(t.data_bits[w >> 8] << 4 | t.data_bits[w & 0xFF]);
    return d;
  }();
  return table.data();
}

// The 16-cell windows of a run of sync words 0x4489: 1 + the cell of the
// word the window begins at, 0 for any other 16 cells.
const std::vector<std::uint8_t>& sync_windows() {
  static const std::vector<std::uint8_t> windows = [] {
    std::vector<std::uint8_t> w(65536, 0);
    for (int r = 0; r < 16; ++r) {
      w[static_cast<std::uint16_t>(WORD_A1 << r | WORD_A1 >> (16 - r))] = static_cast<std::uint8_t>(1 + r);
    }
    return w;
  }();
  return windows;
}

// The cells of a side as a circle: first cell in bit 7 of the first byte,
// the start repeated after the end so that a field across the index reads
// whole, and three bytes more for the reads of 16 cells.
class Cells {
 public:
  // One buffer for each thread, kept from side to side.
  Cells(const std::uint8_t* stored, std::size_t bytes, std::size_t wrap) : cells_(bytes * 8), bytes_(scratch()) {
    const Tables& t = tables();
    bytes_.resize(bytes + wrap + 8);
    std::memset(bytes_.data() + bytes + wrap, 0, 8);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {  // eight bytes at a time
      std::uint64_t v;
      std::memcpy(&v, stored + i, 8);
      v = (v & 0x5555555555555555ULL) << 1 | ((v >> 1) & 0x5555555555555555ULL);
      v = (v & 0x3333333333333333ULL) << 2 | ((v >> 2) & 0x3333333333333333ULL);
      v = (v & 0x0F0F0F0F0F0F0F0FULL) << 4 | ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL);
      std::memcpy(bytes_.data() + i, &v, 8);
    }
    for (; i < bytes; ++i) bytes_[i] = t.reverse[stored[i]];
    for (i = bytes; i < bytes + wrap;) {
      const std::size_t n = std::min(bytes, bytes + wrap - i);
      std::memcpy(bytes_.data() + i, bytes_.data(), n);
      i += n;
    }
  }
  std::size_t cells() const { return cells_; }
  std::size_t reach() const { return (bytes_.size() - 8) * 8; }
  const std::uint8_t* bytes() const { return bytes_.data(); }
  // The 16 cells from cell p, first cell in bit 15.
  std::uint16_t word(std::size_t p) const {
    const std::uint8_t* b = bytes_.data() + (p >> 3);
    std::uint32_t v = static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 8 | b[2];
    return static_cast<std::uint16_t>(v >> (8 - (p & 7)));
  }
  // The 48 cells that end with cell last (47 or more), first cell in bit 47.
  std::uint64_t window48(std::size_t last) const {
    const std::size_t first = last - 47;
    const std::uint8_t* b = bytes_.data() + (first >> 3);
    std::uint64_t v = 0;
    for (int i = 0; i < 7; ++i) v = v << 8 | b[i];
    return (v >> (8 - (first & 7))) & SYNC_MASK;
  }
  // n data bytes whose first clock cell is p; false past the reach.
  bool decode(std::size_t p, std::size_t n, std::uint8_t* out) const {
    if (p + 16 * n > reach()) return false;
    const std::uint8_t* data_of = data_of_word();
    const std::uint8_t* b = bytes_.data() + (p >> 3);
    const unsigned shift = 8 - static_cast<unsigned>(p & 7);
    for (std::size_t i = 0; i < n; ++i, b += 2) {
      const std::uint32_t v = static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 8 | b[2];
      out[i] = data_of[(v >> shift) & 0xFFFF];
    }
    return true;
  }

 private:
  static std::vector<std::uint8_t>& scratch() {
    static thread_local std::vector<std::uint8_t> buffer;
    return buffer;
  }
  std::size_t cells_;
  std::vector<std::uint8_t>& bytes_;
};

// The first bytes of those windows (a test that stays in the first cache).
const std::uint8_t* sync_first_bytes() {
  static const std::vector<std::uint8_t> first = [] {
    std::vector<std::uint8_t> f(256, 0);
    for (int r = 0; r < 16; ++r) f[static_cast<std::uint16_t>(WORD_A1 << r | WORD_A1 >> (16 - r)) >> 8] = 1;
    return f;
  }();
  return first.data();
}

std::string numbered(const char* format, int a, int b = 0, int c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

const char* encoding_name(std::uint8_t code) {
  switch (code) {
    case ENCODING_AMIGA_MFM:
      return "Amiga MFM";
    case ENCODING_FM:
      return "ISO/IBM FM";
    case ENCODING_EMULATOR_FM:
      return "FM (emulator)";
    default:
      return nullptr;
  }
}

bool reads_encoding(std::uint8_t code) { return code == ENCODING_MFM || code == ENCODING_UNKNOWN; }

std::string encoding_refused(std::uint8_t code, const char* where) {
  const char* name = encoding_name(code);
  std::string what = name != nullptr ? std::string("in ") + name : numbered("in the track encoding 0x%02X", code);
  return std::string(where) + " recorded " + what + "; only ISO/IBM MFM tracks are read";
}

const char* control_code_name(std::uint8_t code) {
  switch (code) {
    case 0xF0:
      return "no operation";
    case 0xF1:
      return "set index";
    case 0xF2:
      return "set bit rate";
    case 0xF3:
      return "skip bits";
    case 0xF4:
      return "weak bits";
    default:
      return "control code";
  }
}

// A byte no MFM stream can hold (four cells with a transition each, one after
// another): a version-3 control code, in either bit order.
bool is_control_code(std::uint8_t b) { return (b & 0xF0) == 0xF0 || (b & 0x0F) == 0x0F; }

// The stored bytes of a track as its data bytes are laid out one after
// another; what goes past the end of the revolution is not stored.
class Emitter {
 public:
  Emitter(std::uint8_t* out, std::size_t bytes) : out_(out), bytes_(bytes) {}
  void put(std::uint8_t b, std::size_t n = 1) {
    for (std::size_t i = 0; i < n; ++i) put_one(b);
  }
  void put(const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put_one(b[i]);
  }
  // Three sync marks (0xA1 or 0xC2, each with its missing clock) and a mark.
  void mark(std::uint8_t sync_byte, std::uint8_t mark_byte) {
    const std::uint16_t w = sync_byte == 0xA1 ? WORD_A1 : WORD_C2;
    const Tables& t = tables();
    for (int i = 0; i < 3; ++i) store(static_cast<std::uint16_t>(t.reverse[w >> 8] | t.reverse[w & 0xFF] << 8));
    last_ = sync_byte & 1;
    put_one(mark_byte);
  }
  // Gap to the end of the revolution.
  void fill(std::uint8_t b) {
    while (pos_ < bytes_) put_one(b);
  }

 private:
  void put_one(std::uint8_t b) {
    store(tables().stored[last_][b]);
    last_ = b & 1;
  }
  void store(std::uint16_t two) {
    if (pos_ < bytes_) out_[pos_] = static_cast<std::uint8_t>(two & 0xFF);
    if (pos_ + 1 < bytes_) out_[pos_ + 1] = static_cast<std::uint8_t>(two >> 8);
    pos_ += 2;
  }
  std::uint8_t* out_;
  std::size_t bytes_;
  std::size_t pos_ = 0;
  int last_ = 0;
};

struct Gaps {
  std::size_t gap4a = GAP_4A, gap1 = GAP_1, gap3 = GAP_3;
};

std::size_t sectors_bytes(const std::vector<HfeSector>& sectors) {
  std::size_t sum = 0;
  for (const HfeSector& s : sectors) sum += SECTOR_OVERHEAD + (128u << s.size_code);
  return sum;
}

std::size_t needed_bytes(const std::vector<HfeSector>& sectors, const Gaps& g) {
  return g.gap4a + INDEX_FIELD + g.gap1 + sectors_bytes(sectors) + sectors.size() * g.gap3;
}

// The gaps that fit the sectors into capacity data bytes: gap 3 shrinks
// first, then gaps 4a and 1.
bool fit_gaps(const std::vector<HfeSector>& sectors, std::size_t capacity, Gaps* g) {
  *g = Gaps{};
  if (needed_bytes(sectors, *g) <= capacity) return true;
  const std::size_t fixed = GAP_4A + INDEX_FIELD + GAP_1 + sectors_bytes(sectors);
  if (!sectors.empty() && fixed < capacity) {
    std::size_t gap3 = (capacity - fixed) / sectors.size();
    if (gap3 >= MIN_GAP) {
      g->gap3 = std::min<std::size_t>(gap3, GAP_3);
      return true;
    }
  }
  g->gap3 = MIN_GAP;
  const std::size_t rest = INDEX_FIELD + sectors_bytes(sectors) + sectors.size() * MIN_GAP;
  if (rest + MIN_GAP > capacity) return false;
  const std::size_t spare = capacity - rest;
  g->gap1 = std::min<std::size_t>(GAP_1, std::max<std::size_t>(MIN_GAP, spare / 2));
  g->gap4a = std::min<std::size_t>(GAP_4A, spare - g->gap1);
  return true;
}

void lay_out(const std::vector<HfeSector>& sectors, const Gaps& g, Emitter* out) {
  out->put(GAP_BYTE, g.gap4a);
  out->put(std::uint8_t{0x00}, SYNC);
  out->mark(0xC2, MARK_INDEX);
  out->put(GAP_BYTE, g.gap1);
  for (const HfeSector& s : sectors) {
    const std::size_t size = 128u << s.size_code;
    out->put(std::uint8_t{0x00}, SYNC);
    out->mark(0xA1, MARK_ID);
    const std::uint8_t id[4] = {s.cylinder, s.head, s.id, s.size_code};
    out->put(id, 4);
    std::uint16_t crc = crc_ccitt(id, 4, crc_ccitt(&MARK_ID, 1, CRC_AFTER_A1));
    out->put(static_cast<std::uint8_t>(crc >> 8));
    out->put(static_cast<std::uint8_t>(crc & 0xFF));
    out->put(GAP_BYTE, GAP_2);
    if (s.state == HfeSector::no_data) {
      out->put(GAP_BYTE, SYNC + 4 + size + 2);
    } else {
      out->put(std::uint8_t{0x00}, SYNC);
      const std::uint8_t mark = s.deleted ? MARK_DELETED : MARK_DATA;
      out->mark(0xA1, mark);
      out->put(s.data.data(), size);
      if (s.state == HfeSector::good) {
        crc = crc_ccitt(s.data.data(), size, crc_ccitt(&mark, 1, CRC_AFTER_A1));
        out->put(static_cast<std::uint8_t>(crc >> 8));
        out->put(static_cast<std::uint8_t>(crc & 0xFF));
      } else {
        out->put(s.crc, 2);  // a field that failed keeps failing
      }
    }
    out->put(GAP_BYTE, g.gap3);
  }
}

}  // namespace

std::uint16_t crc_ccitt(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
  const auto& t = CRC_TABLES.t;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    crc = static_cast<std::uint16_t>(t[3][(crc >> 8 ^ bytes[i]) & 0xFF] ^ t[2][(crc ^ bytes[i + 1]) & 0xFF] ^
                                     t[1][bytes[i + 2]] ^ t[0][bytes[i + 3]]);
  }
  for (; i < count; ++i) crc = static_cast<std::uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ bytes[i]) & 0xFF]);
  return crc;
}

HfeTrack scan_mfm_track(const std::uint8_t* stored, std::size_t bytes) {
  HfeTrack track;
  if (bytes == 0) return track;
  const Cells cells(stored, bytes, SCAN_WRAP_BYTES);
  const std::size_t total = cells.cells();
  const std::size_t reach = cells.reach();
  const std::uint8_t* b = cells.bytes();
  const std::vector<std::uint8_t>& sync_word = sync_windows();
  // The last whole ID seen: the sector it names and where the field ended.
  int pending = -1;
  std::size_t pending_end = 0;
  // A sync pattern ending at cell last: false when the scan is over.
  auto on_sync = [&](std::size_t last) {
    const std::size_t start = last - 47;
    if (pending >= 0 && start > pending_end + ID_TO_DATA_BYTES * 16) pending = -1;
    if (start >= total && pending < 0) return false;
    std::uint8_t mark = 0;
    const std::size_t at = last + 1;  // the mark byte's clock cell
    if (!cells.decode(at, 1, &mark)) return false;
    if (mark == MARK_ID) {
      pending = -1;
      if (start >= total) return true;  // read at the start of the circle
      std::uint8_t field[6];
      if (!cells.decode(at + 16, 6, field)) return true;
      if (crc_ccitt(field, 6, crc_ccitt(&mark, 1, CRC_AFTER_A1)) != 0) {
        track.damaged_id = true;
        return true;
      }
      if (field[3] > MAX_SIZE_CODE) return true;  // no sector the BIOS can ask for
      std::size_t i = 0;
      while (i < track.sectors.size() && !(track.sectors[i].cylinder == field[0] && track.sectors[i].head == field[1] &&
                                           track.sectors[i].id == field[2]))
        ++i;
      if (i == track.sectors.size()) {
        HfeSector s;
        s.cylinder = field[0];
        s.head = field[1];
        s.id = field[2];
        s.size_code = field[3];
        s.state = HfeSector::no_data;
        track.sectors.push_back(std::move(s));
      }
      HfeSector& s = track.sectors[i];
      if (s.fields.empty()) s.size_code = field[3];
      if (s.size_code == field[3]) {  // a copy of another size is not this sector
        pending = static_cast<int>(i);
        pending_end = at + 16 * 7;
      }
    } else if ((mark == MARK_DATA || mark == MARK_DELETED) && pending >= 0) {
      // Data fields are decoded when the sector is first needed.
      HfeSector& s = track.sectors[static_cast<std::size_t>(pending)];
      pending = -1;
      s.fields.push_back(HfeSector::Field{at, mark == MARK_DELETED});
      s.state = HfeSector::unread;
      track.unread = true;
    }
    return true;
  };
  // Every run of three sync words holds 16 cells that are a phase of the
  // sync word in two whole bytes at four byte places one after another: one
  // of every four places is looked at, and only around one that holds such
  // bytes are the cells compared.
  std::size_t examined = 47;  // cells up to here were compared as the end of a pattern
  const std::uint8_t* first_byte = sync_first_bytes();
  for (std::size_t q = 0; q + 1 < reach / 8; q += 4) {
    if (!first_byte[b[q]]) continue;
    const int phase = sync_word[static_cast<std::size_t>(b[q]) << 8 | b[q + 1]];
    if (phase == 0) continue;
    // The pattern begins 0, 16 or 32 cells before the window's phase.
    for (std::size_t offset = 32 + static_cast<std::size_t>(phase - 1); offset >= 16; offset -= 16) {
      const std::size_t into = offset - 16;  // cells of the pattern before the window
      if (into > q * 8) continue;
      const std::size_t last = q * 8 - into + 47;
      if (last < examined || last >= reach) continue;
      examined = last + 1;
      if (cells.window48(last) == SYNC_CELLS && !on_sync(last)) return track;
    }
  }
  return track;
}

void read_mfm_data(const std::uint8_t* stored, std::size_t bytes, HfeTrack& track) {
  if (!track.unread) return;
  track.unread = false;
  int largest = 0;
  for (const HfeSector& s : track.sectors) {
    if (s.state == HfeSector::unread) largest = std::max<int>(largest, s.size_code);
  }
  const Cells cells(stored, bytes, data_wrap_bytes(largest));
  std::vector<std::uint8_t> data;
  for (HfeSector& s : track.sectors) {
    if (s.state != HfeSector::unread) continue;
    s.state = HfeSector::no_data;
    const std::size_t size = 128u << s.size_code;
    data.resize(size + 2);
    // The first whole copy, else the first one.
    for (const HfeSector::Field& f : s.fields) {
      if (!cells.decode(f.at + 16, size + 2, data.data())) continue;
      const std::uint8_t mark = f.deleted ? MARK_DELETED : MARK_DATA;
      const bool whole = crc_ccitt(data.data(), size + 2, crc_ccitt(&mark, 1, CRC_AFTER_A1)) == 0;
      if (!whole && s.state == HfeSector::bad_data) continue;
      s.state = whole ? HfeSector::good : HfeSector::bad_data;
      s.deleted = f.deleted;
      s.crc[0] = data[size];
      s.crc[1] = data[size + 1];
      s.data.assign(data.begin(), data.begin() + static_cast<long>(size));
      if (whole) break;
    }
    s.fields.clear();
  }
}

HfeTrack decode_mfm_track(const std::uint8_t* stored, std::size_t bytes) {
  HfeTrack track = scan_mfm_track(stored, bytes);
  read_mfm_data(stored, bytes, track);
  return track;
}

std::size_t mfm_track_bytes(const std::vector<HfeSector>& sectors) { return 2 * needed_bytes(sectors, Gaps{}); }

bool encode_mfm_track(const std::vector<HfeSector>& sectors, std::size_t bytes, std::uint8_t* stored) {
  Gaps gaps;
  if (!fit_gaps(sectors, bytes / 2, &gaps)) return false;
  Emitter out(stored, bytes);
  lay_out(sectors, gaps, &out);
  out.fill(GAP_BYTE);  // gap 4b
  return true;
}

// ---- The image ----------------------------------------------------------------

bool is_hfe_image(const std::uint8_t* first, std::size_t count) {
  return count >= SIGNATURE_BYTES && (std::memcmp(first, SIGNATURE_V1, SIGNATURE_BYTES) == 0 ||
                                      std::memcmp(first, SIGNATURE_VERSIONED, sizeof SIGNATURE_VERSIONED - 1) == 0);
}

bool makes_hfe_image(const std::string& path) {
  return path_has_extension(path, ".hfe");
}

std::unique_ptr<ImageFormat> make_hfe_format() { return std::make_unique<HfeFormat>(); }

std::string HfeFormat::take(std::vector<std::uint8_t> bytes, bool* unsupported) {
  *unsupported = false;
  bytes_.clear();
  cylinders_.clear();
  sides_.clear();
  changed_ = false;
  const std::uint8_t* h = bytes.data();
  if (bytes.size() < HEADER_BYTES) return "it is shorter than its header";
  const bool v3 = std::memcmp(h, SIGNATURE_V3, SIGNATURE_BYTES) == 0;
  if (!v3 && std::memcmp(h, SIGNATURE_V1, SIGNATURE_BYTES) != 0) {
    *unsupported = true;
    return "it is an HFE image of a version this program does not read (signature " +
           std::string(reinterpret_cast<const char*>(h), SIGNATURE_BYTES) + ")";
  }
  const int tracks = h[H_TRACKS], sides = h[H_SIDES];
  if (sides < 1 || sides > 2) return numbered("it says it has %d sides", sides);
  if (tracks == 0) return "it says it holds no tracks";
  *unsupported = true;
  if (!reads_encoding(h[H_ENCODING])) return encoding_refused(h[H_ENCODING], "its tracks are");
  if (h[H_ALT0] == 0x00 && !reads_encoding(h[H_ALT0 + 1])) return encoding_refused(h[H_ALT0 + 1], "track 0 side 0 is");
  if (h[H_ALT1] == 0x00 && !reads_encoding(h[H_ALT1 + 1])) return encoding_refused(h[H_ALT1 + 1], "track 0 side 1 is");
  *unsupported = false;

  const std::size_t table = static_cast<std::size_t>(get16(h + H_TABLE)) * BLOCK;
  const std::size_t table_end = table + 4 * static_cast<std::size_t>(tracks);
  if (table < HEADER_BYTES || table_end > bytes.size()) return "its track table lies outside the file";
  struct Range {
    std::size_t from, to;
    int cylinder;
  };
  std::vector<Range> ranges;
  for (int c = 0; c < tracks; ++c) {
    const std::uint8_t* e = h + table + 4 * static_cast<std::size_t>(c);
    Cylinder cyl{get16(e), get16(e + 2)};
    cylinders_.push_back(cyl);
    if (cyl.length == 0) continue;
    const std::size_t from = cyl.block * BLOCK, to = from + (cyl.length + BLOCK - 1) / BLOCK * BLOCK;
    if (from < HEADER_BYTES || (from < table_end && to > table))
      return numbered("the data of cylinder %d lies over the header or the track table", c);
    ranges.push_back({from, to, c});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].from < ranges[i - 1].to)
      return numbered("the data of cylinders %d and %d overlap", ranges[i - 1].cylinder, ranges[i].cylinder);
  }
  bytes_ = std::move(bytes);
  table_at_ = table;
  heads_ = sides;
  sides_.assign(cylinders_.size() * 2, Side{});
  if (v3) {
    // Control codes would be read as cells: such a file is not read at all.
    for (int c = 0; c < tracks; ++c) {
      for (int head = 0; head < heads_; ++head) {
        for (std::uint8_t b : side_stream(c, head)) {
          if (!is_control_code(b)) continue;
          const std::uint8_t code = (b & 0xF0) == 0xF0 ? b : tables().reverse[b];
          *unsupported = true;
          std::string text = numbered("its tracks hold HFE version 3 control codes (0x%02X, ", code) +
                             control_code_name(code) + numbered(", on cylinder %d side %d)", c, head) +
                             ", which this program does not read";
          bytes_.clear();
          cylinders_.clear();
          sides_.clear();
          return text;
        }
      }
    }
  }
  return "";
}

FormatLoad HfeFormat::load(ImageStore& store, std::uint64_t size) {
  changed_ = false;
  std::vector<std::uint8_t> bytes;  // the model holds all of it
  FormatLoad problem;
  if (!read_whole_image(store, size, bytes, &problem)) return problem;
  bool unsupported = false;
  std::string reason = take(std::move(bytes), &unsupported);
  if (reason.empty()) return {};
  return {(unsupported ? "cannot be used: " : "is not a sound HFE image: ") + reason + ".", false};
}

std::vector<std::uint8_t> HfeFormat::side_stream(int cylinder, int head) const {
  const Cylinder& c = cylinders_[static_cast<std::size_t>(cylinder)];
  const std::size_t length = c.length / 2;
  const std::size_t base = static_cast<std::size_t>(c.block) * BLOCK + static_cast<std::size_t>(head) * HALF;
  std::vector<std::uint8_t> stream;
  stream.reserve(length);
  // A file cut short holds the track as far as it goes.
  for (std::size_t k = 0; k < length; k += HALF) {
    const std::size_t at = base + k / HALF * BLOCK;
    if (at >= bytes_.size()) break;
    const std::size_t n = std::min({HALF, length - k, bytes_.size() - at});
    stream.insert(stream.end(), bytes_.begin() + static_cast<long>(at), bytes_.begin() + static_cast<long>(at + n));
    if (n < HALF && k + n < length) break;
  }
  return stream;
}

void HfeFormat::put_side_stream(int cylinder, int head, const std::vector<std::uint8_t>& stream) {
  const Cylinder& c = cylinders_[static_cast<std::size_t>(cylinder)];
  const std::size_t base = static_cast<std::size_t>(c.block) * BLOCK + static_cast<std::size_t>(head) * HALF;
  const std::size_t blocks = (c.length + BLOCK - 1) / BLOCK;
  const std::size_t end = static_cast<std::size_t>(c.block) * BLOCK + blocks * BLOCK;
  if (bytes_.size() < end) bytes_.resize(end, 0);
  for (std::size_t k = 0; k < stream.size(); k += HALF) {
    const std::size_t n = std::min(HALF, stream.size() - k);
    std::memcpy(bytes_.data() + base + k / HALF * BLOCK, stream.data() + k, n);
  }
}

HfeTrack& HfeFormat::decoded(int cylinder, int head, bool data) {
  Side& s = side(cylinder, head);
  if (!s.decoded || (data && s.track.unread)) {
    std::vector<std::uint8_t> stream = side_stream(cylinder, head);
    if (!s.decoded) s.track = scan_mfm_track(stream.data(), stream.size());
    s.decoded = true;
    if (data) read_mfm_data(stream.data(), stream.size(), s.track);
  }
  return s.track;
}

int HfeFormat::find(int head, int cylinder, int sector_id, int size_code, bool data, HfeSector** sector) {
  if (sector_bytes_of_code(size_code) == 0) return BIOS_BAD_COMMAND;
  if (cylinder < 0 || static_cast<std::size_t>(cylinder) >= cylinders_.size() || head < 0 || head >= heads_)
    return BIOS_SECTOR_NOT_FOUND;
  HfeTrack& track = decoded(cylinder, head, data);
  for (HfeSector& s : track.sectors) {
    if (s.cylinder == cylinder && s.head == head && s.id == sector_id && s.size_code == size_code) {
      *sector = &s;
      return BIOS_OK;
    }
  }
  // The sector may be the one whose ID could not be read.
  return track.damaged_id ? BIOS_DATA_ERROR : BIOS_SECTOR_NOT_FOUND;
}

int HfeFormat::read(ImageStore&, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) {
  HfeSector* s = nullptr;
  int status = find(head, cylinder, sector_id, size_code, true, &s);
  if (status != BIOS_OK) return status;
  switch (s->state) {
    case HfeSector::good:
      std::memcpy(buffer, s->data.data(), s->data.size());  // a deleted-data mark reads as data
      return BIOS_OK;
    case HfeSector::bad_data:
      return BIOS_DATA_ERROR;
    case HfeSector::no_data:
    case HfeSector::unread:  // not after the data were asked for
      break;
  }
  return BIOS_NO_ADDRESS_MARK;
}

// A side about to be encoded again that its cylinder's blocks cannot hold
// moves the cylinder to the end of the file first, at the full length of a
// revolution (or what the sectors need).
bool HfeFormat::give_room(int cylinder, std::size_t needed) {
  const std::size_t have = side_bytes(cylinder);
  if (needed <= have) return true;
  std::size_t bytes = std::max(needed, STANDARD_SIDE_BYTES);
  if (bytes > MAX_SIDE_BYTES) return false;
  const std::size_t block = (bytes_.size() + BLOCK - 1) / BLOCK;
  if (block > 0xFFFF) return false;
  // Both sides are laid out afresh at the new length, with the sectors they
  // hold: a field across the index of the other side would not survive gap
  // put after its cells.
  for (int head = 0; head < heads_; ++head) {
    decoded(cylinder, head, true);
    side(cylinder, head).changed = true;
  }
  std::vector<std::uint8_t> streams[2];
  for (int head = 0; head < 2; ++head) {
    streams[head] = side_stream(cylinder, head);
    for (std::size_t k = streams[head].size(); k < bytes; ++k) streams[head].push_back(k % 2 == 0 ? 0x49 : 0x2A);
  }
  Cylinder& c = cylinders_[static_cast<std::size_t>(cylinder)];
  c.block = static_cast<std::uint32_t>(block);
  c.length = static_cast<std::uint32_t>(2 * bytes);
  bytes_.resize(block * BLOCK, 0);
  for (int head = 0; head < 2; ++head) put_side_stream(cylinder, head, streams[head]);
  put_table_entry(cylinder);
  return true;
}

void HfeFormat::put_table_entry(int cylinder) {
  const Cylinder& c = cylinders_[static_cast<std::size_t>(cylinder)];
  std::uint8_t* e = bytes_.data() + table_at_ + 4 * static_cast<std::size_t>(cylinder);
  put16(e, c.block);
  put16(e + 2, c.length);
}

// The table may grow up to the first block of track data.
std::size_t HfeFormat::table_room() const {
  std::size_t end = SIZE_MAX;
  for (const Cylinder& c : cylinders_) {
    if (c.length != 0 && c.block * BLOCK > table_at_) end = std::min<std::size_t>(end, c.block * BLOCK);
  }
  if (end == SIZE_MAX) end = table_at_ + BLOCK;
  return (end - table_at_) / 4;
}

bool HfeFormat::add_cylinder(std::size_t side_bytes) {
  const std::size_t cylinder = cylinders_.size();
  if (cylinder >= 255 || cylinder + 1 > table_room() || side_bytes > MAX_SIDE_BYTES) return false;
  const std::size_t block = std::max((bytes_.size() + BLOCK - 1) / BLOCK, (table_at_ + BLOCK) / BLOCK);
  if (block > 0xFFFF) return false;
  cylinders_.push_back(Cylinder{static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(2 * side_bytes)});
  // A new cylinder holds no flux on either side until it is formatted.
  bytes_.resize((block + (2 * side_bytes + BLOCK - 1) / BLOCK) * BLOCK, 0);
  sides_.resize(cylinders_.size() * 2);
  side(static_cast<int>(cylinder), 0).decoded = true;
  side(static_cast<int>(cylinder), 1).decoded = true;
  put_table_entry(static_cast<int>(cylinder));
  bytes_[H_TRACKS] = static_cast<std::uint8_t>(cylinders_.size());
  return true;
}

// A new disc in place of what the image held: the fields of the header that
// tell the emulator how to drive the bus, whether it may write and how it
// steps stay as they were.
void HfeFormat::start_new_disc() {
  std::vector<std::uint8_t> header(HEADER_BYTES, 0xFF);
  if (bytes_.size() >= HEADER_BYTES) {
    std::memcpy(header.data(), bytes_.data(), HEADER_BYTES);
  } else {
    header[H_INTERFACE] = INTERFACE_GENERIC_SHUGART;
    header[H_RESERVED] = 0x00;
  }
  std::memcpy(header.data(), SIGNATURE_V1, SIGNATURE_BYTES);
  header[H_REVISION] = 0;
  header[H_TRACKS] = 0;
  header[H_SIDES] = 1;
  header[H_ENCODING] = ENCODING_MFM;
  put16(header.data() + H_BIT_RATE, BIT_RATE_KBPS);
  put16(header.data() + H_RPM, ROTATION_RPM);
  put16(header.data() + H_TABLE, 1);
  for (std::size_t i = H_ALT0; i < H_FIELDS_END; ++i) header[i] = 0xFF;
  static_assert(H_SINGLE_STEP < H_ALT0 && H_WRITE_ALLOWED < H_ALT0);
  header.resize(HEADER_BYTES + BLOCK, 0xFF);  // the track table's block
  bytes_ = std::move(header);
  // Room for the cylinders of any of the media, so that the file is not
  // copied as it grows.
  bytes_.reserve(HEADER_BYTES + BLOCK + 80 * ((2 * STANDARD_SIDE_BYTES + BLOCK - 1) / BLOCK * BLOCK));
  cylinders_.clear();
  sides_.clear();
  table_at_ = BLOCK;
  heads_ = 1;
}

int HfeFormat::write(ImageStore&, int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data) {
  HfeSector* s = nullptr;
  int status = find(head, cylinder, sector_id, size_code, false, &s);
  if (status != BIOS_OK) return status;
  Side& sd = side(cylinder, head);
  if (!sd.changed) {
    std::vector<HfeSector> after = sd.track.sectors;  // the sector's own size does not change
    Gaps gaps;
    if (!fit_gaps(after, side_bytes(cylinder) / 2, &gaps)) {
      // The sectors as they stand, with the standard gaps, need a longer track.
      const std::size_t offset = static_cast<std::size_t>(s - sd.track.sectors.data());
      if (!give_room(cylinder, mfm_track_bytes(after))) return BIOS_BAD_COMMAND;
      s = &side(cylinder, head).track.sectors[offset];
    }
  }
  const std::size_t size = s->data.size() == 0 ? (128u << s->size_code) : s->data.size();
  s->data.assign(data, data + size);
  s->state = HfeSector::good;  // a write lays down a whole data field, marked as normal data
  s->deleted = false;
  s->fields.clear();
  side(cylinder, head).changed = true;
  changed_ = true;
  return BIOS_OK;
}

int HfeFormat::format(ImageStore&, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
                      std::uint8_t fill, bool* formatted) {
  *formatted = false;
  if (count < 0 || count > 255 || head < 0 || head > 1 || cylinder < 0 || cylinder > 254) return BIOS_BAD_COMMAND;
  std::vector<HfeSector> sectors(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* f = fields + 4 * i;
    if (f[3] > MAX_SIZE_CODE) return BIOS_BAD_COMMAND;
    HfeSector& s = sectors[static_cast<std::size_t>(i)];
    s.cylinder = f[0];
    s.head = f[1];
    s.id = f[2];
    s.size_code = f[3];
    s.data.assign(128u << f[3], fill);
  }
  const std::size_t needed = mfm_track_bytes(sectors);
  if (needed > MAX_SIDE_BYTES) return BIOS_BAD_COMMAND;
  // Formatting the first track starts a new disc: tracks of an earlier format
  // go, so that they cannot pass for part of this one.
  if (blank || (cylinder == 0 && head == 0)) {
    if (blank) bytes_.clear();
    start_new_disc();
  }
  while (cylinders_.size() <= static_cast<std::size_t>(cylinder)) {
    if (!add_cylinder(STANDARD_SIDE_BYTES)) return BIOS_BAD_COMMAND;
  }
  Gaps gaps;
  if (!fit_gaps(sectors, side_bytes(cylinder) / 2, &gaps) && !give_room(cylinder, needed)) return BIOS_BAD_COMMAND;
  if (head == 1 && heads_ == 1) {
    // Side 1 comes into use: what its halves held before is no track of this disc.
    heads_ = 2;
    bytes_[H_SIDES] = 2;
    for (std::size_t c = 0; c < cylinders_.size(); ++c) {
      Side& other = side(static_cast<int>(c), 1);
      other.track = HfeTrack{};
      other.decoded = true;
      other.changed = true;
    }
  }
  Side& sd = side(cylinder, head);
  sd.track = HfeTrack{};
  sd.track.sectors = std::move(sectors);
  sd.decoded = true;
  sd.changed = true;
  changed_ = true;
  *formatted = true;
  return BIOS_OK;
}

void HfeFormat::encode_changes() {
  std::vector<std::uint8_t> stream;
  for (std::size_t c = 0; c < cylinders_.size(); ++c) {
    for (int head = 0; head < 2; ++head) {
      Side& s = side(static_cast<int>(c), head);
      if (!s.changed) continue;
      s.changed = false;
      decoded(static_cast<int>(c), head, true);  // the sectors not written keep their data
      stream.assign(side_bytes(static_cast<int>(c)), 0);
      if (!encode_mfm_track(s.track.sectors, stream.size(), stream.data())) continue;  // room was made when it changed
      put_side_stream(static_cast<int>(c), head, stream);
    }
  }
}

// ---- A whole disc, for CONVERT ---------------------------------------------------

namespace {

// The image mode of MFM at the header's data rate (500, 300 or 250 kbit/s).
std::uint8_t mode_of_bit_rate(int kbps) { return kbps >= 450 ? 3 : kbps >= 275 ? 4 : MODE_250K_MFM; }

}  // namespace

bool HfeFormat::read_disc(ImageStore&, DiscImage* disc) {
  disc->tracks.clear();
  disc->left_out.clear();
  if (bytes_.size() < HEADER_BYTES) return false;
  const std::uint8_t mode = mode_of_bit_rate(get16(bytes_.data() + H_BIT_RATE));
  for (std::size_t c = 0; c < cylinders_.size(); ++c) {
    for (int head = 0; head < heads_; ++head) {
      const HfeTrack& t = decoded(static_cast<int>(c), head, true);
      DiscTrack track{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(head), mode, {}};
      for (const HfeSector& s : t.sectors) {
        DiscSector sector{s.cylinder, s.head, s.id, s.size_code, SectorState::unreadable, {}};
        if (s.state == HfeSector::good || s.state == HfeSector::bad_data) {
          const bool good = s.state == HfeSector::good;
          sector.state = s.deleted ? (good ? SectorState::deleted : SectorState::deleted_data_error)
                                   : (good ? SectorState::good : SectorState::data_error);
          sector.data = s.data;
        }
        track.sectors.push_back(std::move(sector));
      }
      if (t.damaged_id) {
        disc->left_out.push_back(numbered("cylinder %d head %d: an ID field whose CRC fails (its sector unknown)",
                                          static_cast<int>(c), head));
      }
      disc->tracks.push_back(std::move(track));
    }
  }
  return true;
}

namespace {

// The sectors of a disc's track as a track of this format holds them; a line
// in *not_held for each one it cannot.
std::vector<HfeSector> sectors_of_track(const DiscTrack& t, std::vector<std::string>* not_held) {
  std::vector<HfeSector> sectors;
  for (const DiscSector& d : t.sectors) {
    if (d.size_code > MAX_SIZE_CODE) {
      not_held->push_back(sector_place(t.cylinder, t.head, d.id) + ": a sector of a size no BIOS reads");
      continue;
    }
    HfeSector s;
    s.cylinder = d.cylinder;
    s.head = d.head;
    s.id = d.id;
    s.size_code = d.size_code;
    s.deleted = d.state == SectorState::deleted || d.state == SectorState::deleted_data_error;
    switch (d.state) {
      case SectorState::good:
      case SectorState::deleted:
        s.state = HfeSector::good;
        break;
      case SectorState::data_error:
      case SectorState::deleted_data_error:
        s.state = HfeSector::bad_data;
        break;
      case SectorState::unreadable:
        s.state = HfeSector::no_data;  // its ID with no data field: it fails as it did
        break;
    }
    const std::size_t size = 128u << d.size_code;
    if (s.state != HfeSector::no_data) {
      s.data = d.data;
      s.data.resize(size, 0);
    }
    if (s.state == HfeSector::bad_data) {
      // A data field whose CRC fails, as the disc's did.
      const std::uint8_t mark = s.deleted ? MARK_DELETED : MARK_DATA;
      const std::uint16_t crc =
          static_cast<std::uint16_t>(crc_ccitt(s.data.data(), size, crc_ccitt(&mark, 1, CRC_AFTER_A1)) ^ 0xFFFF);
      s.crc[0] = static_cast<std::uint8_t>(crc >> 8);
      s.crc[1] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    sectors.push_back(std::move(s));
  }
  return sectors;
}

}  // namespace

// A new image of double-density MFM tracks laid out as a format pass lays
// them, each track's sectors in the order the disc has them; a cylinder whose
// sectors need more than a revolution is made longer.
bool HfeFormat::make_image(const DiscImage& disc, std::vector<std::uint8_t>* bytes, std::vector<std::string>* not_held,
                           std::string* why) {
  std::vector<std::vector<HfeSector>> tracks;
  std::vector<std::size_t> lengths;  // stored bytes of a side, by cylinder
  for (const DiscTrack& t : disc.tracks) {
    if (t.head > 1) {
      *why = numbered("the disc has a head %d, and an HFE image holds two sides", t.head);
      return false;
    }
    if (t.mode < 3) {
      not_held->push_back(numbered("cylinder %d head %d: recorded in FM, written in MFM", t.cylinder, t.head));
    } else if (t.mode != MODE_250K_MFM) {
      not_held->push_back(
          numbered("cylinder %d head %d: recorded at another data rate, written at 250 kbit/s", t.cylinder, t.head));
    }
    tracks.push_back(sectors_of_track(t, not_held));
    if (lengths.size() <= t.cylinder) lengths.resize(t.cylinder + 1u, STANDARD_SIDE_BYTES);
    lengths[t.cylinder] = std::max(lengths[t.cylinder], mfm_track_bytes(tracks.back()));
  }
  if (lengths.empty()) {
    *why = "the disc holds no tracks";
    return false;
  }
  bytes_.clear();
  start_new_disc();
  std::size_t total = bytes_.size();
  for (std::size_t length : lengths) total += (2 * length + BLOCK - 1) / BLOCK * BLOCK;
  bytes_.reserve(total);  // grown once, not copied as it grows
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    if (!add_cylinder(lengths[c])) {
      *why = lengths[c] > MAX_SIDE_BYTES
                 ? numbered("cylinder %d holds more than an HFE track can", static_cast<int>(c))
                 : numbered("the disc has a cylinder %d, more than an HFE image holds", static_cast<int>(c));
      return false;
    }
  }
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    const DiscTrack& t = disc.tracks[i];
    if (t.head == 1 && heads_ == 1) {
      heads_ = 2;
      bytes_[H_SIDES] = 2;
    }
    Side& sd = side(t.cylinder, t.head);
    sd.track = HfeTrack{};
    sd.track.sectors = std::move(tracks[i]);
    sd.decoded = true;
    sd.changed = true;
  }
  encode_changes();
  *bytes = std::move(bytes_);  // the model is done with: it made a file, not a disc in a drive
  bytes_.clear();
  cylinders_.clear();
  sides_.clear();
  return true;
}

int HfeFormat::write_out(ImageStore& store) {
  if (!changed_) return BIOS_OK;
  changed_ = false;
  encode_changes();
  return store.write_whole(bytes_);
}

void HfeFormat::drop_changes() {
  changed_ = false;
  for (Side& s : sides_) s.changed = false;
}

}  // namespace kvr
