#include "images/td0_image.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "images/bios_disc.h"
#include "images/raw_image.h"

namespace kvr {

namespace {

inline constexpr std::size_t HEADER_BYTES = 12;
inline constexpr std::size_t COMMENT_HEADER_BYTES = 10;
inline constexpr std::uint8_t HAS_COMMENT = 0x80;
inline constexpr std::uint8_t END_OF_IMAGE = 0xFF;
inline constexpr std::uint8_t TRACK_FM = 0x80;
inline constexpr std::uint8_t DISC_FM = 0x80;

// Sector flags.
inline constexpr std::uint8_t READ_WITH_ERROR = 0x02;
inline constexpr std::uint8_t DELETED_DATA = 0x04;
inline constexpr std::uint8_t NO_DATA = 0x30;  // skipped as free, or no data field found
inline constexpr std::uint8_t INVENTED = 0x40;

// More sector data than any floppy disc holds: such a file is refused, so
// that the model stays the size of one disc.
inline constexpr std::size_t MAX_DISC_DATA = 8u * 1024 * 1024;

const char UNPACK_FAILED[] = "the advanced compression cannot be unpacked (damaged, or a kind that is not read)";

std::string where(int cylinder, int head) {
  char text[48];
  std::snprintf(text, sizeof text, " (cylinder %d head %d)", cylinder, head);
  return text;
}

// A sector's data block expanded into out (size bytes): false when the block
// does not give exactly that many.
bool expand(std::uint8_t encoding, const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t size) {
  std::size_t p = 0, q = 0;
  switch (encoding) {
    case 0:
      if (count != size) return false;
      std::memcpy(out, in, size);
      return true;
    case 1:
      while (p < count) {
        if (count - p < 4) return false;
        std::size_t times = in[p] | (in[p + 1] << 8);
        if (times > (size - q) / 2) return false;
        for (std::size_t t = 0; t < times; ++t, q += 2) {
          out[q] = in[p + 2];
          out[q + 1] = in[p + 3];
        }
        p += 4;
      }
      return q == size;
    case 2:
      while (p < count && q < size) {
        if (count - p < 2) return false;
        std::size_t kind = in[p], n = in[p + 1];
        p += 2;
        if (kind == 0) {
          if (count - p < n || size - q < n) return false;
          std::memcpy(out + q, in + p, n);
          p += n;
          q += n;
        } else {
          std::size_t fragment = 2 * kind;
          if (count - p < fragment || n > (size - q) / fragment) return false;
          for (std::size_t t = 0; t < n; ++t, q += fragment) std::memcpy(out + q, in + p, fragment);
          p += fragment;
        }
      }
      return q == size;
    default:
      return false;
  }
}

}  // namespace

// The packed stream: LZSS over a 4 KB window, literals and match lengths in an
// adaptive Huffman code, match positions in a fixed prefix code.
class Td0Unpacker {
 public:
  static constexpr int N = 4096;
  static constexpr int F = 60;
  static constexpr int THRESHOLD = 2;
  static constexpr int N_CHAR = 256 - THRESHOLD + F;
  static constexpr int T = N_CHAR * 2 - 1;
  static constexpr int R = T - 1;
  static constexpr unsigned MAX_FREQ = 0x8000;

  Td0Unpacker(const std::uint8_t* in, std::size_t size) : in_(in), size_(size) {
    std::memset(text_, ' ', sizeof text_);
    for (int i = 0; i < N_CHAR; ++i) {
      freq_[i] = 1;
      son_[i] = i + T;
      prnt_[i + T] = i;
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      prnt_[i] = prnt_[i + 1] = j;
    }
    freq_[T] = 0xFFFF;
    prnt_[R] = 0;
  }

