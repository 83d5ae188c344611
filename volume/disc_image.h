// The disc in a floppy drive as an image file: the two layouts the host disc
// services understand (raw sectors in VTD order, and ImageDisk track records)
// kept as in-memory models. A model answers reads by itself and turns every
// write or format into an ImageEdit, which the drive applies to the file before
// the model takes it over, so that the file and the model never disagree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

inline constexpr int TRACK_BYTES = 16 * 256;  // one track of a raw image

// A change to a disc image, planned before anything changes and then
// committed: bytes put at an offset (a file may grow so), or the whole
// contents replaced by new ones.
struct ImageEdit {
  enum Kind { none, patch, replace } kind = none;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  // A raw image's layout after the edit (formatting decides it).
  int raw_first_id = -1;
  int raw_heads = -1;
  // An ImageDisk edit: bytes hold the new record of one sector (imd_sector),
  // or a whole track record (imd_sector -1) for the track at imd_track (-1:
  // a track not in the image yet). replace: the track starts a new disc, and
  // the tracks of an earlier format go.
  int imd_track = -1;
  int imd_sector = -1;
};

// Sector size of a BIOS size code (128 << code), 0 for a code the BIOS cannot use.
int sector_bytes_of_code(int size_code);

// The disc's 256-byte sectors in VTD order. The layout comes from the file size
// (up to 286,720 bytes one head with IDs 0 to 15; to 327,680 two heads with IDs
// 0 to 15; beyond, two heads with IDs 1 to 16), or, while a disc is being
// formatted, from the tracks formatted so far.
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

// An ImageDisk image: header line and comment, then track records that keep
// every sector's ID, size, order and state. The model holds every record, so
// that a sector or track changes in memory at the cost of its own size and
// the whole image is written out once, at the end of an operation.
class ImdImage {
 public:
  // Empty when the bytes are a sound image, else the reason they are not.
  std::string load(const std::vector<std::uint8_t>& bytes);
  // A new image without tracks: the header line (with the creation moment) and
  // an empty comment.
  void start_blank(const std::string& header_line);
  // The image as a file holds it.
  std::vector<std::uint8_t> serialize() const;

  int read(int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) const;
  // A written sector's record is compressed when all its bytes are equal,
  // else full data.
  int plan_write(int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data,
                 ImageEdit* edit) const;
  int plan_format(int head, int cylinder, int count, const std::uint8_t* fields, std::uint8_t fill,
                  ImageEdit* edit) const;
  // Takes over a planned edit; empty, or the reason the result is not a
  // sound image.
  std::string commit(ImageEdit& edit);

 private:
  struct Sector {
    std::uint8_t id, cylinder, head;
    std::uint16_t size;
    std::vector<std::uint8_t> record;  // the data record: type byte and its data
  };
  struct Track {
    std::vector<std::uint8_t> header;  // mode to size table, as stored
    std::uint8_t cylinder, head;
    std::vector<Sector> sectors;
  };

  static std::string parse_track(const std::uint8_t* b, std::size_t total, std::size_t& p, Track* track);
  int find_sector(int head, int cylinder, int sector_id, int size_code, int* track, int* sector) const;
  void index_tracks();

  std::vector<std::uint8_t> prefix_;  // header line and comment, up to and with the 0x1A
  std::vector<Track> tracks_;         // in the order of the file
  std::array<std::int16_t, 256 * 2> track_at_{};  // cylinder * 2 + head -> track index, -1 none
};

}  // namespace kvr
