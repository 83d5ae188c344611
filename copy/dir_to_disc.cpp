// Directory to disc (F2 F5, DOS2VTD): a KVR directory written onto a VTD disc
// from scratch. The disc gets an empty volume with the source's name and
// directory geometry, then every live file back to back after the directory,
// each exactly sector_count sectors (padded with 0xFF or cut), its entry in
// the dense disc directory in source order.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/input.h"
#include "console/keys.h"
#include "console/notices.h"
#include "console/screen.h"
#include "copy/copy.h"
#include "copy/copy_steps.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/bios_disc.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

// The label bytes taken from the source: volume_id, volume_name, dir_start,
// system_id, a zero word, dir_length, label_version and a zero word.
constexpr int SOURCE_LABEL_BYTES = 24;
constexpr int LABEL_HEAD_BYTES = 32;
constexpr int PREPARED_DIR_START = 2;

char source_dir_file[COPY_PATH_SIZE];
int source_fd = 0;
int drive = 0;
std::uint16_t source_table = 0;
// Files whose entries are placed in the disc directory; files_copied counts
// those whose directory sector was written.
int files_placed = 0;

// The source directory file is closed on every way out.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile() {
    if (source_fd > 0) best_effort(dos_close(source_fd));
    source_fd = 0;
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
};

void show_drive_message(const char* format) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, drive_letter);
  show_message(scratch_text);
}

// The sectors of the destination disc (drive_capacity), found once it is detected.
std::uint32_t disc_sectors = 0;

// The disc writes held for the image made durable: 0; BIOS_NOT_DURABLE when
// the disc holds the copy but it could not be made durable (said); or a
// failure, after which the disc holds what it held before the copy.
int finish_disc_writes(int drive) { return flush_changed_disc(drive); }

// The state of the disc directory being filled.
struct DiscDirectory {
  std::uint16_t sector = 0;
  std::uint16_t sectors_left = 0;
  int index = 0;
  std::uint8_t buffer[SECTOR_SIZE] = {};
  bool clean = true;
  int unwritten = 0;  // entries placed in the buffer since it was last written
  std::uint32_t next_free = 0;
  std::int64_t free = 0;
};

// How the disc copy ended.
enum class DiscEnd {
  completed,   // every source sector handled without an end marker
  finished,    // the source's end marker met
  stopped,     // a failure after its message
  unusable,    // the disc or the first source sector could not be read
};

enum class FileWrite { written, missing, failed };

// The source label checked before anything is written to the disc: its
// directory must lie on the disc, after the label.
bool read_source_label(std::uint8_t label[LABEL_HEAD_BYTES]) {
  if (dos_seek(source_fd, 0, DOS_SEEK_SET) == 0 && dos_read(source_fd, label, LABEL_HEAD_BYTES) == LABEL_HEAD_BYTES) {
    std::uint16_t start = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START));
    std::uint16_t length = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH));
    if (start != 0 && length != 0 && static_cast<std::uint32_t>(start) + length <= disc_sectors) return true;
  }
  show_message_with("Cannot access %s.\n", source_dir_file);
  return false;
}

// The live entries of the source directory and the sectors their files take;
// false when a directory sector cannot be read (the copy reports it).
bool measure_source(std::uint16_t start, std::uint16_t length, std::uint64_t* entries, std::uint64_t* sectors) {
  std::uint8_t sector[SECTOR_SIZE];
  *entries = 0;
  *sectors = 0;
  for (std::uint16_t k = 0; k < length; ++k) {
    const long offset = (static_cast<long>(start) + k) * SECTOR_SIZE;
    if (dos_seek(source_fd, offset, DOS_SEEK_SET) != offset || dos_read(source_fd, sector, SECTOR_SIZE) != SECTOR_SIZE) {
      return false;
    }
    for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      const std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) return true;
      if (type == TYPE_PURGED) continue;
      ++*entries;
      *sectors += get_be32(entry + ENTRY_SECTOR_COUNT);
    }
  }
  return true;
}