  // The next n bytes of the stream: false when the input ran out.
  bool take(std::uint8_t* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      if (copy_left_ == 0) {
        int c = symbol();
        if (c < 256) {
          emit(static_cast<std::uint8_t>(c));
          out[k] = static_cast<std::uint8_t>(c);
          continue;
        }
        copy_from_ = (r_ - position() - 1) & (N - 1);
        copy_left_ = c - 256 + THRESHOLD + 1;
      }
      std::uint8_t byte = text_[copy_from_];
      copy_from_ = (copy_from_ + 1) & (N - 1);
      --copy_left_;
      emit(byte);
      out[k] = byte;
    }
    // The encoder pads its last byte with zero bits; more than that is a
    // stream cut short.
    return padding_ <= 2;
  }

 private:
  int bit() {
    if (bits_left_ == 0) refill();
    --bits_left_;
    return static_cast<int>((bits_ >> bits_left_) & 1);
  }

  // Eight bytes at a time while the input lasts, then one by one, then zero
  // bits (counted as padding, a byte at a time).
  void refill() {
    if (size_ - pos_ >= 8) {
      bits_ = 0;
      for (int i = 0; i < 8; ++i) bits_ = (bits_ << 8) | in_[pos_ + static_cast<std::size_t>(i)];
      pos_ += 8;
      bits_left_ = 64;
    } else if (pos_ < size_) {
      bits_ = in_[pos_++];
      bits_left_ = 8;
    } else {
      bits_ = 0;
      ++padding_;
      bits_left_ = 8;
    }
  }

  int bits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }

  void emit(std::uint8_t byte) {
    text_[r_] = byte;
    r_ = (r_ + 1) & (N - 1);
  }

  int symbol() {
    int c = son_[R];
    while (c < T) c = son_[c + bit()];
    c -= T;
    update(c);
    return c;
  }

  // The upper six bits of a position in a code of 3 to 8 bits, then six
  // bits as they are.
  int position() {
    int b = bits(8);
    int upper, length;
    if (b < 0x20) {
      upper = 0, length = 3;
    } else if (b < 0x50) {
      upper = 1 + (b - 0x20) / 16, length = 4;
    } else if (b < 0x90) {
      upper = 4 + (b - 0x50) / 8, length = 5;
    } else if (b < 0xC0) {
      upper = 12 + (b - 0x90) / 4, length = 6;
    } else if (b < 0xF0) {
      upper = 24 + (b - 0xC0) / 2, length = 7;
    } else {
      upper = 48 + (b - 0xF0), length = 8;
    }
    int extra = length - 2;
    int low = ((b << extra) | bits(extra)) & 0x3F;
    return (upper << 6) | low;
  }

  void rebuild() {
    int j = 0;
    for (int i = 0; i < T; ++i) {
      if (son_[i] >= T) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, k = 0; j < T; i += 2, ++j) {
      unsigned f = freq_[i] + freq_[i + 1];
      for (k = j - 1; f < freq_[k]; --k) {
      }
      ++k;
      std::memmove(&freq_[k + 1], &freq_[k], sizeof freq_[0] * static_cast<std::size_t>(j - k));
      std::memmove(&son_[k + 1], &son_[k], sizeof son_[0] * static_cast<std::size_t>(j - k));
      freq_[k] = f;
      son_[k] = i;
    }
    for (int i = 0; i < T; ++i) {
      int k = son_[i];
      if (k >= T) {
        prnt_[k] = i;
      } else {
        prnt_[k] = prnt_[k + 1] = i;
      }
    }
  }

  void update(int c) {
    if (freq_[R] == MAX_FREQ) rebuild();
    c = prnt_[c + T];
    do {
      unsigned k = ++freq_[c];
      int l = c + 1;
      if (k > freq_[l]) {
        // The slots are in order of weight (the sentinel last): the last
        // one still lighter than k, a few steps on, else found by halving
        // (a long run of equal weights).
        int steps = 0;
        while (k > freq_[l + 1] && ++steps < 8) ++l;
        if (steps == 8) {
          int lo = l + 1, hi = T;  // freq_[l] < k <= freq_[T]
          while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (freq_[mid] < k) {
              lo = mid + 1;
            } else {
              hi = mid;
            }
          }
          l = lo - 1;
        }
        freq_[c] = freq_[l];
        freq_[l] = k;
        int i = son_[c];
        prnt_[i] = l;
        if (i < T) prnt_[i + 1] = l;
        int j = son_[l];
        son_[l] = i;
        prnt_[j] = c;
        if (j < T) prnt_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = prnt_[c];
    } while (c != 0);
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t padding_ = 0;
  std::uint64_t bits_ = 0;
  int bits_left_ = 0;
  unsigned freq_[T + 1];
  int son_[T];
  int prnt_[T + N_CHAR];
  std::uint8_t text_[N];
  int r_ = N - F;
  int copy_from_ = 0;
  int copy_left_ = 0;
};

