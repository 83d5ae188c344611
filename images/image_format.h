// The disc in a floppy drive as an image file of one format, and the table of
// the formats the drives know. A format keeps its own model of the disc in
// memory and answers the BIOS disc services from it: it reads and writes
// sectors where they stand in the file (a raw image), or holds every change
// and writes the whole image out at the flush point (ImageDisk, and a raw
// image made anew), beside the old file and renamed over it, through the
// drive's ImageStore.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/bios_disc.h"

namespace kvr {

// What the drive gives a format to reach the image file. Each transfer
// answers with a BIOS status; a failure of the host is noted by the drive, to
// be said when the caller gives up.
class ImageStore {
 public:
  virtual ~ImageStore() = default;
  // Bytes at an offset of the file, kept open for the operation.
  virtual int read_in_place(std::uint64_t offset, std::uint8_t* into, std::size_t bytes) = 0;
  virtual int write_in_place(std::uint64_t offset, const std::uint8_t* from, std::size_t bytes) = 0;
  // The whole file into bytes (sized to it by the caller), after which the
  // file is let go: false on failure, with *error the errno (0 when the file
  // changed while it was read).
  virtual bool read_all(std::vector<std::uint8_t>& bytes, int* error) = 0;
  // The file let go without a transfer.
  virtual void let_file_go() = 0;
  // New contents for the whole file, written beside it and renamed over it.
  virtual int write_whole(const std::vector<std::uint8_t>& bytes) = 0;
};

// What taking in a file found: problem empty for an image in good order, else
// the drive's report ("cannot be used: ..."); look_again: the file is taken
// in afresh at the next call (the host failed, not the image).
struct FormatLoad {
  std::string problem;
  bool look_again = false;
};

// A disc as an image holds it, sector by sector with each sector's ID and
// state: what one format gives and another takes when a disc is converted.
enum class SectorState : std::uint8_t { good, deleted, data_error, deleted_data_error, unreadable };
struct DiscSector {
  std::uint8_t cylinder, head, id, size_code;  // the sector's ID field
  SectorState state;
  std::vector<std::uint8_t> data;  // 128 << size_code bytes; none when unreadable
};
struct DiscTrack {
  std::uint8_t cylinder, head;
  std::uint8_t mode;  // how it was recorded: 0-2 FM at 500/300/250 kbit/s, 3-5 MFM at those rates
  std::vector<DiscSector> sectors;  // in the order of the track
};
inline constexpr std::uint8_t MODE_250K_MFM = 5;
struct DiscImage {
  std::vector<DiscTrack> tracks;
  // What the file holds that is no sector of the disc, one line each.
  std::vector<std::string> left_out;
};
// "cylinder 3 head 1 sector 7" for reports about a sector.
std::string sector_place(int cylinder, int head, int id);

// No floppy disc comes near this; a bigger file is not read into memory.
inline constexpr std::uint64_t MAX_WHOLE_IMAGE_BYTES = 64ULL * 1024 * 1024;

class ImageFormat {
 public:
  virtual ~ImageFormat() = default;

  // Takes in a file of size bytes (more than none), kept open by the drive.
  virtual FormatLoad load(ImageStore& store, std::uint64_t size) = 0;
  virtual int read(ImageStore& store, int head, int cylinder, int sector_id, int size_code,
                   std::uint8_t* buffer) = 0;
  virtual int write(ImageStore& store, int head, int cylinder, int sector_id, int size_code,
                    const std::uint8_t* data) = 0;
  // Runs of 256-byte places, one after another in the buffer; by default one
  // sector at a time, the status of the first that fails.
  virtual int read_runs(ImageStore& store, const TrackRun* runs, int count, int size_code, std::uint8_t* buffer);
  virtual int write_runs(ImageStore& store, const TrackRun* runs, int count, int size_code,
                         const std::uint8_t* data);
  // A format pass. blank: the disc held nothing (the file does not exist or is
  // empty), and this format was chosen by the file's name to make it.
  // *formatted: the disc now holds an image of this format (a pass that
  // leaves a blank disc blank leaves it false).
  virtual int format(ImageStore& store, bool blank, int head, int cylinder, int count, const std::uint8_t* fields,
                     std::uint8_t fill, bool* formatted) = 0;

