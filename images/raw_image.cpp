/*
 * Turns cylinder, head and sector ID into byte offsets in an image that holds only sector data,
 * and reads, writes, formats and converts such images through that mapping. RawImage does the
 * arithmetic and touches no bytes; RawFormat asks it for an offset, then moves the bytes to or
 * from the file, or the copy in bytes_ while in_memory_ is set. An edit that goes through patch()
 * is written first and committed to the layout after. Formatting the first track, formatting a
 * blank disc or begin_rewrite() brings the image into memory, where it stays until write_out() or
 * drop_changes(). read_disc() and make_image() translate between this layout and the track by
 * track DiscImage.
 */
#include "images/raw_image.h"

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "images/bios_disc.h"

namespace kvr {

// The range test comes before the shift, since shifting by a negative count is undefined. Code 1
// gives 256, code 6 gives 8192.
int sector_bytes_of_code(int size_code) { return size_code >= 0 && size_code <= 6 ? 128 << size_code : 0; }

// Both limits are inclusive and count whole 4096-byte tracks: 286,720 is 70 tracks and 327,680 is
// 80. A file of 80 tracks is thus read as 40 cylinders with two heads, never as 80 with one.
void RawImage::load(std::uint64_t size) {
  size_ = size;
  if (size <= SINGLE_SIDED_LIMIT) {
    first_id_ = 0;
    heads_ = 1;
  } else if (size <= DOUBLE_SIDED_40_LIMIT) {
    first_id_ = 0;
    heads_ = 2;
  } else {
    first_id_ = 1;
    heads_ = 2;
  }
}

// Tracks lie cylinder by cylinder, head 0 before head 1, with sectors in ID order. With two heads
// and IDs from 1, cylinder 3 head 1 sector 5 is track 7, place 4: (7 * 16 + 4) * 256 = 29696. On
// failure *offset is left untouched.
int RawImage::locate(int head, int cylinder, int sector_id, int size_code, std::uint64_t* offset) const {
  if (sector_bytes_of_code(size_code) != 256) return BIOS_SECTOR_NOT_FOUND;
  // While heads_ is 0 (not known yet) only head 0 is accepted, as on a one-sided disc.
  if (cylinder < 0 || head < 0 || head > (heads_ == 2 ? 1 : 0)) return BIOS_SECTOR_NOT_FOUND;
  if (sector_id < first_id_ || sector_id > first_id_ + 15) return BIOS_SECTOR_NOT_FOUND;
  std::uint64_t track = heads_ == 2 ? static_cast<std::uint64_t>(cylinder) * 2 + static_cast<std::uint64_t>(head)
                                    : static_cast<std::uint64_t>(cylinder);
  std::uint64_t at = (track * 16 + static_cast<std::uint64_t>(sector_id - first_id_)) * 256;
  // The whole sector must lie inside the image, so a partial sector at the end of the file is not
  // found.
  if (at + 256 > size_) return BIOS_SECTOR_NOT_FOUND;
  *offset = at;
  return BIOS_OK;
}

// Each sector has four bytes in fields: cylinder, head, ID and size code. The layout is not
// changed here; the edit carries the first ID and head count that commit() takes over.
int RawImage::plan_format(bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
                          std::uint8_t fill, ImageEdit* edit) const {
  edit->kind = ImageEdit::none;
  if (count <= 0 || count > 255 || head < 0 || head > 1 || cylinder < 0 || cylinder > 255) return BIOS_BAD_COMMAND;
  // Only 256-byte sectors fit a raw image; a pass with other sizes leaves it as it is.
  for (int i = 0; i < count; ++i) {
    if (fields[i * 4 + 3] != 1) return BIOS_OK;
  }
  // What a raw image can hold: sixteen sectors with IDs 0-15 or 1-16, in any
  // order, each with the track's own cylinder and head.
  if (count != 16) return BIOS_BAD_COMMAND;
  int first = 255;
  // The lowest ID decides the numbering. It also keeps index below from going negative.
  for (int i = 0; i < count; ++i) first = std::min<int>(first, fields[i * 4 + 2]);
  if (first > 1) return BIOS_BAD_COMMAND;
  bool seen[16] = {};
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* f = fields + i * 4;
    int index = f[2] - first;
    // Sixteen entries, none repeated and none past 15, mean that each ID occurs exactly once. The
    // index > 15 test must stay before seen[index], which it keeps inside the array.
    if (f[0] != cylinder || f[1] != head || index > 15 || seen[index]) return BIOS_BAD_COMMAND;
    seen[index] = true;
  }