// The bytes after the header, as they are or unpacked on demand.
class Td0Stream {
 public:
  Td0Stream(const std::uint8_t* bytes, std::size_t size, bool packed)
      : bytes_(bytes), size_(size), packed_(packed), unpacker_(bytes, size) {}

  bool take(std::uint8_t* out, std::size_t n) {
    if (packed_) {
      // No sound image unpacks to more than the largest file taken in.
      unpacked_ += n;
      return unpacked_ <= MAX_WHOLE_IMAGE_BYTES && unpacker_.take(out, n);
    }
    if (size_ - pos_ < n) return false;
    std::memcpy(out, bytes_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t unpacked_ = 0;
  bool packed_;
  Td0Unpacker unpacker_;
};

Td0Image::Td0Image() = default;
Td0Image::~Td0Image() = default;

// Eight bytes at a time: table k gives what a byte followed by k zero bytes
// adds to the value.
std::uint16_t td0_crc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
  static const auto tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned b = 0; b < 256; ++b) {
      unsigned c = b << 8;
      for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0xA097) & 0xFFFF : (c << 1) & 0xFFFF;
      t[0][b] = static_cast<std::uint16_t>(c);
    }
    for (std::size_t k = 1; k < 8; ++k) {
      for (unsigned b = 0; b < 256; ++b) {
        const std::uint16_t v = t[k - 1][b];
        t[k][b] = static_cast<std::uint16_t>((v << 8) ^ t[0][v >> 8]);
      }
    }
    return t;
  }();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint8_t* p = bytes + i;
    crc = static_cast<std::uint16_t>(tables[7][p[0] ^ (crc >> 8)] ^ tables[6][p[1] ^ (crc & 0xFF)] ^ tables[5][p[2]] ^
                                     tables[4][p[3]] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
                                     tables[0][p[7]]);
  }
  for (; i < count; ++i) crc = static_cast<std::uint16_t>((crc << 8) ^ tables[0][((crc >> 8) ^ bytes[i]) & 0xFF]);
  return crc;
}

std::string Td0Image::load(std::vector<std::uint8_t> bytes) {
  tracks_.clear();
  data_.clear();
  track_at_.fill(-1);
  in_.reset();
  problem_.clear();
  ended_ = false;
  file_ = std::move(bytes);
  const std::uint8_t* b = file_.data();
  if (file_.size() < HEADER_BYTES) return "it is cut short in its header";
  packed_ = b[0] == 't' && b[1] == 'd';
  if (!packed_ && !(b[0] == 'T' && b[1] == 'D')) return "it does not begin with \"TD\" or \"td\"";
  if ((b[10] | (b[11] << 8)) != td0_crc(b, 10)) return "the check value of its header is wrong";
  if (b[2] != 0) return "it is a further volume of a set of image files, which is not read";
  rate_ = b[5];

  in_ = std::make_unique<Td0Stream>(b + HEADER_BYTES, file_.size() - HEADER_BYTES, packed_);
  if (b[7] & HAS_COMMENT) {
    std::uint8_t head[COMMENT_HEADER_BYTES];
    if (!in_->take(head, sizeof head)) return packed_ ? UNPACK_FAILED : "it is cut short in its comment";
    std::vector<std::uint8_t> text(static_cast<std::size_t>(head[2] | (head[3] << 8)));
    if (!in_->take(text.data(), text.size())) return packed_ ? UNPACK_FAILED : "it is cut short in its comment";
    // The comment holds nothing of the disc; a wrong check value there tells
    // only that a packed stream is not being unpacked as it was packed.
    std::uint16_t crc = td0_crc(text.data(), text.size(), td0_crc(head + 2, 8));
    if (packed_ && crc != (head[0] | (head[1] << 8))) return UNPACK_FAILED;
  }
  // The first track tells whether a packed stream unpacks at all.
  if (!next_track() && !problem_.empty()) return problem_;
  return "";
}

