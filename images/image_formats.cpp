#include "images/image_format.h"

#include <algorithm>

#include "images/hfe_image.h"
#include "images/imd_image.h"
#include "images/raw_image.h"

namespace kvr {

namespace {

// The formats of disc image files, tried from the top: a file is of the first
// format that recognises its leading bytes, and formatting a blank disc makes
// the first format whose name rule the image's path meets. Raw takes whatever
// no other row claims, so it stays last. A new format is one file (a class
// over ImageFormat with its detect, name rule and make) and one row here,
// plus its tests.
const ImageFormatRow FORMATS[] = {
    {"ImageDisk", 4, is_imd_image, makes_imd_image, make_imd_format},
    {"HFE", 8, is_hfe_image, makes_hfe_image, make_hfe_format},
    {"raw", 0, is_raw_image, [](const std::string&) { return true; }, make_raw_format},
};
constexpr std::size_t FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

}  // namespace

int ImageFormat::read_runs(ImageStore& store, const TrackRun* runs, int count, int size_code, std::uint8_t* buffer) {
  for (int r = 0; r < count; ++r) {
    for (int i = 0; i < runs[r].count; ++i, buffer += 256) {
      int status = read(store, runs[r].head, runs[r].cylinder, runs[r].first_id + i, size_code, buffer);
      if (status != BIOS_OK) return status;
    }
  }
  return BIOS_OK;
}

int ImageFormat::write_runs(ImageStore& store, const TrackRun* runs, int count, int size_code,
                            const std::uint8_t* data) {
  for (int r = 0; r < count; ++r) {
    for (int i = 0; i < runs[r].count; ++i, data += 256) {
      int status = write(store, runs[r].head, runs[r].cylinder, runs[r].first_id + i, size_code, data);
      if (status != BIOS_OK) return status;
    }
  }
  return BIOS_OK;
}

const ImageFormatRow* image_formats(std::size_t* count) {
  *count = FORMAT_COUNT;
  return FORMATS;
}

std::size_t image_magic_bytes() {
  std::size_t most = 0;
  for (const ImageFormatRow& row : FORMATS) most = std::max(most, row.magic_bytes);
  return most;
}

const ImageFormatRow& image_format_of(const std::uint8_t* first, std::size_t count) {
  for (const ImageFormatRow& row : FORMATS) {
    if (row.detect(first, count)) return row;
  }
  return FORMATS[FORMAT_COUNT - 1];
}

const ImageFormatRow& image_format_for_name(const std::string& path) {
  for (const ImageFormatRow& row : FORMATS) {
    if (row.makes(path)) return row;
  }
  return FORMATS[FORMAT_COUNT - 1];
}

}  // namespace kvr