  // Changes held in memory that the file lacks.
  virtual bool holds_changes() const = 0;
  // Writes the held changes out whole (BIOS_OK when there are none) and holds
  // none afterwards, whether or not that succeeded.
  virtual int write_out(ImageStore& store) = 0;
  // The held changes go; the file is taken in afresh by the drive.
  virtual void drop_changes() = 0;
  // The disc is about to be written anew as a whole: the format holds the
  // whole image in memory from now until the flush point. 0, or the errno of
  // a failed read of the file.
  virtual int begin_rewrite(ImageStore&) { return 0; }
  // The model keeps the file's bytes (a model of the layout only can trust
  // the file's times as they are).
  virtual bool holds_contents() const = 0;
  // The file's size as the drive's writes in place leave it.
  virtual std::uint64_t size_in_place() const { return 0; }

  // A problem of the file met after it was taken in (a format that takes in
  // its parts as reads need them), as the drive reports it; empty: none.
  virtual std::string problem() const { return ""; }

  // The whole disc with every sector's ID and state (a loaded image): false
  // when the format cannot give it so, or a read of the file failed.
  virtual bool read_disc(ImageStore&, DiscImage*) { return false; }
  // A new image of this format holding the disc, as the bytes of its file:
  // false when the format cannot hold the disc at all (*why says why);
  // *not_held has a line for each sector, mark or track the image cannot
  // keep as the disc has it.
  virtual bool make_image(const DiscImage&, std::vector<std::uint8_t>*, std::vector<std::string>*,
                          std::string* why) {
    *why = "this format cannot make a new image";
    return false;
  }
};

// Takes in a whole image file of size bytes for a format whose model holds
// all of it: true with bytes filled, else false with *problem the drive's
// report (a file too large for any floppy disc is let go at once).
bool read_whole_image(ImageStore& store, std::uint64_t size, std::vector<std::uint8_t>& bytes, FormatLoad* problem);
// The path ends with the extension (".imd"), case ignored: the name rule of
// the formats that make new images by their name.
bool path_has_extension(const std::string& path, const char* extension);

// A row of the table of formats.
struct ImageFormatRow {
  const char* name;
  // How many leading bytes detect looks at.
  std::size_t magic_bytes;
  // The file's leading bytes are of this format: count is image_magic_bytes(),
  // or the size of a file shorter than that.
  bool (*detect)(const std::uint8_t* first, std::size_t count);
  // Formatting a blank disc at this path makes an image of this format; of a
  // read-only row, only that the name stands for the format (nullptr: none).
  bool (*makes)(const std::string& path);
  std::unique_ptr<ImageFormat> (*make)();
  // The format is read only: nothing writes to a file of it, nor formats it
  // anew as a disc of any format.
  bool read_only = false;
  // The word that names it in a command (CONVERT /F:word), nullptr: none.
  const char* word = nullptr;
};

// The formats in the order they are tried; the last one takes every file and
// every name.
const ImageFormatRow* image_formats(std::size_t* count);
// The leading bytes the table's detection needs at most.
std::size_t image_magic_bytes();
// The format of a file by its leading bytes; of a new disc by its name.
const ImageFormatRow& image_format_of(const std::uint8_t* first, std::size_t count);
const ImageFormatRow& image_format_for_name(const std::string& path);
// The row a command word names (any case): nullptr when none.
const ImageFormatRow* image_format_named(const std::string& word);
// What a user is told of a disc in a read-only format (at shown, as the user
// named it): which format it is and how to make a copy that can be written.
std::string read_only_notice(const ImageFormatRow& row, const std::string& shown);

}  // namespace kvr
