/*
 * Turns the bytes of an ImageDisk file into an index of tracks and sectors, reads sectors through
 * that index, and works out what a write or a format changes. load keeps the bytes whole and the
 * index stores offsets into them, so the two must change together. The plan functions are const:
 * they fill an ImageEdit with a patch at an offset or with a complete new image. commit then
 * brings the model in line with that edit, so an edit has to be committed before the next one is
 * planned; otherwise its offsets may no longer fit.
 */
#include <cstdio>
#include <cstring>

#include "volume/bios_disc.h"
#include "volume/disc_image.h"

namespace kvr {

namespace {

inline constexpr std::uint8_t IMD_END_OF_COMMENT = 0x1A;
// Also the highest mode number that load accepts.
inline constexpr std::uint8_t IMD_MODE_250K_MFM = 5;
// The two map flags share the head byte with the head number in bit 0; load refuses a track with
// any of the bits between them set.
inline constexpr std::uint8_t IMD_HAS_CYLINDER_MAP = 0x80;
inline constexpr std::uint8_t IMD_HAS_HEAD_MAP = 0x40;
// Stands in the size code's place when the sectors differ in size; a table of 16-bit sizes then
// follows the maps.
inline constexpr std::uint8_t IMD_SIZE_TABLE = 0xFF;
// The size of the largest code, 128 << 6, and the limit for entries of a size table.
inline constexpr int IMD_MAX_SECTOR_BYTES = 8192;

// Data record types: 0 unavailable; odd types hold the sector's bytes, even
// types one byte for all of them. 5 to 8 were read with a data error.
inline constexpr std::uint8_t RECORD_UNAVAILABLE = 0;
inline constexpr std::uint8_t RECORD_DATA = 1;
inline constexpr std::uint8_t RECORD_COMPRESSED = 2;
inline constexpr std::uint8_t RECORD_LAST_TYPE = 8;

bool holds_all_bytes(std::uint8_t type) { return type % 2 == 1; }
// Type 0 is even too but has no fill byte after it, so it must be excluded before a caller reads
// one.
bool is_compressed(std::uint8_t type) { return type != RECORD_UNAVAILABLE && type % 2 == 0; }
bool has_data_error(std::uint8_t type) { return type >= 5; }

std::string where(int cylinder, int head) {
  char text[48];
  std::snprintf(text, sizeof text, " (cylinder %d head %d)", cylinder, head);
  return text;
}

// The format must contain exactly one integer conversion, for value.
std::string numbered(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// A track record being built: from the fields of a format pass, or from a
// stored track whose records change.
struct ImdImage::Draft {
  std::uint8_t mode = IMD_MODE_250K_MFM;
  std::uint8_t cylinder = 0;
  std::uint8_t head_byte = 0;
  std::uint8_t size_code = 1;
  // These lists run in parallel, one element per sector in recorded order. Cylinders and heads are
  // filled even when the head byte says that no map is stored.
  std::vector<std::uint8_t> ids, cylinders, heads;
  std::vector<std::uint16_t> sizes;
  std::vector<std::vector<std::uint8_t>> records;  // type byte and its data

  // The order must match the one load walks: header, IDs, optional maps, optional size table,
  // records. The count is one byte, so a draft may hold at most 255 sectors. Sixteen compressed
  // sectors without maps take 5 + 16 + 16 * 2 = 53 bytes.
  std::vector<std::uint8_t> serialize() const {
    std::vector<std::uint8_t> out{mode, cylinder, head_byte, static_cast<std::uint8_t>(ids.size()), size_code};
    out.insert(out.end(), ids.begin(), ids.end());
    if (head_byte & IMD_HAS_CYLINDER_MAP) out.insert(out.end(), cylinders.begin(), cylinders.end());
    if (head_byte & IMD_HAS_HEAD_MAP) out.insert(out.end(), heads.begin(), heads.end());
    if (size_code == IMD_SIZE_TABLE) {
      for (std::uint16_t size : sizes) {
        // Low byte first: a size of 256 is stored as 00 01.
        out.push_back(static_cast<std::uint8_t>(size & 0xFF));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
      }
    }
    for (const auto& record : records) out.insert(out.end(), record.begin(), record.end());
    return out;
  }
};

// Returns an empty text on success, otherwise the reason for refusal. After a refusal the tracks
// before the bad spot are still indexed, so the caller must go by the text and not by what the
// index holds.
std::string ImdImage::load(std::vector<std::uint8_t> bytes) {
  bytes_ = std::move(bytes);
  tracks_.clear();
  sectors_.clear();
  // The slot is cylinder * 2 + head, so cylinder 3 head 1 is slot 7; -1 marks a track the image
  // does not have.
  track_at_.fill(-1);
  prefix_ = 0;
  const std::size_t total = bytes_.size();
  const std::uint8_t* b = bytes_.data();
  if (total < 4 || std::memcmp(b, "IMD ", 4) != 0) return "it does not begin with \"IMD \"";
  const void* end_mark = std::memchr(b, IMD_END_OF_COMMENT, total);
  if (end_mark == nullptr) return "the comment has no end mark";
  // The prefix includes the end mark, and image_with copies it unchanged. An image that ends here
  // is valid and simply has no tracks.
  prefix_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end_mark) - b) + 1;

