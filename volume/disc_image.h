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

// A change to an image file: bytes put at an offset (a file may grow so), or the
// whole file replaced by new contents.
struct ImageEdit {
  enum Kind { none, patch, replace } kind = none;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  // A raw image's layout after the edit (formatting decides it).
  int raw_first_id = -1;
  int raw_heads = -1;
  // An ImageDisk sector rewritten in place: its index and new record type.
  int imd_sector = -1;
  std::uint8_t imd_type = 0;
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
// every sector's ID, size, order and state.
class ImdImage {
 public:
  // Empty when the bytes are a sound image, else the reason they are not.
  std::string load(std::vector<std::uint8_t> bytes);
  // A new image without tracks: the header line (with the creation moment) and
  // an empty comment.
  void start_blank(const std::string& header_line);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  int read(int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) const;
  int plan_write(int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data,
                 ImageEdit* edit) const;
  int plan_format(int head, int cylinder, int count, const std::uint8_t* fields, std::uint8_t fill,
                  ImageEdit* edit) const;
  // Takes over an edit the file now holds; empty, or the reason the result is
  // not a sound image.
  std::string commit(ImageEdit& edit);

 private:
  struct Sector {
    std::uint8_t id, cylinder, head;
    std::uint16_t size;
    std::uint8_t type;    // data record type
    std::size_t record;   // offset of the record's type byte
  };
  struct Track {
    std::size_t start, end;  // the record's bytes
    std::uint8_t mode, cylinder, head;
    std::uint8_t head_byte;  // as stored: the head with the map flags
    std::uint8_t size_code;
    std::size_t first_sector;
    int count;
  };
  struct Draft;

  int find_sector(int head, int cylinder, int sector_id, int size_code, const Sector** found) const;
  Draft draft_of(const Track& track) const;
  std::vector<std::uint8_t> image_with(int replaced_track, int insert_before, const std::vector<std::uint8_t>* record,
                                       bool drop_others) const;

  std::vector<std::uint8_t> bytes_;
  std::size_t prefix_ = 0;  // header line and comment, up to and with the 0x1A
  std::vector<Track> tracks_;
  std::vector<Sector> sectors_;
  std::array<std::int16_t, 256 * 2> track_at_{};  // cylinder * 2 + head -> track index, -1 none
};

}  // namespace kvr
