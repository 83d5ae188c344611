/*
 * Keeps an ImageDisk image as a model in memory, made of the comment prefix, the raw header bytes
 * of each track and the raw record of each sector, and answers sector reads, writes and formats
 * from it. Parsing fills the model and serializing joins the same bytes again, so whatever was not
 * changed goes back to the file as it came. A change is made in two steps: a const plan method
 * checks the request and fills an Edit, then commit applies it to the tracks and, where needed,
 * the index over them. The ImdFormat methods at the end join the model to the drive, with a flag
 * for changes the file still lacks. The model also converts to and from the neutral DiscImage.
 */
#include "images/imd_image.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "images/bios_disc.h"
#include "images/raw_image.h"
#include "platform/dos.h"

namespace kvr {

namespace {

// The first byte of this value ends the comment; track data begins right after it.
inline constexpr std::uint8_t IMD_END_OF_COMMENT = 0x1A;
inline constexpr std::uint8_t IMD_MODE_250K_MFM = 5;
// This flag and the next share a byte with the head number in bit 0, so head 1 with both maps is
// stored as 0xC1.
inline constexpr std::uint8_t IMD_HAS_CYLINDER_MAP = 0x80;
inline constexpr std::uint8_t IMD_HAS_HEAD_MAP = 0x40;
// Stands in the place of a size code when the sectors differ in size: a table of two-byte sizes
// then follows the maps.
inline constexpr std::uint8_t IMD_SIZE_TABLE = 0xFF;
// The size of the largest plain code: 128 << 6 is 8192.
inline constexpr int IMD_MAX_SECTOR_BYTES = 8192;

// Data record types: 0 unavailable; odd types hold the sector's bytes, even
// types one byte for all of them. 5 to 8 were read with a data error.
inline constexpr std::uint8_t RECORD_UNAVAILABLE = 0;
inline constexpr std::uint8_t RECORD_DATA = 1;
inline constexpr std::uint8_t RECORD_COMPRESSED = 2;
inline constexpr std::uint8_t RECORD_LAST_TYPE = 8;

// Type 0 also counts as even here though no data byte follows it, so callers rule out an
// unavailable sector first.
bool holds_all_bytes(std::uint8_t type) { return type % 2 == 1; }
bool has_data_error(std::uint8_t type) { return type >= 5; }

std::string where(int cylinder, int head) {
  char text[48];
  std::snprintf(text, sizeof text, " (cylinder %d head %d)", cylinder, head);
  return text;
}

// The format must hold exactly one conversion that takes an int.
std::string numbered(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Reads one track at p and moves p past it only when the whole track is sound; the result is the
// reason it is not, or empty. p must not lie beyond total, since the lengths are unsigned. Layout:
// five header bytes, the sector IDs, the optional cylinder and head maps, the optional size table,
// then one record for each sector.
std::string ImdImage::parse_track(const std::uint8_t* b, std::size_t total, std::size_t& p, Track* track) {
  if (total - p < 5) return "it is cut short in a track header";
  std::uint8_t mode = b[p], cylinder = b[p + 1], head_byte = b[p + 2], size_code = b[p + 4];
  int count = b[p + 3];
  int head = head_byte & 1;
  if (mode > IMD_MODE_250K_MFM) return numbered("unknown mode %d", mode) + where(cylinder, head);
  // Only bit 0 (the head) and the two map flags in bits 6 and 7 may be set.
  if (head_byte & 0x3E) return numbered("impossible head value 0x%02X", head_byte) + where(cylinder, head);
  if (size_code > 6 && size_code != IMD_SIZE_TABLE)
    return numbered("unknown sector size code %d", size_code) + where(cylinder, head);
  std::size_t q = p + 5;
  std::size_t ids = q;
  q += static_cast<std::size_t>(count);
  std::size_t cylinder_map = q;
  if (head_byte & IMD_HAS_CYLINDER_MAP) q += static_cast<std::size_t>(count);
  std::size_t head_map = q;
  if (head_byte & IMD_HAS_HEAD_MAP) q += static_cast<std::size_t>(count);
  std::size_t size_table = q;
  if (size_code == IMD_SIZE_TABLE) q += 2 * static_cast<std::size_t>(count);
  // The offsets above were only added up; nothing in the maps is read before this check has
  // passed.
  if (q > total) return "it is cut short in the sector maps" + where(cylinder, head);

  // Kept byte for byte, maps and size table included, so that serialize need not build it again.
  track->header.assign(b + p, b + q);
  track->cylinder = cylinder;
  track->head = static_cast<std::uint8_t>(head);
  track->sectors.clear();
  track->sectors.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Table sizes are stored low byte first: the bytes 0x00 0x02 give 0 | 2 << 8, which is 512.
    // Otherwise the one code serves the whole track, code 2 giving 128 << 2, also 512.
    int size = size_code == IMD_SIZE_TABLE ? b[size_table + 2 * i] | (b[size_table + 2 * i + 1] << 8)
                                           : 128 << size_code;
    if (size == 0 || size > IMD_MAX_SECTOR_BYTES)
      return numbered("impossible sector size %d", size) + where(cylinder, head);
    if (q >= total) return "it is cut short in the sector data" + where(cylinder, head);
    std::uint8_t type = b[q];
    if (type > RECORD_LAST_TYPE) return numbered("unknown sector record type %d", type) + where(cylinder, head);
    // Bytes after the type byte: none, the full size, or one. A 512-byte sector thus takes 513
    // bytes in the file as type 1 and 2 bytes as type 2.
    std::size_t data = type == RECORD_UNAVAILABLE ? 0 : holds_all_bytes(type) ? static_cast<std::size_t>(size) : 1;
    // The subtraction cannot wrap, because q was found to be less than total above.
    if (total - q - 1 < data) return "it is cut short in the sector data" + where(cylinder, head);
    // The ID fields come from the maps where the track has them, else from the track header. The
    // record keeps its type byte in front, so the data begins at record[1].
    Sector sector{b[ids + i],
                  (head_byte & IMD_HAS_CYLINDER_MAP) ? b[cylinder_map + i] : cylinder,
                  (head_byte & IMD_HAS_HEAD_MAP) ? b[head_map + i] : static_cast<std::uint8_t>(head),
                  static_cast<std::uint16_t>(size),
                  std::vector<std::uint8_t>(b + q, b + q + 1 + data)};
    track->sectors.push_back(std::move(sector));
    q += 1 + data;
  }
  p = q;
  return "";
}

// Rebuilds the lookup from cylinder * 2 + head to the position in tracks_, with -1 for a track the
// image lacks. It must run after tracks are added, removed or moved. Cylinder 3 head 1, for
// example, has the key 7.
void ImdImage::index_tracks() {
  track_at_.fill(-1);
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    track_at_[tracks_[i].cylinder * 2 + tracks_[i].head] = static_cast<std::int16_t>(i);
  }
}

// Replaces the whole model with the file's contents and gives the reason when they are not sound,
// else an empty string. After a failure the model holds the tracks read up to that point.
std::string ImdImage::load(const std::vector<std::uint8_t>& bytes) {
  prefix_.clear();
  tracks_.clear();
  track_at_.fill(-1);
  const std::size_t total = bytes.size();
  const std::uint8_t* b = bytes.data();
  if (total < 4 || std::memcmp(b, "IMD ", 4) != 0) return "it does not begin with \"IMD \"";
  const void* end_mark = std::memchr(b, IMD_END_OF_COMMENT, total);
  if (end_mark == nullptr) return "the comment has no end mark";
  // One past the end mark, so that the mark is part of the prefix and is written back with it.
  std::size_t prefix = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end_mark) - b) + 1;
  prefix_.assign(b, b + prefix);

  std::size_t p = prefix;
  while (p < total) {
    Track track;
    std::string reason = parse_track(b, total, p, &track);
    if (!reason.empty()) return reason;
    // The index has one place for each cylinder and head, so a second copy of a track could not be
    // reached.
    if (track_at_[track.cylinder * 2 + track.head] != -1) return "a track appears twice" + where(track.cylinder, track.head);
    track_at_[track.cylinder * 2 + track.head] = static_cast<std::int16_t>(tracks_.size());
    tracks_.push_back(std::move(track));
  }
  return "";
}