// The disc's directory: the source's start and length, unless the source's
// live files would then not all fit the disc (a directory file made with more
// directory sectors than the disc it came from had). The directory is then
// made shorter, as long as it holds every live entry: from its own start,
// or else from sector 1, with as many sectors as the files leave. Files that
// fit neither way in this program's layout of the disc, but do in its whole
// medium (a disc another machine filled to the medium's end, copied out),
// get the medium's sectors, the same way. A source whose files do not fit
// even so keeps its directory; the copy stops at the first file that does
// not fit.
void fit_directory(std::uint8_t* disc_label, std::uint32_t medium_sectors) {
  const std::uint16_t start = static_cast<std::uint16_t>(get_be32(disc_label + LABEL_DIR_START));
  const std::uint16_t length = static_cast<std::uint16_t>(get_be32(disc_label + LABEL_DIR_LENGTH));
  std::uint64_t entries = 0;
  std::uint64_t sectors = 0;
  if (!measure_source(start, length, &entries, &sectors)) return;
  const std::uint64_t needed = entries == 0 ? 1 : (entries + ENTRIES_PER_SECTOR - 1) / ENTRIES_PER_SECTOR;
  for (const std::uint32_t capacity : {disc_sectors, medium_sectors}) {
    if (start + length + sectors <= capacity) {
      disc_sectors = capacity;
      return;
    }
    for (const std::uint16_t new_start : {start, std::uint16_t{1}}) {
      if (new_start > start || new_start + needed + sectors > capacity) continue;
      const std::uint64_t room = capacity - new_start - sectors;
      put_be32(disc_label + LABEL_DIR_START, new_start);
      put_be32(disc_label + LABEL_DIR_LENGTH, static_cast<std::uint32_t>(room < length ? room : length));
      disc_sectors = capacity;
      return;
    }
  }
}

// Every directory sector that the empty volume did not prepare (prepared
// sectors from sector 2 on) is written as end markers before it is used, so
// that nothing the disc held before can show in its catalog.
bool clear_directory_sectors(unsigned prepared, std::uint16_t start, std::uint16_t length) {
  const unsigned per_transfer = work_buffer_size / SECTOR_SIZE;
  for (unsigned i = 0; i < per_transfer * ENTRIES_PER_SECTOR; ++i) {
    std::memcpy(work_buffer + i * ENTRY_SIZE, END_ENTRY, ENTRY_SIZE);
  }
  const unsigned prepared_end = PREPARED_DIR_START + prepared;
  unsigned s = start;
  const unsigned end = static_cast<unsigned>(start) + length;
  while (s < end) {
    if (s >= PREPARED_DIR_START && s < prepared_end) {
      s = prepared_end;
      continue;
    }
    unsigned run_end = s < PREPARED_DIR_START ? PREPARED_DIR_START : end;
    if (run_end > end) run_end = end;
    if (run_end - s > per_transfer) run_end = s + per_transfer;
    int count = static_cast<int>(run_end - s);
    if (write_disc(drive, work_buffer, s, count) != count * SECTOR_SIZE) return false;
    s = run_end;
  }
  return true;
}

// The empty volume, the label completed from the source, and the directory
// made to read as empty. false after the message.
bool lay_volume(int kind, const std::uint8_t* source_label) {
  if (make_empty_volume(1, drive, kind) != 0) {
    show_drive_message("An error has occurred while writing to the VTD disc in drive %c.\n");
    return false;
  }
  std::uint8_t label[SECTOR_SIZE];
  bool ok = read_disc(drive, label, 0, 1) == SECTOR_SIZE;
  // The directory the empty volume prepared, as its label says.
  const unsigned prepared = ok ? get_be32(label + LABEL_DIR_LENGTH) : 0;
  // The whole directory reads as empty before the label names it: a disc
  // left part way holds the empty volume or the new one, never a label over
  // sectors of the old disc.
  if (ok) {
    ok = clear_directory_sectors(prepared, static_cast<std::uint16_t>(get_be32(source_label + LABEL_DIR_START)),
                                 static_cast<std::uint16_t>(get_be32(source_label + LABEL_DIR_LENGTH)));
  }
  if (ok) {
    std::memcpy(label, source_label, SOURCE_LABEL_BYTES);
    ok = write_disc(drive, label, 0, 1) == SECTOR_SIZE;
  }
  if (!ok) show_drive_message("An error has occurred while writing to the VTD disc in drive %c.\n");
  return ok;
}