bool Td0Image::next_track() {
  if (ended_) return false;
  ended_ = true;  // until this track is whole
  std::string problem = parse_track();
  if (problem == "end") return false;
  if (!problem.empty()) {
    problem_ = problem;
    return false;
  }
  ended_ = false;
  return true;
}

std::string Td0Image::parse_track() {
  Td0Stream& in = *in_;
  std::uint8_t head[4];
  if (!in.take(head, 1)) return "it is cut short before its end mark";
  if (head[0] == END_OF_IMAGE) return "end";
  if (!in.take(head + 1, 3)) return "it is cut short in a track header";
  const int cylinder = head[1], side = head[2] & 1;
  // A track whose header fails its check is no track of the disc: its
  // sectors read as failed.
  const bool track_sound = (td0_crc(head, 3) & 0xFF) == head[3];
  if (!track_sound && packed_ && tracks_.empty()) return UNPACK_FAILED;
  if (track_at_[cylinder * 2 + side] != -1) return "a track appears twice" + where(cylinder, side);
  const bool fm = (head[2] & TRACK_FM) || (rate_ & DISC_FM);
  const int speed = rate_ & 3;  // 0: 250 kbit/s, 1: 300, 2: 500
  Track track{static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(side),
              static_cast<std::uint8_t>((fm ? 0 : 3) + (speed <= 2 ? 2 - speed : 2)),
              {}};
  track.sectors.reserve(head[0]);
  for (int s = 0; s < head[0]; ++s) {
    std::uint8_t id[6];
    if (!in.take(id, sizeof id)) return "it is cut short in a sector header" + where(cylinder, side);
    if (id[3] > 6) return "a sector has the unknown size code " + std::to_string(id[3]) + where(cylinder, side);
    const std::uint8_t flags = id[4];
    const std::size_t size = static_cast<std::size_t>(128) << id[3];
    Sector sector{id[0], id[1], id[2], id[3], SectorState::unreadable, (flags & INVENTED) != 0,
                  (flags & NO_DATA) != 0, 0};
    if ((flags & NO_DATA) == 0) {
      std::uint8_t data_head[3];
      if (!in.take(data_head, sizeof data_head)) return "it is cut short in a sector's data" + where(cylinder, side);
      const std::size_t block_size = data_head[0] | (data_head[1] << 8);
      if (block_size == 0) return "a sector's data block is empty" + where(cylinder, side);
      block_.resize(block_size - 1);
      if (!in.take(block_.data(), block_.size())) return "it is cut short in a sector's data" + where(cylinder, side);
      if (data_.size() + size > MAX_DISC_DATA) return "it holds more data than any floppy disc";
      const std::size_t at = data_.size();
      data_.resize(at + size);
      // A block that does not expand to the sector, or a sector whose data
      // fails its check, is a sector that cannot be read: its bytes are not
      // given out.
      bool sound = track_sound && expand(data_head[2], block_.data(), block_.size(), data_.data() + at, size) &&
                   (td0_crc(data_.data() + at, size) & 0xFF) == id[5];
      if (sound) {
        sector.data = static_cast<std::uint32_t>(at);
        bool deleted = flags & DELETED_DATA, error = flags & READ_WITH_ERROR;
        sector.state = deleted ? (error ? SectorState::deleted_data_error : SectorState::deleted)
                               : (error ? SectorState::data_error : SectorState::good);
      } else {
        data_.resize(at);
      }
    }
    track.sectors.push_back(sector);
  }
  track_at_[cylinder * 2 + side] = static_cast<std::int16_t>(tracks_.size());
  tracks_.push_back(std::move(track));
  return "";
}

