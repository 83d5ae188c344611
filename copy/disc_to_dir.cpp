// Disc to directory (F2 F1, VTD2DOS): every live file of a VTD disc becomes a
// DOS file of the destination directory, holding exactly the file's sectors,
// with a new entry appended to the destination's directory file.
#include <cstdio>
#include <cstring>

#include "console/input.h"
#include "console/keys.h"
#include "console/notices.h"
#include "console/screen.h"
#include "copy/copy.h"
#include "copy/copy_steps.h"
#include "core/state.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// VTD sector numbers are 16 bits wide: a file reaching past the last one
// cannot be read as it stands.
constexpr std::uint32_t VTD_SECTOR_LIMIT = 0x10000;

int source_drive = 0;
// The source disc's label, read before the destination is opened; false when
// it could not be read.
std::uint8_t source_label[SECTOR_SIZE];
bool source_label_read = false;

void show_drive_message(const char* format) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, drive_letter);
  show_message(scratch_text);
}

// The entry's sectors into a new DOS file of the destination, its name record,
// and the file made read-only (and durable before its entry is written, with
// the others of its directory sector). false after the message.
bool copy_file(const std::uint8_t* entry, int planned) {
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  make_dos_name(entry, reinterpret_cast<char*>(record));
  const std::uint32_t count = get_be32(entry + ENTRY_SECTOR_COUNT);
  const std::uint32_t first = get_be32(entry + ENTRY_START_SECTOR);
  if (first >= VTD_SECTOR_LIMIT || count > VTD_SECTOR_LIMIT - first) {
    show_message("Read of source VTD disc failed.\n");
    return false;
  }
  char path[COPY_PATH_SIZE];
  int fd = create_entry_file(planned, static_cast<std::int64_t>(count) * SECTOR_SIZE, record, path);
  if (fd < 0) return false;

  std::uint32_t remaining = count * SECTOR_SIZE;
  std::uint32_t done = 0;  // sectors
  while (remaining > 0) {
    std::uint32_t chunk = remaining < work_buffer_size ? remaining : work_buffer_size;
    int sectors = static_cast<int>(chunk / SECTOR_SIZE);
    if (read_disc(source_drive, work_buffer, first + done, sectors) != static_cast<int>(chunk)) {
      discard_entry_file(fd, path);
      show_message("Read of source VTD disc failed.\n");
      return false;
    }
    if (dos_write(fd, work_buffer, chunk) != static_cast<int>(chunk)) {
      discard_entry_file(fd, path);
      show_message_with("Write to destination file %s failed.\n", path);
      return false;
    }
    done += static_cast<std::uint32_t>(sectors);
    remaining -= chunk;
  }
  if (!close_entry_file(fd, path, record)) {
    show_message_with("Write to destination file %s failed.\n", path);
    return false;
  }
  return true;
}

// The line of blanks each source directory sector shows when the copy comes
// to it. A batch gathers the entries of several sectors before it copies
// them, so each sector's line waits for the first entry after it: the lines
// come out in the order of the sectors and files, and a sector the copy
// never comes to shows none.
int lines_waiting = 0;
int lines_before[COPY_BATCH];  // by place in the batch

void show_sector_lines(int count) {
  for (int i = 0; i < count; ++i) {
    cursor_to(0, 2, 0);
    con_printf("%79s\n", "");
  }
}

void show_waiting_lines() {
  show_sector_lines(lines_waiting);
  lines_waiting = 0;
}

// One live entry of the batch: false when it ends the copy (after its message).
bool copy_entry(const BatchEntry& batched, int planned) {
  const std::uint8_t* entry = batched.entry;
  if (planned >= 0 && planned < COPY_BATCH) show_sector_lines(lines_before[planned]);
  if (!cmd_mode) clear_list_area(attr_work);
  cursor_to(0, 2, 0);
  if (!quiet_mode) {
    char name[ENTRY_FILE_NAME_LENGTH + 1] = {};
    std::memcpy(name, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
    con_printf("File count = %d \n", files_copied + 1);
    con_printf("Copying file: \"%s\"\n", name);
  }
  if (!copy_file(entry, planned)) return false;
  ++files_copied;  // the entry is written with the batch
  add_copied_entry(entry);
  return true;
}

BatchEntry batch[COPY_BATCH];

bool copy_batch(int count) { return copy_batch(batch, count, copy_entry); }

// One source directory sector, its live entries gathered into the batch
// (copied whenever it is full): false when it ends the copy (end marker or
// failure; *failed tells which).
bool copy_sector(const std::uint8_t* sector, int* entries_seen, int* batched, bool* failed) {
  ++lines_waiting;
  for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
    const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
    std::uint16_t type = entry_type(entry);
    if (type == TYPE_PURGED) {
      ++*entries_seen;
      continue;
    }
    if (type == TYPE_END) {
      *failed = !copy_batch(*batched);
      *batched = 0;
      if (!*failed) show_waiting_lines();
      return false;
    }
    if (*batched > 0 && *batched == batch_room()) {
      const bool copied = copy_batch(*batched);
      *batched = 0;
      if (!copied) {
        *failed = true;
        return false;
      }
    }
    if (batch_room() == 0) {
      show_waiting_lines();
      show_message("The destination KVR directory file is full!\n");
      *failed = true;
      return false;
    }
    std::memcpy(batch[*batched].entry, entry, ENTRY_SIZE);
    lines_before[*batched] = lines_waiting;
    lines_waiting = 0;
    batch[(*batched)++].source_index = *entries_seen;
    ++*entries_seen;
  }
  return true;
}

