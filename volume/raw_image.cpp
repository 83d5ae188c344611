#include <algorithm>

#include "volume/bios_disc.h"
#include "volume/disc_image.h"

namespace kvr {

int sector_bytes_of_code(int size_code) { return size_code >= 0 && size_code <= 6 ? 128 << size_code : 0; }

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

int RawImage::locate(int head, int cylinder, int sector_id, int size_code, std::uint64_t* offset) const {
  if (sector_bytes_of_code(size_code) != 256) return BIOS_SECTOR_NOT_FOUND;
  if (cylinder < 0 || head < 0 || head > (heads_ == 2 ? 1 : 0)) return BIOS_SECTOR_NOT_FOUND;
  if (sector_id < first_id_ || sector_id > first_id_ + 15) return BIOS_SECTOR_NOT_FOUND;
  std::uint64_t track = heads_ == 2 ? static_cast<std::uint64_t>(cylinder) * 2 + static_cast<std::uint64_t>(head)
                                    : static_cast<std::uint64_t>(cylinder);
  std::uint64_t at = (track * 16 + static_cast<std::uint64_t>(sector_id - first_id_)) * 256;
  if (at + 256 > size_) return BIOS_SECTOR_NOT_FOUND;
  *offset = at;
  return BIOS_OK;
}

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
  for (int i = 0; i < count; ++i) first = std::min<int>(first, fields[i * 4 + 2]);
  if (first > 1) return BIOS_BAD_COMMAND;
  bool seen[16] = {};
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* f = fields + i * 4;
    int index = f[2] - first;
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
    if (first != first_id_) return BIOS_BAD_COMMAND;
    heads = heads_;
    if (head == 1) {
      if (heads == 1) return BIOS_BAD_COMMAND;
      heads = 2;
    } else if (cylinder >= 1 && heads == 0) {
      heads = 1;
    }
  }
  std::uint64_t track = heads == 2 ? static_cast<std::uint64_t>(cylinder) * 2 + static_cast<std::uint64_t>(head)
                                   : static_cast<std::uint64_t>(cylinder);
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
    size_ = std::max<std::uint64_t>(size_, edit.offset + edit.bytes.size());
  }
  if (edit.raw_first_id >= 0) first_id_ = edit.raw_first_id;
  if (edit.raw_heads >= 0) heads_ = edit.raw_heads;
}

}  // namespace kvr