// Goes through load, so the line must begin with "IMD " and must not contain the end mark itself.
// The result is a disc without tracks, on which every sector lookup fails until a track is
// formatted.
void ImdImage::start_blank(const std::string& header_line) {
  std::vector<std::uint8_t> bytes(header_line.begin(), header_line.end());
  bytes.push_back(IMD_END_OF_COMMENT);
  load(bytes);
}

// The reverse of load: prefix first, then each track's header followed by its records, in the
// order of tracks_.
std::vector<std::uint8_t> ImdImage::serialize() const {
  std::size_t total = prefix_.size();
  for (const Track& t : tracks_) {
    total += t.header.size();
    for (const Sector& s : t.sectors) total += s.record.size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), prefix_.begin(), prefix_.end());
  for (const Track& t : tracks_) {
    out.insert(out.end(), t.header.begin(), t.header.end());
    for (const Sector& s : t.sectors) out.insert(out.end(), s.record.begin(), s.record.end());
  }
  return out;
}

// A sector matches only when its ID, cylinder, head and size all equal the request, so one whose
// recorded cylinder differs from the track it stands on is not found. The first match in track
// order wins where IDs repeat. *track and *sector are set only with BIOS_OK.
int ImdImage::find_sector(int head, int cylinder, int sector_id, int size_code, int* track, int* sector) const {
  int size = sector_bytes_of_code(size_code);
  if (size == 0) return BIOS_BAD_COMMAND;
  if (cylinder < 0 || cylinder > 255 || head < 0 || head > 1) return BIOS_SECTOR_NOT_FOUND;
  int index = track_at_[cylinder * 2 + head];
  if (index < 0) return BIOS_SECTOR_NOT_FOUND;  // a track that was never formatted
  const Track& t = tracks_[static_cast<std::size_t>(index)];
  for (std::size_t i = 0; i < t.sectors.size(); ++i) {
    const Sector& s = t.sectors[i];
    if (s.id == sector_id && s.cylinder == cylinder && s.head == head && s.size == size) {
      *track = index;
      *sector = static_cast<int>(i);
      return BIOS_OK;
    }
  }
  return BIOS_SECTOR_NOT_FOUND;
}