// Track records are taken from the file as far as a read needs them: a track
// not met yet may still follow.
int Td0Image::track_index(int cylinder, int head) {
  while (track_at_[cylinder * 2 + head] < 0 && next_track()) {
  }
  return track_at_[cylinder * 2 + head];
}

int Td0Image::read(int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) {
  if (sector_bytes_of_code(size_code) == 0) return BIOS_BAD_COMMAND;
  if (cylinder < 0 || cylinder > 255 || head < 0 || head > 1) return BIOS_SECTOR_NOT_FOUND;
  const int index = track_index(cylinder, head);
  // Past a damaged place of the file nothing can be told.
  if (index < 0) return problem_.empty() ? BIOS_SECTOR_NOT_FOUND : BIOS_DATA_ERROR;
  // Of sectors that share the ID, the first that can be read.
  const Sector* found = nullptr;
  for (const Sector& s : tracks_[static_cast<std::size_t>(index)].sectors) {
    if (s.invented || s.id != sector_id || s.cylinder != cylinder || s.head != head || s.size_code != size_code)
      continue;
    if (found == nullptr || (found->state == SectorState::unreadable && s.state != SectorState::unreadable)) found = &s;
  }
  if (found == nullptr) return BIOS_SECTOR_NOT_FOUND;
  // No data read, as an ImageDisk image's unavailable record; data that
  // fails its check, as a data error without its bytes.
  if (found->state == SectorState::unreadable) return found->no_data ? BIOS_SECTOR_NOT_FOUND : BIOS_DATA_ERROR;
  std::memcpy(buffer, data_.data() + found->data, static_cast<std::size_t>(128) << size_code);
  // Deleted-data marks read as ordinary data.
  bool error = found->state == SectorState::data_error || found->state == SectorState::deleted_data_error;
  return error ? BIOS_DATA_ERROR : BIOS_OK;
}

bool Td0Image::tracks_of_disc(DiscImage* disc) {
  while (next_track()) {
  }
  disc->tracks.clear();
  disc->left_out.clear();
  if (!problem_.empty()) return false;
  for (const Track& t : tracks_) {
    DiscTrack track{t.cylinder, t.head, t.mode, {}};
    for (const Sector& s : t.sectors) {
      if (s.invented) {
        disc->left_out.push_back(sector_place(t.cylinder, t.head, s.id) +
                                 ": data found without a sector ID, which is no sector of the disc");
        continue;
      }
      DiscSector sector{s.cylinder, s.head, s.id, s.size_code, s.state, {}};
      if (s.state != SectorState::unreadable) {
        const std::uint8_t* from = data_.data() + s.data;
        sector.data.assign(from, from + (static_cast<std::size_t>(128) << s.size_code));
      }
      track.sectors.push_back(std::move(sector));
    }
    disc->tracks.push_back(std::move(track));
  }
  return true;
}

bool is_td0_image(const std::uint8_t* first, std::size_t count) {
  return count >= 2 && ((first[0] == 'T' && first[1] == 'D') || (first[0] == 't' && first[1] == 'd'));
}

bool makes_td0_name(const std::string& path) {
  return path_has_extension(path, ".td0");
}

std::unique_ptr<ImageFormat> make_td0_format() { return std::make_unique<Td0Format>(); }

FormatLoad Td0Format::load(ImageStore& store, std::uint64_t size) {
  std::vector<std::uint8_t> bytes;  // the model holds all of it
  FormatLoad problem;
  if (!read_whole_image(store, size, bytes, &problem)) return problem;
  std::string reason = image_.load(std::move(bytes));
  if (!reason.empty()) return {"is not a sound Teledisk image: " + reason + ".", false};
  return {};
}

int Td0Format::read(ImageStore&, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) {
  return image_.read(head, cylinder, sector_id, size_code, buffer);
}

bool Td0Format::read_disc(ImageStore&, DiscImage* disc) { return image_.tracks_of_disc(disc); }

std::string Td0Format::problem() const {
  return image_.problem().empty() ? "" : "is not a sound Teledisk image: " + image_.problem() + ".";
}

}  // namespace kvr