  std::size_t p = prefix_;
  while (p < total) {
    if (total - p < 5) return "it is cut short in a track header";
    std::uint8_t mode = b[p], cylinder = b[p + 1], head_byte = b[p + 2], size_code = b[p + 4];
    int count = b[p + 3];
    int head = head_byte & 1;
    if (mode > IMD_MODE_250K_MFM) return numbered("unknown mode %d", mode) + where(cylinder, head);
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
    // One check covers the IDs, maps and size table before any of them is read.
    if (q > total) return "it is cut short in the sector maps" + where(cylinder, head);
    // A slot can name one track; a second would make the first unreachable while its bytes stayed
    // in the file.
    if (track_at_[cylinder * 2 + head] != -1) return "a track appears twice" + where(cylinder, head);

    // The end is filled in once the records have been walked. A track's sectors lie together in
    // sectors_, from first_sector on.
    Track track{p, 0, mode, cylinder, static_cast<std::uint8_t>(head), head_byte, size_code, sectors_.size(), count};
    for (int i = 0; i < count; ++i) {
      int size = size_code == IMD_SIZE_TABLE ? b[size_table + 2 * i] | (b[size_table + 2 * i + 1] << 8)
                                             : 128 << size_code;
      if (size == 0 || size > IMD_MAX_SECTOR_BYTES)
        return numbered("impossible sector size %d", size) + where(cylinder, head);
      if (q >= total) return "it is cut short in the sector data" + where(cylinder, head);
      std::uint8_t type = b[q];
      if (type > RECORD_LAST_TYPE) return numbered("unknown sector record type %d", type) + where(cylinder, head);
      // Bytes after the type byte: none, the whole sector, or the single fill byte. A 256-byte
      // sector thus takes 1, 257 or 2 bytes in all.
      std::size_t data = type == RECORD_UNAVAILABLE ? 0 : holds_all_bytes(type) ? static_cast<std::size_t>(size) : 1;
      // q is below total here, so the subtraction cannot wrap round.
      if (total - q - 1 < data) return "it is cut short in the sector data" + where(cylinder, head);
      // Without a map, a sector takes the cylinder and head of the track it lies on.
      Sector sector{b[ids + i],
                    (head_byte & IMD_HAS_CYLINDER_MAP) ? b[cylinder_map + i] : cylinder,
                    (head_byte & IMD_HAS_HEAD_MAP) ? b[head_map + i] : static_cast<std::uint8_t>(head),
                    static_cast<std::uint16_t>(size),
                    type,
                    q};
      sectors_.push_back(sector);
      q += 1 + data;
    }
    track.end = q;
    track_at_[cylinder * 2 + head] = static_cast<std::int16_t>(tracks_.size());
    tracks_.push_back(track);
    p = q;
  }
  return "";
}

// The header line must begin with "IMD " and contain no end-of-comment byte, or load would refuse
// it or end the prefix early. The result is an image without tracks.
void ImdImage::start_blank(const std::string& header_line) {
  std::vector<std::uint8_t> bytes(header_line.begin(), header_line.end());
  bytes.push_back(IMD_END_OF_COMMENT);
  load(std::move(bytes));
}

// Sets found only when it returns BIOS_OK. The pointer leads into sectors_ and lasts until the
// next load.
int ImdImage::find_sector(int head, int cylinder, int sector_id, int size_code, const Sector** found) const {
  int size = sector_bytes_of_code(size_code);
  if (size == 0) return BIOS_BAD_COMMAND;
  if (cylinder < 0 || cylinder > 255 || head < 0 || head > 1) return BIOS_SECTOR_NOT_FOUND;
  int index = track_at_[cylinder * 2 + head];
  if (index < 0) return BIOS_SECTOR_NOT_FOUND;  // a track that was never formatted
  const Track& track = tracks_[static_cast<std::size_t>(index)];
  for (int i = 0; i < track.count; ++i) {
    const Sector& s = sectors_[track.first_sector + static_cast<std::size_t>(i)];
    // The recorded cylinder and head must match as well as the ID, so a sector whose map names
    // another cylinder is not found here. Of duplicate IDs the first match wins.
    if (s.id == sector_id && s.cylinder == cylinder && s.head == head && s.size == size) {
      *found = &s;
      return BIOS_OK;
    }
  }
  return BIOS_SECTOR_NOT_FOUND;
}

// The buffer must hold the full sector. On a data error it is still filled, and the status alone
// tells of the error.
int ImdImage::read(int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) const {
  const Sector* s = nullptr;
  int status = find_sector(head, cylinder, sector_id, size_code, &s);
  if (status != BIOS_OK) return status;
  // The ID exists but no data follows it; the next byte would belong to another record or lie past
  // the end.
  if (s->type == RECORD_UNAVAILABLE) return BIOS_SECTOR_NOT_FOUND;
  if (holds_all_bytes(s->type)) {
    std::memcpy(buffer, bytes_.data() + s->record + 1, s->size);
  } else {
    std::memset(buffer, bytes_[s->record + 1], s->size);
  }
  // Deleted-data marks read as ordinary data.
  return has_data_error(s->type) ? BIOS_DATA_ERROR : BIOS_OK;
}

// Copies a stored track so that serialize, with nothing changed, gives back the same bytes.
ImdImage::Draft ImdImage::draft_of(const Track& track) const {
  Draft draft;
  draft.mode = track.mode;
  draft.cylinder = track.cylinder;
  draft.head_byte = track.head_byte;
  draft.size_code = track.size_code;
  for (int i = 0; i < track.count; ++i) {
    const Sector& s = sectors_[track.first_sector + static_cast<std::size_t>(i)];
    draft.ids.push_back(s.id);
    draft.cylinders.push_back(s.cylinder);
    draft.heads.push_back(s.head);
    draft.sizes.push_back(s.size);
    std::size_t data = s.type == RECORD_UNAVAILABLE ? 0 : holds_all_bytes(s.type) ? s.size : 1;
    draft.records.emplace_back(bytes_.begin() + static_cast<std::ptrdiff_t>(s.record),
                               bytes_.begin() + static_cast<std::ptrdiff_t>(s.record + 1 + data));
  }
  return draft;
}

// Builds a whole image from the prefix and the stored tracks, with one record put in. An index of
// -1 turns replacing or inserting off; drop_others keeps just the prefix and the record.
std::vector<std::uint8_t> ImdImage::image_with(int replaced_track, int insert_before,
                                               const std::vector<std::uint8_t>* record, bool drop_others) const {
  std::vector<std::uint8_t> out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(prefix_));
  if (!drop_others) {
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      if (static_cast<int>(i) == insert_before) out.insert(out.end(), record->begin(), record->end());
      if (static_cast<int>(i) == replaced_track) {
        out.insert(out.end(), record->begin(), record->end());
      } else {
        const Track& t = tracks_[i];
        out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(t.start),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(t.end));
      }
    }
  }
  // The loop stops before tracks_.size(), so an insertion after the last track is made here.
  if (drop_others || insert_before == static_cast<int>(tracks_.size()))
    out.insert(out.end(), record->begin(), record->end());
  return out;
}