CopyEnd copy_directory() {
  int entries_seen = 0;
  int batched = 0;
  lines_waiting = 0;
  sector_clean = 1;
  if (find_append_point() != 0) return CopyEnd::nothing;

  std::uint8_t sector[SECTOR_SIZE];
  std::uint16_t start = 0;
  std::uint16_t length = 0;
  bool read_failed = !source_label_read;
  if (!read_failed) {
    start = static_cast<std::uint16_t>(get_be32(source_label + LABEL_DIR_START));
    length = static_cast<std::uint16_t>(get_be32(source_label + LABEL_DIR_LENGTH));
  }
  for (std::uint16_t k = 0; !read_failed && k < length; ++k) {
    if (read_disc(source_drive, sector, static_cast<std::uint32_t>(start) + k, 1) != SECTOR_SIZE) {
      read_failed = true;
      break;
    }
    bool failed = false;
    if (!copy_sector(sector, &entries_seen, &batched, &failed)) return failed ? CopyEnd::stopped : CopyEnd::finished;
  }
  // The entries read before a bad sector are copied first.
  if (!copy_batch(batched)) return CopyEnd::stopped;
  show_waiting_lines();
  if (!read_failed) return CopyEnd::finished;
  show_message("An error has occurred while reading the VTD disc.\n");
  return entries_seen == 0 ? CopyEnd::nothing : CopyEnd::stopped;
}

}  // namespace

int copy_disc_to_dir() {
  OperationLocks locks;
  files_copied = 0;
  if (!cmd_mode) {
    show_vtd_warning();
    if (read_drive("Please type the source (VTD) drive name.\n") != 0) return -1;
    if (drive_type == DRIVE_HARD_DISC) {
      show_message("The hard disc is not VTD-formatted.\n");
      return -1;
    }
    clear_list_area(attr_work);
    set_cursor(0, 3, 0);
    con_printf("Please insert an KV VTD-formatted source disc in drive %c.\n", drive_letter);
    con_write("Hit [Enter] to continue, hit any other key to return to the main menu.\n");
    if (!wait_enter()) return 0;
  }
  source_drive = drive_number;

  int kind = detect_medium(source_drive);
  if (kind < 0) {
    show_drive_message("A read error has occurred in drive %c.\n");
    return -1;
  }
  // A disc of another machine, or one never written, is no VTD volume:
  // nothing is made in the destination.
  source_label_read = kind != 0 && read_disc(source_drive, source_label, 0, 1) == SECTOR_SIZE;
  if (kind == 0 || (source_label_read && !drive_label_holds_volume(source_drive, source_label))) {
    show_not_vtd(source_drive);
    return -1;
  }

  if (!cmd_mode) {
    int given_up = read_directory("Please type the name of the destination DOS directory.\n", dest_dir, 0,
                                  DEST_DIR_SIZE);
    if (given_up != 0) return given_up;
    screen(0, attr_work, 1, 24);
    set_cursor(0, 2, 0);
  }
  if (!quiet_mode) con_printf("Opening/creating file %s \n", DIR_FILE_NAME);
  if (open_dest_directory() != 0) return -1;
  note_dest_geometry("Write to destination file %s failed.\n", true);

  CopyEnd end = copy_directory();
  bool written = close_destination(end);
  if (end == CopyEnd::nothing) return -1;
  cursor_to(0, 5, 0);
  if (!quiet_mode) {
    con_write("VTD volume to DOS KVR directory copy is complete.\n");
    con_printf("Number of files copied is %d.\n", files_copied);
  }
  return end == CopyEnd::finished && written ? 0 : -1;
}

}  // namespace kvr