  int heads;
  bool new_disc = blank || (cylinder == 0 && head == 0);
  if (new_disc) {
    // Formatting the first track starts a new disc: the layout is learnt from
    // the tracks that follow.
    heads = (first == 1 || head == 1) ? 2 : (cylinder >= 1 ? 1 : 0);
  } else {
    // Later tracks must number their sectors as the first one did, as one first_id_ serves the
    // whole image.
    if (first != first_id_) return BIOS_BAD_COMMAND;
    heads = heads_;
    // A head count still open (0) is settled by the first track that tells: head 1 makes it two,
    // cylinder 1 or higher on head 0 makes it one. Once it is one, head 1 is refused, because the
    // tracks already placed have no room between them for a second side.
    if (head == 1) {
      if (heads == 1) return BIOS_BAD_COMMAND;
      heads = 2;
    } else if (cylinder >= 1 && heads == 0) {
      heads = 1;
    }
  }
  std::uint64_t track = heads == 2 ? static_cast<std::uint64_t>(cylinder) * 2 + static_cast<std::uint64_t>(head)
                                   : static_cast<std::uint64_t>(cylinder);
  // Sectors are stored by ID, so the order in which the pass lists them does not show in the
  // bytes.
  edit->bytes.assign(TRACK_BYTES, fill);
  if (cylinder == 0 && head == 0) {
    edit->kind = ImageEdit::replace;  // the image is cut to its first track
  } else {
    edit->kind = ImageEdit::patch;
    edit->offset = track * TRACK_BYTES;
  }
  edit->raw_first_id = first;
  edit->raw_heads = heads;
  return BIOS_OK;
}

void RawImage::commit(const ImageEdit& edit) {
  if (edit.kind == ImageEdit::replace) {
    size_ = edit.bytes.size();
  } else if (edit.kind == ImageEdit::patch) {
    // A patch inside the image leaves the size alone; one past the end grows it to the end of the
    // patch.
    size_ = std::max<std::uint64_t>(size_, edit.offset + edit.bytes.size());
  }
  // Edits from write() leave both fields at -1, which keeps the layout as it is.
  if (edit.raw_first_id >= 0) first_id_ = edit.raw_first_id;
  if (edit.raw_heads >= 0) heads_ = edit.raw_heads;
}

namespace {

// More runs than any one transfer of the sector layer brings.
inline constexpr int MAX_RUNS = 16;

}  // namespace

// A raw image has no signature, so every file matches. Code that tries formats in turn has to ask
// this one last.
bool is_raw_image(const std::uint8_t*, std::size_t) { return true; }

std::unique_ptr<ImageFormat> make_raw_format() { return std::make_unique<RawFormat>(); }

// The file stays open for the operation; its sectors are read as needed.
FormatLoad RawFormat::load(ImageStore&, std::uint64_t size) {
  layout_.load(size);
  return {};
}

// The copy from memory checks no range: callers pass offsets that locate() has held against the
// layout's size, which must therefore match bytes_.
int RawFormat::read_bytes(ImageStore& store, std::uint64_t offset, std::uint8_t* buffer, std::size_t bytes) {
  if (!in_memory_) return store.read_in_place(offset, buffer, bytes);
  std::memcpy(buffer, bytes_.data() + offset, bytes);
  return BIOS_OK;
}

// An image made anew takes the bytes in memory; an existing one in place.
int RawFormat::write_bytes(ImageStore& store, std::uint64_t offset, const std::uint8_t* data, std::size_t bytes) {
  if (!in_memory_) return store.write_in_place(offset, data, bytes);
  // Growing fills any gap with zeros. If cylinder 1 is formatted first on a blank one-sided disc,
  // its track goes to offset 4096 and the 4096 bytes before it are zeros.
  if (offset + bytes > bytes_.size()) bytes_.resize(offset + bytes);
  std::memcpy(bytes_.data() + offset, data, bytes);
  return BIOS_OK;
}