// On any status but BIOS_OK the edit stays at none. A record that keeps its length gives a patch;
// one that grows moves everything behind it and needs a new image.
int ImdImage::plan_write(int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data,
                         ImageEdit* edit) const {
  edit->kind = ImageEdit::none;
  const Sector* s = nullptr;
  int status = find_sector(head, cylinder, sector_id, size_code, &s);
  if (status != BIOS_OK) return status;
  bool uniform = true;
  for (int i = 1; i < s->size && uniform; ++i) uniform = data[i] == data[0];

  if (holds_all_bytes(s->type) || (is_compressed(s->type) && uniform)) {
    // The record keeps its size: it is rewritten where it stands.
    edit->kind = ImageEdit::patch;
    edit->offset = s->record;
    if (holds_all_bytes(s->type)) {
      // Plain data replaces whatever type stood there, so a write clears a deleted mark or a data
      // error.
      edit->bytes.assign(1, RECORD_DATA);
      edit->bytes.insert(edit->bytes.end(), data, data + s->size);
    } else {
      edit->bytes = {RECORD_COMPRESSED, data[0]};
    }
    // Lets commit update this one sector instead of parsing the image again.
    edit->imd_sector = static_cast<int>(s - sectors_.data());
    edit->imd_type = edit->bytes[0];
    return BIOS_OK;
  }

  // The record grows. The track is stored anew; when the sector becomes full
  // data, so do the track's other compressed sectors, so that later writes on
  // the track fit in place.
  int track_index = track_at_[cylinder * 2 + head];
  const Track& track = tracks_[static_cast<std::size_t>(track_index)];
  Draft draft = draft_of(track);
  std::size_t target = static_cast<std::size_t>(s - sectors_.data()) - track.first_sector;
  for (std::size_t i = 0; i < draft.records.size(); ++i) {
    std::vector<std::uint8_t>& record = draft.records[i];
    if (i == target) {
      // Only an unavailable sector gets here with uniform data; it grows from one byte to two.
      if (uniform) {
        record = {RECORD_COMPRESSED, data[0]};
      } else {
        record.assign(1, RECORD_DATA);
        record.insert(record.end(), data, data + s->size);
      }
    } else if (!uniform && is_compressed(record[0])) {
      // Taken out first, because the assign below overwrites the record.
      std::uint8_t value = record[1];
      // One less is the full form of the same kind, so marks and errors survive: 4 becomes 3, 6
      // becomes 5.
      record.assign(1, static_cast<std::uint8_t>(record[0] - 1));
      record.insert(record.end(), draft.sizes[i], value);
    }
  }
  std::vector<std::uint8_t> serialized = draft.serialize();
  edit->kind = ImageEdit::replace;
  edit->bytes = image_with(track_index, -1, &serialized, false);
  return BIOS_OK;
}