int ImdImage::read(int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) const {
  int t = 0, i = 0;
  int status = find_sector(head, cylinder, sector_id, size_code, &t, &i);
  if (status != BIOS_OK) return status;
  const Sector& s = tracks_[static_cast<std::size_t>(t)].sectors[static_cast<std::size_t>(i)];
  std::uint8_t type = s.record[0];
  // The ID is in the image but there are no bytes to give, so the buffer is left untouched.
  if (type == RECORD_UNAVAILABLE) return BIOS_SECTOR_NOT_FOUND;
  if (holds_all_bytes(type)) {
    std::memcpy(buffer, s.record.data() + 1, s.size);
  } else {
    // An even type stores a single byte, repeated here over the sector: {2, 0xE5} for 512 bytes
    // fills the buffer with 512 times 0xE5.
    std::memset(buffer, s.record[1], s.size);
  }
  // Deleted-data marks read as ordinary data.
  return has_data_error(type) ? BIOS_DATA_ERROR : BIOS_OK;
}

// Prepares the sector's new record without touching the model; data must hold as many bytes as the
// sector has. The record is of type 1 or 2 whatever was there before, so a write clears a deleted
// mark or data error and gives an unavailable sector its data. The edit holds positions in the
// model and must be committed before tracks move.
int ImdImage::plan_write(int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data,
                         Edit* edit) const {
  edit->kind = Edit::none;
  int t = 0, i = 0;
  int status = find_sector(head, cylinder, sector_id, size_code, &t, &i);
  if (status != BIOS_OK) return status;
  const Sector& s = tracks_[static_cast<std::size_t>(t)].sectors[static_cast<std::size_t>(i)];
  // A sector of one repeated byte is stored as two bytes instead of its full size plus one.
  bool uniform = true;
  for (int k = 1; k < s.size && uniform; ++k) uniform = data[k] == data[0];
  edit->kind = Edit::sector;
  edit->track_index = t;
  edit->sector_index = i;
  if (uniform) {
    edit->record = {RECORD_COMPRESSED, data[0]};
  } else {
    edit->record.assign(1, RECORD_DATA);
    edit->record.insert(edit->record.end(), data, data + s.size);
  }
  return BIOS_OK;
}

