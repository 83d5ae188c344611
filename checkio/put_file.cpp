#include "checkio/put_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/counts.h"
#include "checkio/check_in.h"
#include "checkio/checkin_convert.h"
#include "checkio/checkin_entry.h"
#include "checkio/path_name.h"
#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/bios_disc.h"
#include "volume/disc_directory.h"
#include "volume/vtd_volume.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

constexpr int TRACK_SECTORS = 16;

// The sectors from start on, filled one track at a time; past room sectors
// nothing is written, but the bytes are still counted, so that a file that
// does not fit says by how much.
class DiscSink : public ByteSink {
 public:
  DiscSink(int drive, std::uint32_t start, std::uint32_t room) : drive_(drive), next_(start), room_(room) {}

  bool put(const std::uint8_t* bytes, unsigned count) override {
    total_ += count;
    while (count > 0 && !failed_) {
      // Past the room, bytes are only counted.
      const std::uint64_t room_left = static_cast<std::uint64_t>(room_ - written_) * SECTOR_SIZE - used_;
      if (room_left == 0) return true;
      unsigned space = static_cast<unsigned>(sizeof block_) - used_;
      if (space > room_left) space = static_cast<unsigned>(room_left);
      const unsigned n = count < space ? count : space;
      std::memcpy(block_ + used_, bytes, n);
      used_ += n;
      bytes += n;
      count -= n;
      if ((used_ == sizeof block_ || n == space) && used_ % SECTOR_SIZE == 0 && !write_block()) return false;
    }
    return !failed_;
  }

  // Writes what is gathered (the transfers pad to whole sectors). False when
  // a write failed.
  bool finish() { return used_ == 0 || write_block(); }
  std::uint64_t sectors_needed() const { return (total_ + SECTOR_SIZE - 1) / SECTOR_SIZE; }
  bool fits() const { return sectors_needed() <= room_; }

 private:
  bool write_block() {
    const int sectors = static_cast<int>((used_ + SECTOR_SIZE - 1) / SECTOR_SIZE);
    if (used_ % SECTOR_SIZE != 0) std::memset(block_ + used_, 0xFF, SECTOR_SIZE - used_ % SECTOR_SIZE);
    if (vtd_wsector(drive_, block_, next_, sectors) != sectors * SECTOR_SIZE) {
      failed_ = true;
      return false;
    }
    next_ += static_cast<std::uint32_t>(sectors);
    written_ += static_cast<std::uint32_t>(sectors);
    used_ = 0;
    return true;
  }

  int drive_;
  std::uint32_t next_;
  std::uint32_t room_;
  std::uint32_t written_ = 0;
  std::uint64_t total_ = 0;
  unsigned used_ = 0;
  bool failed_ = false;
  std::uint8_t block_[TRACK_SECTORS * SECTOR_SIZE] = {};
};

DiscDirectory disc_directory;

void say_no_room(const DiscDirectory& dir, std::uint64_t needed, std::uint64_t room) {
  const std::uint64_t free_start = dir.free_start();
  const std::uint64_t packed_start = dir.data_start() + dir.live_sectors();
  const std::uint64_t won = free_start > packed_start ? free_start - packed_start : 0;
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE,
                "There is not enough space on the VTD disc for this file.\r\n"
                "%s needed; PACK would win back %" PRIu64 ".\n",
                counted(needed - room, "more sector is", "more sectors are").c_str(), won);
  show_message(scratch_text);
}

// The source open for reading: its handle and size, or -1 after the message.
int open_source_file(std::uint32_t* size) {
  const int fd = dos_open(source_path, DOS_READ);
  if (fd < 0) {
    show_message_with("Cannot access %s.\n", source_path);
    return -1;
  }
  const long end = dos_seek(fd, 0, DOS_SEEK_END);
  if (end <= 0 || static_cast<unsigned long>(end) > 0xFFFFFFFFul || dos_seek(fd, 0, DOS_SEEK_SET) != 0) {
    best_effort(dos_close(fd));
    show_message(end == 0 ? "The source file is empty.\n" : "Cannot read the source file.\n");
    return -1;
  }
  *size = static_cast<std::uint32_t>(end);
  return fd;
}

// The data of the new file onto the disc from start on: its sectors, or -1
// after the message.
std::int64_t write_data(int fd, int type, std::uint32_t size, std::uint32_t start, std::uint32_t room) {
  DiscSink sink(disc_directory.drive(), start, room);
  std::int64_t result;
  const CheckinConversion conversion = checkin_conversion(type);
  if (conversion == CheckinConversion::dos_text) {
    result = text_to_ascii(fd, sink, true);
  } else if (conversion == CheckinConversion::systm) {
    result = copy_systm_data(fd, sink, preset_load_address);
  } else {
    const std::uint64_t needed = sectors_for(size);
    if (needed > room) {
      say_no_room(disc_directory, needed, room);
      return -1;
    }
    result = copy_padded(fd, sink, needed * SECTOR_SIZE) == 0 ? static_cast<std::int64_t>(needed) : -1;
  }
  if (result >= 0 && !sink.fits()) {
    say_no_room(disc_directory, sink.sectors_needed(), room);
    return -1;
  }
  if (result < 0 || !sink.finish()) {
    show_message("Write to the destination VTD disc failed.\n");
    return -1;
  }
  return result;
}

