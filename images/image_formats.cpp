#include "images/image_format.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <cstdio>

#include "images/hfe_image.h"
#include "images/imd_image.h"
#include "images/raw_image.h"
#include "images/td0_image.h"

namespace kvr {

namespace {

// The formats of disc image files, tried from the top: a file is of the first
// format that recognises its leading bytes, and formatting a blank disc makes
// the first format whose name rule the image's path meets. Raw takes whatever
// no other row claims, so it stays last. A read-only row makes no new images
// and its files are never written, by any format. A new format is one file (a
// class over ImageFormat with its detect, name rule and make) and one row
// here, plus its tests.
const ImageFormatRow FORMATS[] = {
    {"ImageDisk", 4, is_imd_image, makes_imd_image, make_imd_format, false, "imd"},
    {"HFE", 8, is_hfe_image, makes_hfe_image, make_hfe_format, false, "hfe"},
    {"Teledisk", 2, is_td0_image, makes_td0_name, make_td0_format, true, "td0"},
    {"raw", 0, is_raw_image, [](const std::string&) { return true; }, make_raw_format, false, "raw"},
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

bool read_whole_image(ImageStore& store, std::uint64_t size, std::vector<std::uint8_t>& bytes, FormatLoad* problem) {
  if (size > MAX_WHOLE_IMAGE_BYTES) {
    store.let_file_go();
    *problem = {"cannot be used: it is far too large for a floppy disc image.", false};
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size), 0);
  int error = 0;
  if (!store.read_all(bytes, &error)) {
    *problem = {std::string("cannot be used: ") + (error ? std::strerror(error) : "it changed while it was read") + ".",
                true};
    return false;
  }
  return true;
}

bool path_has_extension(const std::string& path, const char* extension) {
  const std::size_t n = std::strlen(extension);
  return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, extension) == 0;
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
    if (!row.read_only && row.makes != nullptr && row.makes(path)) return row;
  }
  return FORMATS[FORMAT_COUNT - 1];
}

const ImageFormatRow* image_format_named(const std::string& word) {
  for (const ImageFormatRow& row : FORMATS) {
    if (strcasecmp(word.c_str(), row.name) == 0 || (row.word != nullptr && strcasecmp(word.c_str(), row.word) == 0))
      return &row;
  }
  return nullptr;
}

std::string read_only_notice(const ImageFormatRow& row, const std::string& shown) {
  return shown + " is a " + row.name + " image, which kvrutil reads but never writes: make a copy to write with " +
         "\"kvrutil CONVERT " + shown + " COPY.IMD\" and use the copy.";
}

std::string sector_place(int cylinder, int head, int id) {
  char text[64];
  std::snprintf(text, sizeof text, "cylinder %d head %d sector %d", cylinder, head, id);
  return text;
}

}  // namespace kvr