// Each sector has four bytes in fields: cylinder, head, ID, size code. A count of zero is accepted
// and gives a track without sectors.
int ImdImage::plan_format(int head, int cylinder, int count, const std::uint8_t* fields, std::uint8_t fill,
                          ImageEdit* edit) const {
  edit->kind = ImageEdit::none;
  if (count < 0 || count > 255 || head < 0 || head > 1 || cylinder < 0 || cylinder > 255) return BIOS_BAD_COMMAND;
  // A new format is written at the data rate of the media formatted here
  // (250 kbps MFM), whatever rate the old track was recorded at.
  Draft draft;
  int existing = track_at_[cylinder * 2 + head];
  draft.cylinder = static_cast<std::uint8_t>(cylinder);
  bool cylinder_map = false, head_map = false, mixed_sizes = false;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* f = fields + i * 4;
    if (f[3] > 6) return BIOS_BAD_COMMAND;
    // Maps are stored only if some sector differs from the track's own cylinder or head.
    cylinder_map = cylinder_map || f[0] != cylinder;
    head_map = head_map || f[1] != head;
    mixed_sizes = mixed_sizes || f[3] != fields[3];
    draft.ids.push_back(f[2]);
    draft.cylinders.push_back(f[0]);
    draft.heads.push_back(f[1]);
    draft.sizes.push_back(static_cast<std::uint16_t>(128 << f[3]));
    draft.records.push_back({RECORD_COMPRESSED, fill});  // a fresh track holds the fill byte
  }
  draft.head_byte = static_cast<std::uint8_t>(head | (cylinder_map ? IMD_HAS_CYLINDER_MAP : 0) |
                                              (head_map ? IMD_HAS_HEAD_MAP : 0));
  // With no sectors, fields may not be read, so a valid code is put in.
  draft.size_code = count == 0 ? 1 : mixed_sizes ? IMD_SIZE_TABLE : fields[3];
  std::vector<std::uint8_t> record = draft.serialize();

  if (cylinder == 0 && head == 0) {
    // Formatting the first track starts a new disc: tracks of an earlier
    // format are not kept, so that they cannot pass for part of this one.
    edit->kind = ImageEdit::replace;
    edit->bytes = image_with(-1, -1, &record, true);
  } else if (existing >= 0) {
    const Track& track = tracks_[static_cast<std::size_t>(existing)];
    // Formatting again with the same layout usually fits in place, unless writes have since turned
    // records into full data.
    if (record.size() == track.end - track.start) {
      edit->kind = ImageEdit::patch;
      edit->offset = track.start;
      edit->bytes = std::move(record);
    } else {
      edit->kind = ImageEdit::replace;
      edit->bytes = image_with(existing, -1, &record, false);
    }
  } else {
    int before = static_cast<int>(tracks_.size());
    // The new track goes before the first one with a higher slot: with slots 0, 1 and 4 stored,
    // slot 3 goes in at index 2. If none is higher, it goes last.
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      if (tracks_[i].cylinder * 2 + tracks_[i].head > cylinder * 2 + head) {
        before = static_cast<int>(i);
        break;
      }
    }
    edit->kind = ImageEdit::replace;
    edit->bytes = image_with(-1, before, &record, false);
  }
  return BIOS_OK;
}

// Returns the text from load, or an empty one if nothing had to be parsed. A replacement moves the
// bytes out of the edit, which cannot be used again.
std::string ImdImage::commit(ImageEdit& edit) {
  if (edit.kind == ImageEdit::replace) return load(std::move(edit.bytes));
  if (edit.kind == ImageEdit::patch) {
    std::vector<std::uint8_t> bytes = std::move(bytes_);
    if (edit.offset + edit.bytes.size() > bytes.size()) bytes.resize(edit.offset + edit.bytes.size());
    std::memcpy(bytes.data() + edit.offset, edit.bytes.data(), edit.bytes.size());
    // A track patch names no sector and may change IDs, maps and sizes, so it goes through load
    // below.
    if (edit.imd_sector >= 0) {
      // Only the sector's record type changed; the index stands.
      bytes_ = std::move(bytes);
      sectors_[static_cast<std::size_t>(edit.imd_sector)].type = edit.imd_type;
      return "";
    }
    return load(std::move(bytes));
  }
  return "";
}

}  // namespace kvr