// The end of the disc directory: the first free slot and the first free sector.
bool find_disc_end(DiscDirectory& dir) {
  std::uint8_t label[SECTOR_SIZE];
  if (read_disc(drive, label, 0, 1) != SECTOR_SIZE) {
    show_drive_message("An error has occurred while reading the disc in drive %c.\n");
    return false;
  }
  dir.sector = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START));
  dir.sectors_left = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH));
  dir.next_free = static_cast<std::uint32_t>(dir.sector) + dir.sectors_left;
  for (;;) {
    if (dir.sectors_left == 0) {
      show_message("The destination VTD directory is full!\n");
      return false;
    }
    if (read_disc(drive, dir.buffer, dir.sector, 1) != SECTOR_SIZE) {
      show_drive_message("An error has occurred while reading the disc in drive %c.\n");
      return false;
    }
    for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
      const std::uint8_t* entry = dir.buffer + slot * ENTRY_SIZE;
      if (entry_type(entry) == TYPE_END) {
        dir.free = static_cast<std::int64_t>(disc_sectors) - dir.next_free;
        return true;
      }
      dir.next_free = get_be32(entry + ENTRY_START_SECTOR) + get_be32(entry + ENTRY_SECTOR_COUNT);
      ++dir.index;
    }
    ++dir.sector;
    --dir.sectors_left;
  }
}

