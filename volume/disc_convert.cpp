/*
 * Turns the disc in a drive into the bytes of a new image file, entirely in memory, before the
 * destination is touched. The row of the format table is settled first, then the disc is read into
 * a DiscImage, the row's maker builds the bytes from it, and only then is the directory locked and
 * the file created. What reading or making had to leave out gathers as notes, which are printed
 * once the file exists.
 */
#include "volume/disc_convert.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console/pc_console.h"
#include "console/place_lock.h"
#include "console/screen.h"
#include "core/state.h"
#include "images/bios_disc.h"
#include "images/image_file.h"
#include "images/image_format.h"

namespace kvr {

namespace {

// No more lines than this of what the new image does not keep.
inline constexpr std::size_t MAX_NOTE_LINES = 20;

// Always returns 1, so that a caller can print the message and fail in one statement.
int refuse(const std::string& text) {
  const std::string line = text + "\n";
  output_streams().write_err(line.c_str(), line.size());
  return 1;
}

// Rows without a word are left out because no format argument could name them.
std::string writable_words() {
  std::size_t count = 0;
  const ImageFormatRow* rows = image_formats(&count);
  std::string words;
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].read_only || rows[i].word == nullptr) continue;
    words += (words.empty() ? "" : ", ") + std::string(rows[i].word);
  }
  return words;
}

// The row that makes the new image: the one named, or the first whose name
// rule the path meets. nullptr after the message.
const ImageFormatRow* destination_row(const std::string& destination, const std::string& word) {
  const ImageFormatRow* row = nullptr;
  if (!word.empty()) {
    row = image_format_named(word);
    if (row == nullptr) {
      refuse("Unknown image format " + word + ": the formats are " + writable_words() + ".");
      return nullptr;
    }
  } else {
    std::size_t count = 0;
    const ImageFormatRow* rows = image_formats(&count);
    // The loop ends at the first match, so the order of the table decides between rows whose rules
    // both accept a name.
    for (std::size_t i = 0; i < count && row == nullptr; ++i) {
      if (rows[i].makes != nullptr && rows[i].makes(destination)) row = &rows[i];
    }
    // A name that meets no rule gets the last row of the table.
    if (row == nullptr) row = &rows[count - 1];
  }
  // Checked after both ways of choosing, so a read-only format is refused whether it was named or
  // came from the path.
  if (row->read_only) {
    refuse(std::string("kvrutil does not write ") + row->name + " images: choose " + writable_words() + ".");
    return nullptr;
  }
  return row;
}

// "new.img" gives ".", "/new.img" gives "/" and "/a/new.img" gives "/a".
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int convert_disc(int drive, const std::string& destination, const std::string& format_word) {
  const ImageFormatRow* row = destination_row(destination, format_word);
  if (row == nullptr) return 1;
  struct stat st;
  // lstat does not follow a symbolic link, so even a dangling link counts as existing. Testing
  // here spares reading a whole disc for nothing.
  if (::lstat(destination.c_str(), &st) == 0) return refuse(destination + " exists: CONVERT makes a new file only.");

  const std::string shown = std::string(1, static_cast<char>('A' + drive)) + ":";
  DiscImage disc;
  std::string why;
  if (!read_whole_disc(drive, &disc, &why)) {
    return refuse("Cannot read the disc in " + shown + (why.empty() ? "" : ": " + why) + ".");
  }
  std::vector<std::uint8_t> bytes;
  // Losses from reading the disc come first, those of the new format after them.
  std::vector<std::string> notes = disc.left_out;
  std::vector<std::string> not_held;
  if (!row->make()->make_image(disc, &bytes, &not_held, &why)) {
    return refuse("The disc in " + shown + " cannot be a " + row->name + " image: " + why + ".");
  }
  notes.insert(notes.end(), not_held.begin(), not_held.end());

  // Two runs making one new file take turns: the directory that will hold it
  // is locked.
  HostLock lock;
  if (!lock_place(directory_of(destination), destination, LockMode::exclusive, lock)) return 1;
  bool not_durable = false;
  const int error = create_image_file(destination, bytes, &not_durable);
  // The file may have appeared since the lstat above, while the disc was being read.
  if (error == EEXIST) return refuse(destination + " exists: CONVERT makes a new file only.");
  // Tested before the general error, because here the file has been written and "Cannot write"
  // would be untrue.
  if (not_durable) {
    return refuse(destination + " is written, but it could not be made durable: " + std::strerror(error) + ".");
  }
  if (error != 0) return refuse("Cannot write " + destination + ": " + std::strerror(error) + ".");

  std::size_t sectors = 0;
  for (const DiscTrack& t : disc.tracks) sectors += t.sectors.size();
  // Only the printing of refuse is wanted here; its 1 is dropped, since a loss does not fail the
  // conversion. With 23 notes, 20 are printed and the next line says 3 more.
  for (std::size_t i = 0; i < notes.size() && i < MAX_NOTE_LINES; ++i) refuse("Not kept: " + notes[i] + ".");
  if (notes.size() > MAX_NOTE_LINES) {
    refuse("Not kept: " + std::to_string(notes.size() - MAX_NOTE_LINES) + " more as above.");
  }
  // Quiet mode silences this summary alone; the losses above are still printed.
  if (!quiet_mode) {
    con_printf("%s: %s image written from %s (%zu tracks, %zu sectors).\n", destination.c_str(), row->name,
               shown.c_str(), disc.tracks.size(), sectors);
  }
  return 0;
}

}  // namespace kvr