// Builds a complete new track from four bytes for each sector: cylinder, head, ID and size code.
// The model stays as it is until commit, and a request refused with BIOS_BAD_COMMAND leaves the
// edit at none.
int ImdImage::plan_format(int head, int cylinder, int count, const std::uint8_t* fields, std::uint8_t fill,
                          Edit* edit) const {
  edit->kind = Edit::none;
  if (count < 0 || count > 255 || head < 0 || head > 1 || cylinder < 0 || cylinder > 255) return BIOS_BAD_COMMAND;
  bool cylinder_map = false, head_map = false, mixed_sizes = false;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* f = fields + i * 4;
    if (f[3] > 6) return BIOS_BAD_COMMAND;
    // A map is written only if some sector's ID field differs from the track's own cylinder or
    // head, the same rule by which parse_track fills in the fields when there is no map.
    cylinder_map = cylinder_map || f[0] != cylinder;
    head_map = head_map || f[1] != head;
    mixed_sizes = mixed_sizes || f[3] != fields[3];
  }
  // A new format is written at the data rate of the media formatted here
  // (250 kbps MFM), whatever rate the old track was recorded at.
  std::uint8_t head_byte = static_cast<std::uint8_t>(head | (cylinder_map ? IMD_HAS_CYLINDER_MAP : 0) |
                                                     (head_map ? IMD_HAS_HEAD_MAP : 0));
  // With no sectors there is no first field to take the code from, so a valid code, 1, is put in.
  std::uint8_t size_code = count == 0 ? 1 : mixed_sizes ? IMD_SIZE_TABLE : fields[3];
  Track& track = edit->new_track;
  track.cylinder = static_cast<std::uint8_t>(cylinder);
  track.head = static_cast<std::uint8_t>(head);
  std::vector<std::uint8_t>& out = track.header;
  out = {IMD_MODE_250K_MFM, static_cast<std::uint8_t>(cylinder), head_byte, static_cast<std::uint8_t>(count),
         size_code};
  for (int i = 0; i < count; ++i) out.push_back(fields[i * 4 + 2]);
  if (cylinder_map) {
    for (int i = 0; i < count; ++i) out.push_back(fields[i * 4]);
  }
  if (head_map) {
    for (int i = 0; i < count; ++i) out.push_back(fields[i * 4 + 1]);
  }
  if (size_code == IMD_SIZE_TABLE) {
    for (int i = 0; i < count; ++i) {
      // Low byte first, as parse_track reads it: code 3 gives 1024, stored as 0x00 0x04.
      int size = 128 << fields[i * 4 + 3];
      out.push_back(static_cast<std::uint8_t>(size & 0xFF));
      out.push_back(static_cast<std::uint8_t>(size >> 8));
    }
  }
  // A fresh track holds the fill byte in every sector.
  track.sectors.clear();
  track.sectors.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* f = fields + i * 4;
    track.sectors.push_back(Sector{f[2], f[0], f[1], static_cast<std::uint16_t>(128 << f[3]), {RECORD_COMPRESSED, fill}});
  }

  // Formatting the first track starts a new disc: tracks of an earlier format
  // are not kept, so that they cannot pass for part of this one.
  edit->kind = cylinder == 0 && head == 0 ? Edit::replace : Edit::track;
  // -1 when the image has no such track, which tells commit to insert instead of overwrite. For a
  // replace the index is not used.
  edit->track_index = track_at_[cylinder * 2 + head];
  edit->sector_index = -1;
  return BIOS_OK;
}