FileWrite write_file_data(const std::uint8_t* entry, int index, std::uint32_t first) {
  char name[DOS_NAME_SIZE] = {};
  make_dos_name(entry, name);
  lookup_dos_name(name, source_fd, index, source_table);
  char path[COPY_PATH_SIZE];
  int fd = join_path(path, sizeof path, src_dir, name) ? dos_open(path, DOS_READ) : -DOSERR_PATH_NOT_FOUND;
  if (fd == -DOSERR_NOT_FOUND) {
    show_message_with("File %s does not exist, copying the next file.\n", path);
    return FileWrite::missing;
  }
  if (fd < 0) {
    show_message_with("Cannot open file: %s.\n", path[0] != '\0' ? path : name);
    return FileWrite::failed;
  }
  cursor_to(0, 4, 0);
  if (!quiet_mode) {
    char file_name[ENTRY_FILE_NAME_LENGTH + 1] = {};
    std::memcpy(file_name, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
    con_printf("File count = %-50d\n", files_placed + 1);
    con_printf("Copying file: %-50s\n", file_name);
  }
  bool ended = false;
  std::uint32_t done = 0;  // sectors
  for (std::uint32_t remaining = get_be32(entry + ENTRY_SECTOR_COUNT) * SECTOR_SIZE; remaining > 0;) {
    unsigned chunk = remaining < work_buffer_size ? remaining : work_buffer_size;
    if (read_padded(fd, work_buffer, chunk, &ended) != 0) {
      show_message_with("Read from source file %s failed.\n", path);
      best_effort(dos_close(fd));
      return FileWrite::failed;
    }
    int sectors = static_cast<int>(chunk / SECTOR_SIZE);
    if (write_disc(drive, work_buffer, first + done, sectors) != static_cast<int>(chunk)) {
      show_message("Write to the destination VTD disc failed.\n");
      best_effort(dos_close(fd));
      return FileWrite::failed;
    }
    done += static_cast<std::uint32_t>(sectors);
    remaining -= chunk;
  }
  best_effort(dos_close(fd));
  return FileWrite::written;
}

// The directory sector being filled goes onto the disc; its entries count as
// copied once it is there.
bool write_directory_sector(DiscDirectory& dir) {
  if (write_disc(drive, dir.buffer, dir.sector, 1) != SECTOR_SIZE) return false;
  dir.clean = true;
  files_copied += dir.unwritten;
  dir.unwritten = 0;
  return true;
}

// One live source entry: false when it ends the copy (after its message).
bool copy_entry(const std::uint8_t* entry, int index, DiscDirectory& dir) {
  const std::uint32_t count = get_be32(entry + ENTRY_SECTOR_COUNT);
  if (count > dir.free) {
    show_message("There is not enough space on the VTD disc for this file.\n");
    return false;
  }
  if (dir.sectors_left == 0) {
    show_message("The destination VTD directory is full!\n");
    return false;
  }
  switch (write_file_data(entry, index, dir.next_free)) {
    case FileWrite::missing:
      return true;
    case FileWrite::failed:
      return false;
    case FileWrite::written:
      break;
  }
  ++files_placed;
  ++dir.unwritten;
  std::uint8_t* slot = dir.buffer + (dir.index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
  std::memcpy(slot, entry, ENTRY_SIZE);
  put_be32(slot + ENTRY_START_SECTOR, dir.next_free);
  dir.next_free += count;
  dir.free -= count;
  ++dir.index;
  if (dir.index % ENTRIES_PER_SECTOR != 0) {
    dir.clean = false;
    return true;
  }
  dir.clean = false;
  if (!write_directory_sector(dir)) {
    show_message("Write to the destination VTD disc failed.\n");
    return false;
  }
  --dir.sectors_left;
  ++dir.sector;
  if (dir.sectors_left > 0 && read_disc(drive, dir.buffer, dir.sector, 1) != SECTOR_SIZE) {
    dir.sectors_left = 0;  // the buffer no longer images a sector
    show_drive_message("An error has occurred while reading the disc in drive %c.\n");
    return false;
  }
  return true;
}

DiscEnd copy_entries(DiscDirectory& dir, std::uint16_t start, std::uint16_t length) {
  std::uint8_t sector[SECTOR_SIZE];
  int index = 0;
  for (std::uint16_t k = 0; k < length; ++k) {
    long offset = (static_cast<long>(start) + k) * SECTOR_SIZE;
    if (dos_seek(source_fd, offset, DOS_SEEK_SET) != offset ||
        dos_read(source_fd, sector, SECTOR_SIZE) != SECTOR_SIZE) {
      show_message_with("An error has occurred while reading the file %s.\n", source_dir_file);
      return index == 0 ? DiscEnd::unusable : DiscEnd::stopped;
    }
    for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot, ++index) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) return DiscEnd::finished;
      if (type != TYPE_PURGED && !copy_entry(entry, index, dir)) return DiscEnd::stopped;
    }
  }
  return DiscEnd::completed;
}

DiscEnd copy_to_disc(std::uint16_t source_start, std::uint16_t source_length) {
  files_copied = 0;
  files_placed = 0;
  DiscDirectory dir;
  if (!find_disc_end(dir)) return DiscEnd::unusable;

  cursor_to(0, 2, 0);
  char shown[SRC_DIR_SIZE];
  std::strncpy(shown, src_dir, sizeof shown - 1);
  shown[sizeof shown - 1] = '\0';
  std::size_t n = std::strlen(shown);
  if (n > 1 && shown[n - 1] == '\\' && shown[n - 2] != ':') shown[n - 1] = '\0';
  if (!quiet_mode) {
    con_printf("Source: DOS KVR subsystem in directory: %s\nDestination: VTD disc in drive %c:\n", shown,
               'A' + drive);
  }

  DiscEnd end = copy_entries(dir, source_start, source_length);
  // Every entry placed so far goes onto the disc.
  if (!dir.clean && !write_directory_sector(dir)) {
    if (end != DiscEnd::stopped) show_message("Write to the destination VTD disc failed.\n");
    end = DiscEnd::stopped;
  }
  return end;
}

