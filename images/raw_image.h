// A raw image: the disc's 256-byte sectors in VTD order, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "images/image_format.h"

namespace kvr {

inline constexpr int TRACK_BYTES = 16 * 256;  // one track of a raw image

// Sector size of a BIOS size code (128 << code), 0 for a code the BIOS cannot use.
int sector_bytes_of_code(int size_code);

// A change to a raw image, planned before anything changes and then
// committed: bytes put at an offset (a file may grow so), or the whole
// contents replaced by new ones, with the layout formatting decides.
struct ImageEdit {
  enum Kind { none, patch, replace } kind = none;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  int raw_first_id = -1;
  int raw_heads = -1;
};

// The layout of a raw image. It comes from the file size (up to 286,720 bytes
// one head with IDs 0 to 15; to 327,680 two heads with IDs 0 to 15; beyond,
// two heads with IDs 1 to 16), or, while a disc is being formatted, from the
// tracks formatted so far.
class RawImage {
 public:
  static constexpr std::uint64_t SINGLE_SIDED_LIMIT = 286720;
  static constexpr std::uint64_t DOUBLE_SIDED_40_LIMIT = 327680;

  void load(std::uint64_t size);
  std::uint64_t size() const { return size_; }
  int first_id() const { return first_id_; }
  int heads() const { return heads_; }  // 0: not known yet (only cylinder 0 head 0 formatted)

  // BIOS status; on success the sector's byte offset in the file.
  int locate(int head, int cylinder, int sector_id, int size_code, std::uint64_t* offset) const;
  // A format pass. The edit stays `none` for a pass the raw layout ignores
  // (sectors of another size). blank: the file does not exist or is empty.
  int plan_format(bool blank, int head, int cylinder, int count, const std::uint8_t* fields, std::uint8_t fill,
                  ImageEdit* edit) const;
  void commit(const ImageEdit& edit);

 private:
  std::uint64_t size_ = 0;
  int first_id_ = 0;
  int heads_ = 1;
};

// The raw format: sectors of an existing image are read and written where
// they stand in the file; an image made anew by formatting, or about to be
// written anew as a whole, is held in memory and written out whole.
class RawFormat : public ImageFormat {
 public:
  FormatLoad load(ImageStore& store, std::uint64_t size) override;
  int read(ImageStore& store, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) override;
  int write(ImageStore& store, int head, int cylinder, int sector_id, int size_code,
            const std::uint8_t* data) override;
  // Runs that follow one another in the file move in one piece.
  int read_runs(ImageStore& store, const TrackRun* runs, int count, int size_code, std::uint8_t* buffer) override;
  int write_runs(ImageStore& store, const TrackRun* runs, int count, int size_code,
                 const std::uint8_t* data) override;
  int format(ImageStore& store, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
             std::uint8_t fill, bool* formatted) override;
  bool holds_changes() const override { return in_memory_; }
  int write_out(ImageStore& store) override;
  void drop_changes() override;
  int begin_rewrite(ImageStore& store) override;
  bool holds_contents() const override { return false; }
  std::uint64_t size_in_place() const override { return layout_.size(); }
  bool read_disc(ImageStore& store, DiscImage* disc) override;
  bool make_image(const DiscImage& disc, std::vector<std::uint8_t>* bytes, std::vector<std::string>* not_held,
                  std::string* why) override;

  const RawImage& layout() const { return layout_; }

 private:
  int read_bytes(ImageStore& store, std::uint64_t offset, std::uint8_t* buffer, std::size_t bytes);
  int write_bytes(ImageStore& store, std::uint64_t offset, const std::uint8_t* data, std::size_t bytes);
  int patch(ImageStore& store, const ImageEdit& edit);
  // The file offset of a run, when all of it is on the disc.
  int locate_run(const TrackRun& run, int size_code, std::uint64_t* offset) const;

  RawImage layout_;
  // The whole image in memory, until it is written out.
  bool in_memory_ = false;
  std::vector<std::uint8_t> bytes_;
};

bool is_raw_image(const std::uint8_t* first, std::size_t count);
std::unique_ptr<ImageFormat> make_raw_format();

}  // namespace kvr