int put_open(int drive, int fd, std::uint32_t size) {
  char drive_text[2] = {static_cast<char>('A' + drive), '\0'};
  if (!claim_disc(drive, false)) return -1;
  switch (disc_directory.load(drive)) {
    case DiscLoad::loaded:
      break;
    case DiscLoad::unreadable:
      show_message("Cannot read the disc.\n");
      return -1;
    case DiscLoad::damaged:
      show_message_with("The directory of %s is damaged; nothing was changed.\n", drive_text);
      return -1;
    case DiscLoad::not_vtd:
      show_not_vtd(drive);
      return -1;
  }
  const int replaced = disc_directory.find_live(reinterpret_cast<const std::uint8_t*>(kvr_name));
  if (replaced >= 0 && ask_replace(kvr_name) != 1) return -1;
  if (replaced < 0 && disc_directory.entry_count() >= disc_directory.slot_count()) {
    show_message("The destination VTD directory is full!\n");
    return -1;
  }
  if (has_record_header(preset_type) && check_bdat_size(fd, size, preset_record_size) != 0) return -1;
  if (dos_seek(fd, 0, DOS_SEEK_SET) != 0) {
    show_message("Cannot read the source file.\n");
    return -1;
  }

  const std::uint64_t start = disc_directory.free_start();
  const std::uint32_t capacity = disc_directory.capacity();
  const std::uint32_t room = start < capacity ? static_cast<std::uint32_t>(capacity - start) : 0;
  const std::uint32_t first = start < capacity ? static_cast<std::uint32_t>(start) : capacity;
  const std::int64_t sectors = write_data(fd, preset_type, size, first, room);
  if (sectors < 0) return -1;
  // The data is on the disc before any entry names it.
  if (commit_disc(drive) != 0) {
    show_message("Write to the destination VTD disc failed.\n");
    return -1;
  }

  std::uint8_t entry[ENTRY_SIZE];
  const std::uint32_t impl = checkin_value(preset_type, preset_exec_address, size);
  build_checkin_entry(entry, kvr_name, preset_type, static_cast<std::uint32_t>(sectors), preset_record_size, impl);
  put_be32(entry + ENTRY_START_SECTOR, first);
  int index = replaced;
  if (replaced >= 0) {
    std::memcpy(disc_directory.entry(replaced), entry, ENTRY_SIZE);
  } else {
    index = disc_directory.append(entry);
    // An end marker that opens the next directory sector goes first: behind
    // the present end it changes nothing.
    const int after = index + 1;
    if (after < disc_directory.slot_count() && after % ENTRIES_PER_SECTOR == 0 &&
        (disc_directory.write_entry_sector(after) != 0 || commit_disc(drive) != 0)) {
      show_message("Write to the destination VTD disc failed.\n");
      return -1;
    }
  }
  if (disc_directory.write_entry_sector(index) != 0) {
    show_message("Write to the destination VTD disc failed.\n");
    return -1;
  }
  if (flush_changed_disc(drive) != 0) return -1;
  if (!quiet_mode) {
    std::size_t length = KVR_NAME_LENGTH;
    while (length > 0 && kvr_name[length - 1] == ' ') --length;
    con_printf("%s \"%.*s\" on %s: %s from sector %" PRIu32 ".\n", replaced >= 0 ? "Replaced" : "Added",
               static_cast<int>(length), kvr_name, drive_text,
               counted(static_cast<std::uint64_t>(sectors), "sector", "sectors").c_str(), first);
  }
  return 0;
}

}  // namespace

int put_file_on_disc(int drive) {
  std::memset(kvr_name, ' ', KVR_NAME_LENGTH);
  kvr_name[KVR_NAME_LENGTH] = '\0';
  std::uint32_t size = 0;
  const int fd = open_source_file(&size);
  if (fd < 0) return -1;
  char source_copy[SOURCE_PATH_SIZE];
  std::snprintf(source_copy, sizeof source_copy, "%s", source_path);
  default_kvr_name(path_name_part(source_copy), 0, preset_type);
  int result = ask_kvr_name() < 0 ? -1 : put_open(drive, fd, size);
  best_effort(dos_close(fd));
  return result;
}

}  // namespace kvr