// Applies a planned edit and moves its contents out, so an edit serves for one commit only.
void ImdImage::commit(Edit& edit) {
  switch (edit.kind) {
    case Edit::none:
      return;
    case Edit::sector:
      tracks_[static_cast<std::size_t>(edit.track_index)].sectors[static_cast<std::size_t>(edit.sector_index)].record =
          std::move(edit.record);
      // No track has moved, so the index still holds and need not be rebuilt.
      return;
    case Edit::replace:
      tracks_.clear();
      tracks_.push_back(std::move(edit.new_track));
      break;
    case Edit::track:
      if (edit.track_index >= 0) {
        tracks_[static_cast<std::size_t>(edit.track_index)] = std::move(edit.new_track);
      } else {
        // A new track goes before the first one that lies beyond it.
        int key = edit.new_track.cylinder * 2 + edit.new_track.head;
        // With keys 0, 1 and 4 present, a new cylinder 1 head 0 (key 2) goes in before key 4.
        // Tracks already there keep the order the file had.
        auto before = tracks_.begin();
        while (before != tracks_.end() && before->cylinder * 2 + before->head <= key) ++before;
        tracks_.insert(before, std::move(edit.new_track));
      }
      break;
  }
  // Inserting or replacing tracks shifts positions, which would leave track_at_ pointing at the
  // wrong ones.
  index_tracks();
}

namespace {

// Record types by state, the type that holds all bytes (one more: one byte
// for all of them).
std::uint8_t record_type_of(SectorState state) {
  switch (state) {
    case SectorState::good:
      return 1;
    case SectorState::deleted:
      return 3;
    case SectorState::data_error:
      return 5;
    case SectorState::deleted_data_error:
      return 7;
    case SectorState::unreadable:
      break;
  }
  return RECORD_UNAVAILABLE;
}

// The way back from record_type_of; both the full and the one-byte type of a pair give the same
// state.
SectorState state_of_record(std::uint8_t type) {
  switch (type) {
    case 1: case 2: return SectorState::good;
    case 3: case 4: return SectorState::deleted;
    case 5: case 6: return SectorState::data_error;
    case 7: case 8: return SectorState::deleted_data_error;
    default: return SectorState::unreadable;
  }
}

// A size table can hold sizes that are no power of two times 128: 1024 gives code 3, but 1000
// gives -1.
int size_code_of(int size) {
  for (int code = 0; code <= 6; ++code) {
    if ((128 << code) == size) return code;
  }
  return -1;
}

}  // namespace

// Turns the model into the neutral form, with one-byte records spread out to their full size.
// Tracks and sectors keep their order.
void ImdImage::tracks_of_disc(DiscImage* disc) const {
  disc->tracks.clear();
  disc->left_out.clear();
  for (const Track& t : tracks_) {
    DiscTrack track{t.cylinder, t.head, t.header[0], {}};
    for (const Sector& s : t.sectors) {
      int code = size_code_of(s.size);
      // DiscSector has only a size code, so such a sector is reported and left out while the rest
      // of its track goes on.
      if (code < 0) {
        disc->left_out.push_back(sector_place(t.cylinder, t.head, s.id) + ": a sector of " + std::to_string(s.size) +
                                 " bytes, which no other format holds");
        continue;
      }
      DiscSector sector{s.cylinder, s.head, s.id, static_cast<std::uint8_t>(code), state_of_record(s.record[0]), {}};
      // An unreadable sector keeps its ID but has empty data.
      if (sector.state != SectorState::unreadable) {
        if (holds_all_bytes(s.record[0])) {
          sector.data.assign(s.record.begin() + 1, s.record.end());
        } else {
          sector.data.assign(s.size, s.record[1]);
        }
      }
      track.sectors.push_back(std::move(sector));
    }
    disc->tracks.push_back(std::move(track));
  }
}

