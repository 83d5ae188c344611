// An HFE image (floppy emulators): the stream of bit cells of every track, one
// revolution each, the sides of a cylinder in alternating 256-byte halves of
// 512-byte blocks. Sectors are found by demodulating the MFM stream; a track
// that changes is laid out afresh and encoded again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "images/image_format.h"

namespace kvr {

// The MFM side of a track: its sectors as the cells hold them, and the cells
// a track of given sectors is laid out as.
struct HfeSector {
  enum State : std::uint8_t {
    good,      // ID and data whole
    bad_data,  // the data field's CRC fails
    no_data,   // an ID without a data field after it
    unread,    // data fields found (fields), not decoded yet
  };
  // A data field after the ID: the clock cell of its mark.
  struct Field {
    std::size_t at;
    bool deleted;
  };
  std::uint8_t cylinder = 0, head = 0, id = 0, size_code = 1;
  State state = good;
  bool deleted = false;  // a deleted-data mark
  std::uint8_t crc[2] = {0, 0};  // as stored (what a bad field keeps)
  std::vector<std::uint8_t> data;
  std::vector<Field> fields;  // while unread
};

struct HfeTrack {
  // Sectors in the order the track holds them from the index, each (cylinder,
  // head, ID) once: the first whole copy.
  std::vector<HfeSector> sectors;
  // An ID field whose CRC fails: a sector not found may be that one.
  bool damaged_id = false;
  // Sectors whose data fields are not decoded yet.
  bool unread = false;
};

// The sectors of a side's stored bytes (the first cell in bit 0 of the first
// byte), read as a circle: the IDs and where their data fields lie, then the
// data fields (both at once: decode_mfm_track).
HfeTrack scan_mfm_track(const std::uint8_t* stored, std::size_t bytes);
void read_mfm_data(const std::uint8_t* stored, std::size_t bytes, HfeTrack& track);
HfeTrack decode_mfm_track(const std::uint8_t* stored, std::size_t bytes);
// The stored bytes of a side of the given length holding the sectors in
// their order with the standard gaps (gap 3 and then gaps 4a and 1 shrunk
// when the sectors need it); false when they do not fit.
bool encode_mfm_track(const std::vector<HfeSector>& sectors, std::size_t bytes, std::uint8_t* stored);
// The stored bytes a side needs for these sectors with the standard gaps.
std::size_t mfm_track_bytes(const std::vector<HfeSector>& sectors);
std::uint16_t crc_ccitt(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0xFFFF);

// The whole file is held in memory; each side is decoded when it is first
// asked for, and the sides that changed are encoded into their blocks at the
// flush point, the rest of the file left byte for byte.
class HfeFormat : public ImageFormat {
 public:
  FormatLoad load(ImageStore& store, std::uint64_t size) override;
  int read(ImageStore& store, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer) override;
  int write(ImageStore& store, int head, int cylinder, int sector_id, int size_code,
            const std::uint8_t* data) override;
  int format(ImageStore& store, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
             std::uint8_t fill, bool* formatted) override;
  bool holds_changes() const override { return changed_; }
  int write_out(ImageStore& store) override;
  void drop_changes() override;
  bool holds_contents() const override { return true; }
  bool read_disc(ImageStore& store, DiscImage* disc) override;
  bool make_image(const DiscImage& disc, std::vector<std::uint8_t>* bytes, std::vector<std::string>* not_held,
                  std::string* why) override;

  // Empty when the bytes are an image this format reads, else why not
  // (unsupported set: a sound file of a kind it does not read).
  std::string take(std::vector<std::uint8_t> bytes, bool* unsupported);
  // The image as the file will hold it after write_out.
  std::vector<std::uint8_t> serialize();

 private:
  struct Cylinder {
    std::uint32_t block = 0;   // where its data starts, in 512-byte blocks
    std::uint32_t length = 0;  // bytes of both sides
  };
  struct Side {
    bool decoded = false;
    bool changed = false;
    HfeTrack track;
  };

  std::size_t side_bytes(int cylinder) const { return cylinders_[static_cast<std::size_t>(cylinder)].length / 2; }
  Side& side(int cylinder, int head) { return sides_[static_cast<std::size_t>(cylinder) * 2 + static_cast<std::size_t>(head)]; }
  // The side's sectors by their IDs; with data: their data fields decoded too.
  HfeTrack& decoded(int cylinder, int head, bool data);
  std::vector<std::uint8_t> side_stream(int cylinder, int head) const;
  void put_side_stream(int cylinder, int head, const std::vector<std::uint8_t>& stream);
  int find(int head, int cylinder, int sector_id, int size_code, bool data, HfeSector** sector);
  void start_new_disc();
  // A new cylinder at the end of the file, sides of the given stored bytes.
  bool add_cylinder(std::size_t side_bytes);
  bool give_room(int cylinder, std::size_t needed);
  void put_table_entry(int cylinder);
  std::size_t table_room() const;
  void encode_changes();

  std::vector<std::uint8_t> bytes_;  // the file, with the changes encoded so far
  std::vector<Cylinder> cylinders_;
  std::vector<Side> sides_;  // cylinder * 2 + head
  int heads_ = 2;
  std::size_t table_at_ = 512;
  bool changed_ = false;
};

bool is_hfe_image(const std::uint8_t* first, std::size_t count);
bool makes_hfe_image(const std::string& path);
std::unique_ptr<ImageFormat> make_hfe_format();

}  // namespace kvr
