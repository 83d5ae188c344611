// A Teledisk image: a header, an optional comment, then track records of
// sector records, each sector's data stored raw, as a repeated pattern or in
// runs, and the whole after the header optionally packed into one
// LZSS/adaptive-Huffman stream. Every check value the file carries is
// checked; the format is read only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/image_format.h"

namespace kvr {

// The model holds the expanded data of every sector the archiver read, each
// with its ID and state, track by track in the order of the file.
class Td0Stream;

// The header, the comment and the first track are checked when the file is
// taken in; the further tracks as reads reach them, so that a read near the
// start of a packed image unpacks no more than it needs.
class Td0Image {
 public:
  Td0Image();
  ~Td0Image();
  // Empty when the bytes begin a sound image, else the reason they do not.
  std::string load(std::vector<std::uint8_t> bytes);
  int read(int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer);
  // Every track: false when a track record is not sound (problem()).
  bool tracks_of_disc(DiscImage* disc);
  // Why the track records after the ones taken in cannot be read; empty when
  // they can, or while they have not been met.
  const std::string& problem() const { return problem_; }

 private:
  struct Sector {
    std::uint8_t cylinder, head, id, size_code;
    SectorState state;
    bool invented;        // data found without an ID field: not a sector of the disc
    bool no_data;         // the archiver read no data for it
    std::uint32_t data;   // offset of the expanded bytes in data_ (none for an unreadable one)
  };
  struct Track {
    std::uint8_t cylinder, head, mode;
    std::vector<Sector> sectors;
  };
  bool next_track();
  // "" for a track taken in, "end" at the end mark, else the problem.
  std::string parse_track();
  int track_index(int cylinder, int head);

  std::vector<std::uint8_t> file_;
  std::unique_ptr<Td0Stream> in_;  // where the next track record begins
  bool packed_ = false;
  std::uint8_t rate_ = 0;
  bool ended_ = true;
  std::string problem_;
  std::vector<std::uint8_t> block_;
  std::vector<Track> tracks_;
  std::vector<std::uint8_t> data_;
  std::array<std::int16_t, 256 * 2> track_at_{};  // cylinder * 2 + head -> track index, -1 none
};

// Teledisk images are read only: a write or a format pass is refused.
class Td0Format : public ImageFormat {
 public:
  FormatLoad load(ImageStore& store, std::uint64_t size) override;
  int read(ImageStore& store, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) override;
  int write(ImageStore&, int, int, int, int, const std::uint8_t*) override { return BIOS_WRITE_PROTECTED; }
  int format(ImageStore&, bool, int, int, int, const std::uint8_t*, std::uint8_t, bool* formatted) override {
    *formatted = false;
    return BIOS_WRITE_PROTECTED;
  }
  bool holds_changes() const override { return false; }
  int write_out(ImageStore&) override { return BIOS_OK; }
  void drop_changes() override {}
  bool holds_contents() const override { return true; }
  bool read_disc(ImageStore& store, DiscImage* disc) override;
  std::string problem() const override;

 private:
  Td0Image image_;
};

bool is_td0_image(const std::uint8_t* first, std::size_t count);
bool makes_td0_name(const std::string& path);
std::unique_ptr<ImageFormat> make_td0_format();

// The 16-bit check value of the format (polynomial 0xA097, MSB first, start 0).
std::uint16_t td0_crc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);

}  // namespace kvr