int RawFormat::patch(ImageStore& store, const ImageEdit& edit) {
  int status = write_bytes(store, edit.offset, edit.bytes.data(), edit.bytes.size());
  // Committing only after the write succeeds keeps a failed write from changing the size or head
  // count.
  if (status == BIOS_OK) layout_.commit(edit);
  return status;
}

// Checking the first and last sector is enough, because the IDs of a track are consecutive in the
// file. With IDs 0 to 15, a run of 4 from ID 14 ends at 17 and is refused. *offset may be set even
// then, so the status must be tested first.
int RawFormat::locate_run(const TrackRun& run, int size_code, std::uint64_t* offset) const {
  if (run.count < 1 || run.count > 16) return BIOS_BAD_COMMAND;
  std::uint64_t last = 0;
  int status = layout_.locate(run.head, run.cylinder, run.first_id, size_code, offset);
  if (status == BIOS_OK) {
    status = layout_.locate(run.head, run.cylinder, run.first_id + run.count - 1, size_code, &last);
  }
  return status;
}

int RawFormat::read(ImageStore& store, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) {
  std::uint64_t offset = 0;
  int status = layout_.locate(head, cylinder, sector_id, size_code, &offset);
  if (status != BIOS_OK) return status;
  // The fixed 256 is right because locate() refuses any other sector size.
  return read_bytes(store, offset, buffer, 256);
}

int RawFormat::write(ImageStore& store, int head, int cylinder, int sector_id, int size_code,
                     const std::uint8_t* data) {
  std::uint64_t offset = 0;
  int status = layout_.locate(head, cylinder, sector_id, size_code, &offset);
  if (status != BIOS_OK) return status;
  ImageEdit edit;
  edit.kind = ImageEdit::patch;
  edit.offset = offset;
  edit.bytes.assign(data, data + 256);
  return patch(store, edit);
}

// start and length describe a piece not yet read; it grows while the next run begins where it
// ends. On a two-headed disc, all of cylinder 0 head 0 and then four sectors of head 1 become one
// read of 5120 bytes. A run that cannot be located ends the call, possibly after earlier pieces
// have filled the buffer.
int RawFormat::read_runs(ImageStore& store, const TrackRun* runs, int count, int size_code, std::uint8_t* buffer) {
  std::uint64_t start = 0;
  std::size_t length = 0;
  for (int r = 0; r < count; ++r) {
    std::uint64_t offset = 0;
    int status = locate_run(runs[r], size_code, &offset);
    if (status != BIOS_OK) return status;
    if (length != 0 && offset != start + length) {
      status = read_bytes(store, start, buffer, length);
      if (status != BIOS_OK) return status;
      buffer += length;
      length = 0;
    }
    if (length == 0) start = offset;
    length += static_cast<std::size_t>(runs[r].count) * 256;
  }
  return length == 0 ? BIOS_OK : read_bytes(store, start, buffer, length);
}

int RawFormat::write_runs(ImageStore& store, const TrackRun* runs, int count, int size_code,
                          const std::uint8_t* data) {
  // Every run is located before the first byte is written.
  std::uint64_t offsets[MAX_RUNS];
  if (count < 0 || count > MAX_RUNS) return BIOS_BAD_COMMAND;
  for (int r = 0; r < count; ++r) {
    int status = locate_run(runs[r], size_code, &offsets[r]);
    if (status != BIOS_OK) return status;
  }
  // No commit is needed here: located sectors lie within the image, so neither its size nor its
  // layout changes.
  std::uint64_t start = 0;
  std::size_t length = 0;
  for (int r = 0; r < count; ++r) {
    if (length != 0 && offsets[r] != start + length) {
      int status = write_bytes(store, start, data, length);
      if (status != BIOS_OK) return status;
      data += length;
      length = 0;
    }
    if (length == 0) start = offsets[r];
    length += static_cast<std::size_t>(runs[r].count) * 256;
  }
  return length == 0 ? BIOS_OK : write_bytes(store, start, data, length);
}