// Replaces the model with the given disc, building the same track layout as plan_format but
// keeping each sector's state. The caller must see to it that no track has more than 255 sectors,
// as the count is stored in one byte, and that each readable sector has its data.
void ImdImage::start_from_disc(const std::string& header_line, const DiscImage& disc) {
  start_blank(header_line);
  for (const DiscTrack& t : disc.tracks) {
    const int count = static_cast<int>(t.sectors.size());
    bool cylinder_map = false, head_map = false, mixed_sizes = false;
    for (const DiscSector& s : t.sectors) {
      cylinder_map = cylinder_map || s.cylinder != t.cylinder;
      head_map = head_map || s.head != t.head;
      mixed_sizes = mixed_sizes || s.size_code != t.sectors[0].size_code;
    }
    Track track;
    track.cylinder = t.cylinder;
    track.head = t.head;
    std::uint8_t head_byte = static_cast<std::uint8_t>(t.head | (cylinder_map ? IMD_HAS_CYLINDER_MAP : 0) |
                                                       (head_map ? IMD_HAS_HEAD_MAP : 0));
    std::uint8_t size_code = count == 0 ? 1 : mixed_sizes ? IMD_SIZE_TABLE : t.sectors[0].size_code;
    std::vector<std::uint8_t>& out = track.header;
    // Unlike a format pass, a conversion keeps the recorded mode; a value above 5, which
    // parse_track would refuse, becomes 5.
    out = {t.mode <= IMD_MODE_250K_MFM ? t.mode : IMD_MODE_250K_MFM, t.cylinder, head_byte,
           static_cast<std::uint8_t>(count), size_code};
    for (const DiscSector& s : t.sectors) out.push_back(s.id);
    if (cylinder_map) {
      for (const DiscSector& s : t.sectors) out.push_back(s.cylinder);
    }
    if (head_map) {
      for (const DiscSector& s : t.sectors) out.push_back(s.head);
    }
    if (size_code == IMD_SIZE_TABLE) {
      for (const DiscSector& s : t.sectors) {
        int size = 128 << s.size_code;
        out.push_back(static_cast<std::uint8_t>(size & 0xFF));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
      }
    }
    for (const DiscSector& s : t.sectors) {
      Sector sector{s.id, s.cylinder, s.head, static_cast<std::uint16_t>(128 << s.size_code), {}};
      std::uint8_t type = record_type_of(s.state);
      if (type == RECORD_UNAVAILABLE) {
        sector.record = {RECORD_UNAVAILABLE};
      } else {
        bool uniform = true;
        for (std::size_t k = 1; k < s.data.size() && uniform; ++k) uniform = s.data[k] == s.data[0];
        if (uniform) {
          // The even type of each pair is one above the odd one: a deleted sector filled with one
          // byte becomes type 4 instead of 3.
          sector.record = {static_cast<std::uint8_t>(type + 1), s.data[0]};
        } else {
          sector.record.assign(1, type);
          sector.record.insert(sector.record.end(), s.data.begin(), s.data.end());
        }
      }
      track.sectors.push_back(std::move(sector));
    }
    tracks_.push_back(std::move(track));
  }
  // The tracks were added directly to tracks_, so the index still shows the blank disc until now.
  index_tracks();
}