// Everything after the disc check: the disc rewritten and filled.
// disc_label: the source's label with the directory the disc gets.
DiscEnd write_volume(int kind, const std::uint8_t* source_label, const std::uint8_t* disc_label) {
  if (!lay_volume(kind, disc_label)) return DiscEnd::unusable;
  std::uint16_t start = static_cast<std::uint16_t>(get_be32(source_label + LABEL_DIR_START));
  std::uint16_t length = static_cast<std::uint16_t>(get_be32(source_label + LABEL_DIR_LENGTH));
  source_table = static_cast<std::uint16_t>(start + length);
  screen(0, attr_work, 1, 24);
  return copy_to_disc(start, length);
}

}  // namespace

int copy_dir_to_disc() {
  files_copied = 0;
  if (!cmd_mode) {
    int given_up = read_directory("Please type the name of the source DOS directory containing KVR Basic files.\n",
                                  src_dir, 0, SRC_DIR_SIZE);
    if (given_up != 0) return given_up;
  }
  SourceFile closer;
  int fd = join_path(source_dir_file, sizeof source_dir_file, src_dir, DIR_FILE_NAME) ? open_directory_file(src_dir, source_dir_file, DOS_READ) : -1;
  if (fd == DIRECTORY_IN_USE) return -1;
  if (fd < 0) {
    show_message_with("Cannot access %s. The source directory must have this file.\n",
                      source_dir_file[0] != '\0' ? source_dir_file : src_dir);
    return -1;
  }
  source_fd = fd;

  if (!cmd_mode) {
    show_vtd_warning();
    if (read_drive("Please type the destination (VTD) drive name.\n") != 0) return -1;
    if (drive_type == DRIVE_HARD_DISC) {
      show_message("The hard disc is not VTD-formatted.\n");
      return -1;
    }
    clear_list_area(attr_work);
    set_cursor(0, 4, 0);
    con_printf("Please insert an KV VTD-formatted destination disc in drive %c.\n", drive_letter);
    con_write("WARNING: the disc will be completely overwritten with new data.\n");
    con_write("Hit [Enter] to continue, hit any other key to return to the main menu.\n");
    if (!wait_enter()) return -1;
  }
  drive = drive_number;

  // The disc is this run's from its first read until the new volume is in
  // the image file, which holds the old disc until then.
  if (!claim_disc(drive, true)) return -1;
  int kind = detect_medium(drive);
  if (kind < 0) {
    show_drive_message("A read error has occurred while reading drive %c.\n");
    return -1;
  }
  if (kind == 0) {
    show_drive_message("The disc in drive %c is not an KV VTD disc.\n");
    return -1;
  }
  disc_sectors = drive_capacity(drive);
  std::uint8_t source_label[LABEL_HEAD_BYTES];
  if (!read_source_label(source_label)) return -1;
  std::uint8_t disc_label[LABEL_HEAD_BYTES];
  std::memcpy(disc_label, source_label, sizeof disc_label);
  fit_directory(disc_label, drive_capacity(drive, UINT64_MAX));

  DiscEnd end = write_volume(kind, source_label, disc_label);
  // The one place after the last disc write: the disc is complete, or none of
  // the copy reached it.
  const int flushed = finish_disc_writes(drive);
  if (flushed == BIOS_NOT_DURABLE) return -1;
  if (flushed != 0) {
    files_copied = 0;  // the disc holds none of the copy
    show_message("Write to the destination VTD disc failed.\n");
    return -1;
  }
  if (end == DiscEnd::unusable) return -1;
  if (end == DiscEnd::completed && !quiet_mode) con_write("Copying succeeded.\n");
  if (!cmd_mode) clear_list_area(attr_work);
  cursor_to(0, 4, 0);
  if (!quiet_mode) {
    con_write("DOS KVR directory to KV-VTD volume copy is complete.\n");
    con_printf("Number of files copied is %d.\n", files_copied);
  }
  return end == DiscEnd::stopped ? -1 : 0;
}

}  // namespace kvr