int RawFormat::format(ImageStore& store, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
                      std::uint8_t fill, bool* formatted) {
  *formatted = false;
  // Commit keeps the larger of the old and new size, so a blank disc has to start from 0.
  if (blank) layout_.load(0);
  ImageEdit edit;
  int status = layout_.plan_format(blank, head, cylinder, count, fields, fill, &edit);
  // Until something is written a blank disc stays blank.
  if (status != BIOS_OK || edit.kind == ImageEdit::none) return status;
  *formatted = true;
  if (edit.kind == ImageEdit::replace || blank) {
    // A new image is made in memory and written whole at the flush point.
    in_memory_ = true;
    if (edit.kind == ImageEdit::replace) {
      // The commit reads the size of edit.bytes, so it must come before the move empties them.
      layout_.commit(edit);
      bytes_ = std::move(edit.bytes);
      return BIOS_OK;
    }
    // The first track formatted on a blank disc need not be cylinder 0 head 0; the patch below
    // then grows the image from nothing.
    bytes_.clear();
  }
  return patch(store, edit);
}

int RawFormat::write_out(ImageStore& store) {
  if (!in_memory_) return BIOS_OK;
  int status = store.write_whole(bytes_);
  // The copy is let go whatever the status, so the returned status is the only sign of a failed
  // write, and a second call writes nothing.
  drop_changes();
  return status;
}

void RawFormat::drop_changes() {
  in_memory_ = false;
  // Assigning a new vector gives the memory back, where clear() would keep its capacity.
  bytes_ = std::vector<std::uint8_t>();
}

// Returns 0 or an errno value, not a BIOS status. 0 does not promise a copy in memory: an
// oversized image stays in place.
int RawFormat::begin_rewrite(ImageStore& store) {
  if (in_memory_) return 0;
  const std::uint64_t size = layout_.size();
  // Far beyond any floppy disc: its sectors are written where they stand.
  if (size > MAX_WHOLE_IMAGE_BYTES) return 0;
  // Reading into a local vector leaves bytes_ and in_memory_ unchanged when the read fails.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  int error = 0;
  if (!store.read_all(bytes, &error)) return error != 0 ? error : EIO;
  bytes_ = std::move(bytes);
  in_memory_ = true;
  return 0;
}

bool RawFormat::read_disc(ImageStore& store, DiscImage* disc) {
  disc->tracks.clear();
  disc->left_out.clear();
  const std::uint64_t size = layout_.size();
  if (size > MAX_WHOLE_IMAGE_BYTES) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && read_bytes(store, 0, bytes.data(), bytes.size()) != BIOS_OK) return false;
  // A head count not known yet is taken as one.
  const int heads = layout_.heads() == 2 ? 2 : 1;
  const std::size_t sectors = bytes.size() / 256;
  for (std::size_t at = 0; at < sectors; at += 16) {
    const std::size_t track = at / 16;
    DiscTrack t{static_cast<std::uint8_t>(track / static_cast<std::size_t>(heads)),
                static_cast<std::uint8_t>(track % static_cast<std::size_t>(heads)), MODE_250K_MFM, {}};
    // Cylinder numbers are a single byte, so cylinder 256 would come out as 0.
    if (track / static_cast<std::size_t>(heads) > 255) break;
    for (std::size_t i = at; i < sectors && i < at + 16; ++i) {
      const std::uint8_t* from = bytes.data() + i * 256;
      t.sectors.push_back(DiscSector{t.cylinder, t.head, static_cast<std::uint8_t>(layout_.first_id() + (i - at)), 1,
                                     SectorState::good, std::vector<std::uint8_t>(from, from + 256)});
    }
    disc->tracks.push_back(std::move(t));
  }
  if (bytes.size() % 256 != 0) disc->left_out.push_back("the bytes after the last whole sector of the file");
  return true;
}

namespace {

bool in_raw_layout(const DiscTrack& t, const DiscSector& s, int first_id) {
  return s.size_code == 1 && s.cylinder == t.cylinder && s.head == t.head && s.id >= first_id && s.id < first_id + 16;
}

}  // namespace