namespace {

// The header line of a new ImageDisk image, with the moment it was made.
std::string new_imd_header() {
  int year, month, day, hour, minute, second, hundredths;
  get_date(&year, &month, &day);
  get_time(&hour, &minute, &second, &hundredths);
  char text[64];
  // Day comes before month. The remainders limit how many digits each number can take, which keeps
  // the line well inside the buffer.
  std::snprintf(text, sizeof text, "IMD 1.18: %02d/%02d/%04d %2d:%02d:%02d\r\n", day % 100, month % 100,
                year % 10000, hour % 100, minute % 100, second % 100);
  return text;
}

}  // namespace

// The count is tested first because a very short file gives fewer than four bytes to compare.
bool is_imd_image(const std::uint8_t* first, std::size_t count) {
  return count >= 4 && std::memcmp(first, "IMD ", 4) == 0;
}

bool makes_imd_image(const std::string& path) {
  return path_has_extension(path, ".imd");
}

std::unique_ptr<ImageFormat> make_imd_format() { return std::make_unique<ImdFormat>(); }

// Any changes still held are forgotten, since the model is filled anew from the file.
FormatLoad ImdFormat::load(ImageStore& store, std::uint64_t size) {
  changed_ = false;
  std::vector<std::uint8_t> bytes;  // the model holds all of it
  FormatLoad problem;
  if (!read_whole_image(store, size, bytes, &problem)) return problem;
  std::string reason = image_.load(bytes);
  // look_again stays false: the host read the file well and its contents are at fault, so reading
  // it again at once would not help.
  if (!reason.empty()) return {"is not a sound ImageDisk image: " + reason + ".", false};
  return {};
}

int ImdFormat::read(ImageStore&, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) {
  return image_.read(head, cylinder, sector_id, size_code, buffer);
}

// Changes only the model; the file follows when write_out is called. A refused write leaves both
// the model and the flag as they were.
int ImdFormat::write(ImageStore&, int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data) {
  ImdImage::Edit edit;
  int status = image_.plan_write(head, cylinder, sector_id, size_code, data, &edit);
  if (status != BIOS_OK) return status;
  image_.commit(edit);
  changed_ = true;
  return BIOS_OK;
}

int ImdFormat::format(ImageStore&, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
                      std::uint8_t fill, bool* formatted) {
  *formatted = false;
  // A blank disc has no comment prefix to keep, so one is made before the first track is planned.
  // If the plan is then refused, changed_ is not set here and no image is written on its account.
  if (blank) image_.start_blank(new_imd_header());
  ImdImage::Edit edit;
  int status = image_.plan_format(head, cylinder, count, fields, fill, &edit);
  if (status != BIOS_OK) return status;
  image_.commit(edit);
  *formatted = true;
  changed_ = true;
  return BIOS_OK;
}

// Works from memory alone, so no read of the file can fail here.
bool ImdFormat::read_disc(ImageStore&, DiscImage* disc) {
  image_.tracks_of_disc(disc);
  return true;
}

// Every sector, ID, mark and data error of the disc has its place in an
// ImageDisk image.
bool ImdFormat::make_image(const DiscImage& disc, std::vector<std::uint8_t>* bytes, std::vector<std::string>*,
                           std::string* why) {
  // Checked before the model is touched, because the track header stores the sector count in a
  // single byte.
  for (const DiscTrack& t : disc.tracks) {
    if (t.sectors.size() > 255) {
      *why = "a track holds more sectors than an ImageDisk track can";
      return false;
    }
  }
  // This object's own model is overwritten with the disc. changed_ is not set, so the returned
  // bytes are the only result and write_out does not write the disc on its account.
  image_.start_from_disc(new_imd_header(), disc);
  *bytes = image_.serialize();
  return true;
}

int ImdFormat::write_out(ImageStore& store) {
  if (!changed_) return BIOS_OK;
  // Cleared before the write, so that a second call after a failed one returns BIOS_OK without
  // writing.
  changed_ = false;
  return store.write_whole(image_.serialize());
}

}  // namespace kvr
