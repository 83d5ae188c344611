// An ImageDisk image: header line and comment, then track records that keep
// every sector's ID, size, order and state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "images/image_format.h"

namespace kvr {

// The model holds every record, so that a sector or track changes in memory
// at the cost of its own size and the whole image is written out once, at the
// end of an operation.
class ImdImage {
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

 public:
  // A change planned before anything changes, then committed: the new record
  // of one sector, or a whole new track (replace: the track starts a new
  // disc, and the tracks of an earlier format go).
  struct Edit {
    enum Kind { none, sector, track, replace } kind = none;
    int track_index = -1;   // the track changed (-1: a track not in the image yet)
    int sector_index = -1;  // sector: the sector within it
    std::vector<std::uint8_t> record;
    Track new_track;
  };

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
  int plan_write(int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data, Edit* edit) const;
  int plan_format(int head, int cylinder, int count, const std::uint8_t* fields, std::uint8_t fill,
                  Edit* edit) const;
  // Takes over a planned edit.
  void commit(Edit& edit);

  // The disc track by track, every sector with its state.
  void tracks_of_disc(DiscImage* disc) const;
  // A new image (the header line given, no comment) holding the disc.
  void start_from_disc(const std::string& header_line, const DiscImage& disc);

 private:
  static std::string parse_track(const std::uint8_t* b, std::size_t total, std::size_t& p, Track* track);
  int find_sector(int head, int cylinder, int sector_id, int size_code, int* track, int* sector) const;
  void index_tracks();

  std::vector<std::uint8_t> prefix_;  // header line and comment, up to and with the 0x1A
  std::vector<Track> tracks_;         // in the order of the file
  std::array<std::int16_t, 256 * 2> track_at_{};  // cylinder * 2 + head -> track index, -1 none
};

// The ImageDisk format: the whole image is taken into memory, every change
// held there and the image written out whole at the flush point.
class ImdFormat : public ImageFormat {
 public:
  FormatLoad load(ImageStore& store, std::uint64_t size) override;
  int read(ImageStore& store, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) override;
  int write(ImageStore& store, int head, int cylinder, int sector_id, int size_code,
            const std::uint8_t* data) override;
  int format(ImageStore& store, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
             std::uint8_t fill, bool* formatted) override;
  bool holds_changes() const override { return changed_; }
  int write_out(ImageStore& store) override;
  void drop_changes() override { changed_ = false; }
  bool holds_contents() const override { return true; }
  bool read_disc(ImageStore& store, DiscImage* disc) override;
  bool make_image(const DiscImage& disc, std::vector<std::uint8_t>* bytes, std::vector<std::string>* not_held,
                  std::string* why) override;

 private:
  ImdImage image_;
  bool changed_ = false;
};

bool is_imd_image(const std::uint8_t* first, std::size_t count);
bool makes_imd_image(const std::string& path);
std::unique_ptr<ImageFormat> make_imd_format();

}  // namespace kvr