// The disc's own 256-byte sectors, sixteen to a track, in the layout a raw
// image of that size is read with; what else it holds is left out, and a
// sector a raw image cannot mark is written as it reads, or as zeros.
bool RawFormat::make_image(const DiscImage& disc, std::vector<std::uint8_t>* bytes,
                           std::vector<std::string>* not_held, std::string* why) {
  // 256 lies above any one-byte ID, so it still stands after the loop when no sector fits.
  int first = 256, heads = 1, cylinders = 0;
  for (const DiscTrack& t : disc.tracks) {
    for (const DiscSector& s : t.sectors) {
      if (s.size_code == 1 && s.cylinder == t.cylinder && s.head == t.head) first = std::min<int>(first, s.id);
    }
  }
  if (first > 1) {
    *why = first == 256 ? "the disc holds no 256-byte sectors"
                        : "its sectors are numbered from " + std::to_string(first) + ", which a raw image cannot say";
    return false;
  }
  for (const DiscTrack& t : disc.tracks) {
    for (const DiscSector& s : t.sectors) {
      if (!in_raw_layout(t, s, first)) continue;
      if (t.head == 1) heads = 2;
      cylinders = std::max(cylinders, t.cylinder + 1);
    }
  }
  RawImage layout;
  const std::uint64_t size = static_cast<std::uint64_t>(cylinders) * static_cast<std::uint64_t>(heads) * TRACK_BYTES;
  layout.load(size);
  // The file cannot state its layout, so the size must lead load() back to the same one. 35
  // cylinders with two heads make 286,720 bytes, which would be read as one-sided, and the disc is
  // refused.
  if (layout.heads() != heads || layout.first_id() != first) {
    *why = "a raw image of its " + std::to_string(cylinders) + " cylinders of " + std::to_string(heads) +
           (heads == 1 ? " side" : " sides") + " is read with " + std::to_string(layout.heads()) +
           (layout.heads() == 1 ? " side" : " sides") + " and sector IDs from " + std::to_string(layout.first_id()) +
           ", not " + std::to_string(first);
    return false;
  }
  // Places that get no sector below keep these zeros.
  bytes->assign(static_cast<std::size_t>(size), 0);
  // Which sector of the source fills each place: the first that can be read.
  std::vector<const DiscSector*> place(static_cast<std::size_t>(size / 256), nullptr);
  for (const DiscTrack& t : disc.tracks) {
    int others = 0;
    for (const DiscSector& s : t.sectors) {
      if (!in_raw_layout(t, s, first) || t.cylinder >= cylinders || t.head >= heads) {
        ++others;
        continue;
      }
      // The same order as in locate(): with two heads and IDs from 1, cylinder 1 head 0 sector 3
      // is place 34, at byte 8704.
      const std::size_t index = (static_cast<std::size_t>(t.cylinder) * static_cast<std::size_t>(heads) + t.head) * 16 +
                                static_cast<std::size_t>(s.id - first);
      if (place[index] == nullptr ||
          (place[index]->state == SectorState::unreadable && s.state != SectorState::unreadable)) {
        // A readable copy takes the place of an unreadable one, and the copy it displaces is the
        // one counted as left out.
        if (place[index] != nullptr) ++others;
        place[index] = &s;
      } else {
        ++others;
      }
    }
    if (others > 0) {
      not_held->push_back("cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head) + ": " +
                          std::to_string(others) + (others == 1 ? " sector" : " sectors") +
                          " outside the disc's layout (another size or ID, or a second copy), left out");
    }
  }
  for (std::size_t index = 0; index < place.size(); ++index) {
    const int cylinder = static_cast<int>(index / 16 / static_cast<std::size_t>(heads));
    const int head = static_cast<int>(index / 16 % static_cast<std::size_t>(heads));
    const std::string where = sector_place(cylinder, head, first + static_cast<int>(index % 16));
    const DiscSector* s = place[index];
    if (s == nullptr) {
      not_held->push_back(where + ": not on the disc, written as zeros");
      continue;
    }
    // This test must precede the copy, since an unreadable sector can come without data, as it
    // does from the Teledisk reader.
    if (s->state == SectorState::unreadable) {
      not_held->push_back(where + ": cannot be read, written as zeros");
      continue;
    }
    std::memcpy(bytes->data() + index * 256, s->data.data(), 256);
    // A sector that is both deleted and in error gets both notes.
    if (s->state == SectorState::deleted || s->state == SectorState::deleted_data_error)
      not_held->push_back(where + ": its deleted-data mark is not kept");
    if (s->state == SectorState::data_error || s->state == SectorState::deleted_data_error)
      not_held->push_back(where + ": it reads with a data error, which is not kept (its bytes are)");
  }
  return true;
}

}  // namespace kvr
