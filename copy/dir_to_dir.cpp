// Directory to directory (F2 F3, DOS2DOS): every live file of one KVR directory
// is added to another under its derived name, exactly sector_count x 256 bytes
// long (padded with 0xFF or cut), with a new entry in the destination's
// directory file.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "copy/copy.h"
#include "copy/copy_steps.h"
#include "core/state.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/records.h"

namespace kvr {

namespace {

char source_dir_file[COPY_PATH_SIZE];
// 0 means no source is open; open_source stores only handles above 0.
int source_fd = 0;
// First sector after the source's directory, where its name records start; copy_directory sets it
// before the first batch needs a name.
std::uint16_t source_table = 0;

// missing skips one entry and the copy goes on; failed ends the whole copy.
enum class FileCopy { copied, missing, failed };

// The source's name records from the batch's first entry on, read in one go:
// the first window_count of them are whole. An entry outside them reads its
// own record.
constexpr int NAME_WINDOW = 2 * COPY_BATCH;
std::uint8_t window_records[NAME_WINDOW * NAME_RECORD_SIZE];
int window_first = 0;
int window_count = 0;

// Purged entries leave gaps between the indexes of a batch, so its last files can lie beyond even
// this window; source_name_of then looks their records up singly.
void read_name_window(int first) {
  window_first = first;
  window_count = read_name_records(window_records, NAME_WINDOW, source_fd, first, source_table);
  // A failed read is not fatal here: an empty window sends each name through lookup_dos_name.
  if (window_count < 0) window_count = 0;
}

// The source file's name: the derived one, or the one its record stores.
void source_name_of(char name[DOS_NAME_SIZE], int index) {
  const int at = index - window_first;
  if (at >= 0 && at < window_count) {
    apply_name_record(name, window_records + at * NAME_RECORD_SIZE);
  } else {
    lookup_dos_name(name, source_fd, index, source_table);
  }
}

void report_source_read() { show_message("Read error has occurred while reading the source disc.\n"); }

// Opens the source directory file; in command-line mode a failure is tried
// once more after a key.
bool open_source() {
  if (!join_path(source_dir_file, sizeof source_dir_file, src_dir, DIR_FILE_NAME)) {
    show_message_with("Cannot open %s.\n", src_dir);
    return false;
  }
  for (bool retried = false;; retried = true) {
    int fd = open_directory_file(src_dir, source_dir_file, DOS_READ);
    if (fd > 0) {
      source_fd = fd;
      return true;
    }
    if (fd == DIRECTORY_IN_USE) return false;
    show_message_with("Cannot open %s.\n", source_dir_file);
    if (!cmd_mode || retried) return false;
    con_write("Please make sure both directories are accessible. Hit any key to continue.\n");
    while (get_key() == 0) {
    }
  }
}

void close_source() {
  if (source_fd > 0) best_effort(dos_close(source_fd));
  source_fd = 0;
}

// The path of an entry's source file into source_file (its DOS name into
// source_name); false when the two do not fit.
bool source_path_of(const std::uint8_t* entry, int index, char source_name[DOS_NAME_SIZE],
                    char source_file[COPY_PATH_SIZE]) {
  std::memset(source_name, 0, DOS_NAME_SIZE);
  make_dos_name(entry, source_name);
  source_name_of(source_name, index);
  return join_path(source_file, COPY_PATH_SIZE, src_dir, source_name);
}

// An entry whose source file is missing is passed over: no file, no entry.
bool source_missing(const BatchEntry& batched) {
  char source_name[DOS_NAME_SIZE];
  char source_file[COPY_PATH_SIZE];
  return source_path_of(batched.entry, batched.source_index, source_name, source_file) &&
         dos_exists(source_file) != 0;
}

FileCopy copy_file(const std::uint8_t* entry, int index, int planned) {
  char source_name[DOS_NAME_SIZE];
  char source_file[COPY_PATH_SIZE];
  int in = source_path_of(entry, index, source_name, source_file) ? dos_open(source_file, DOS_READ)
                                                                  : -DOSERR_PATH_NOT_FOUND;
  if (in == -DOSERR_NOT_FOUND) {
    show_message_with("File %s does not exist, copying the next file.\n", source_file);
    return FileCopy::missing;
  }
  if (in < 0) {
    show_message_with("Cannot open file: %s.\n", source_file[0] != '\0' ? source_file : source_name);
    return FileCopy::failed;
  }

  // The destination takes the derived name, whatever name the source stored.
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  make_dos_name(entry, reinterpret_cast<char*>(record));
  const std::int64_t bytes = static_cast<std::int64_t>(get_be32(entry + ENTRY_SECTOR_COUNT)) * SECTOR_SIZE;
  char path[COPY_PATH_SIZE];
  int out = create_entry_file(planned, bytes, record, path);
  if (out < 0) {
    best_effort(dos_close(in));
    return FileCopy::failed;
  }

  bool ended = false;
  for (std::int64_t remaining = bytes; remaining > 0;) {
    unsigned chunk = remaining < work_buffer_size ? static_cast<unsigned>(remaining) : work_buffer_size;
    if (read_padded(in, work_buffer, chunk, &ended) != 0) {
      show_message_with("Read from source file %s failed.\n", source_file);
      discard_entry_file(out, path);
      best_effort(dos_close(in));
      return FileCopy::failed;
    }
    if (dos_write(out, work_buffer, chunk) != static_cast<int>(chunk)) {
      show_message("Write to the destination KVR file failed.\n");
      discard_entry_file(out, path);
      best_effort(dos_close(in));
      return FileCopy::failed;
    }
    remaining -= chunk;
  }
  best_effort(dos_close(in));
  if (!close_entry_file(out, path, record)) {
    show_message("Write to the destination KVR file failed.\n");
    return FileCopy::failed;
  }
  return FileCopy::copied;
}

// One live entry of the batch: false when it ends the copy (after its message).
bool copy_entry(const BatchEntry& batched, int planned) {
  const std::uint8_t* entry = batched.entry;
  if (cmd_mode) {
    // Each file's progress goes back to the position saved at the start of the copy; the padded
    // formats below blank out what a longer line left.
    set_cursor(0, saved_row, saved_col);
  } else {
    clear_list_area(attr_work);
    set_cursor(0, 2, 0);
  }
  if (!quiet_mode) {
    char name[ENTRY_FILE_NAME_LENGTH + 1] = {};
    std::memcpy(name, entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
    con_printf("File count = %-50d \n", files_copied + 1);
    con_printf("Copying file: \"%s\"%20s\n", name, " ");
  }
  hide_cursor(0);
  switch (copy_file(entry, batched.source_index, planned)) {
    case FileCopy::missing:
      return true;
    case FileCopy::failed:
      return false;
    case FileCopy::copied:
      break;
  }
  // Counted as soon as the file is closed, because drop_closed_files subtracts every closed file
  // it removes. The entry must follow before the next close, or end_batch cannot pair it with its
  // file.
  ++files_copied;  // the entry is written with the batch
  add_copied_entry(entry);
  return true;
}

BatchEntry batch[COPY_BATCH];

bool copy_batch(int count) {
  window_count = 0;
  if (count > 0) read_name_window(batch[0].source_index);
  return copy_batch(batch, count, copy_entry, source_missing);
}

// The result steers close_destination: nothing lets it delete a directory file made by this run,
// so it is returned only while no entry has been examined.
CopyEnd copy_directory() {
  int entries_seen = 0;
  sector_clean = 1;
  if (find_append_point() != 0) return CopyEnd::nothing;

  std::uint8_t sector[SECTOR_SIZE];
  if (dos_seek(source_fd, 0, DOS_SEEK_SET) != 0 || dos_read(source_fd, sector, SECTOR_SIZE) != SECTOR_SIZE) {
    report_source_read();
    return CopyEnd::nothing;
  }
  const std::uint16_t start = static_cast<std::uint16_t>(get_be32(sector + LABEL_DIR_START));
  const std::uint16_t length = static_cast<std::uint16_t>(get_be32(sector + LABEL_DIR_LENGTH));
  if (!source_directory_usable(start, length)) {
    report_source_read();
    return CopyEnd::nothing;
  }
  // The check above keeps the sum within 16 bits. With start 10 and length 20 the directory is
  // sectors 10 to 29 and the name records begin at 30.
  source_table = static_cast<std::uint16_t>(start + length);
  get_cursor(0, &saved_row, &saved_col);

  int batched = 0;
  for (std::uint16_t k = 0; k < length; ++k) {
    long offset = (static_cast<long>(start) + k) * SECTOR_SIZE;
    if (dos_seek(source_fd, offset, DOS_SEEK_SET) != offset ||
        dos_read(source_fd, sector, SECTOR_SIZE) != SECTOR_SIZE) {
      // The entries read before the bad sector are copied first.
      if (!copy_batch(batched)) return CopyEnd::stopped;
      report_source_read();
      return entries_seen == 0 ? CopyEnd::nothing : CopyEnd::stopped;
    }
    for (int slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
      const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
      std::uint16_t type = entry_type(entry);
      if (type == TYPE_END) return copy_batch(batched) ? CopyEnd::finished : CopyEnd::stopped;
      if (type != TYPE_PURGED) {
        // batch_room changes only when a batch's entries are added, so it stays a fixed limit
        // while this one fills. It may be below COPY_BATCH near the end of the destination's
        // directory.
        if (batched > 0 && batched == batch_room()) {
          if (!copy_batch(batched)) return CopyEnd::stopped;
          batched = 0;
        }
        // Tested only for a live entry: a full destination is no failure when just purged entries
        // or the end marker follow.
        if (batch_room() == 0) {
          show_message("The destination KVR directory file is full!\n");
          return CopyEnd::stopped;
        }
        std::memcpy(batch[batched].entry, entry, ENTRY_SIZE);
        // entries_seen counts purged entries too, because name records are found by the entry's
        // place in the directory.
        batch[batched++].source_index = entries_seen;
      }
      ++entries_seen;
    }
  }
  return copy_batch(batched) ? CopyEnd::finished : CopyEnd::stopped;
}

// Two drive letters, or a symbolic link, can stand for one host directory,
// which the comparison of drives and paths cannot see: the directories are
// compared by device and inode.
bool same_host_directory() {
  kvr::HostStamp source;
  kvr::HostStamp dest;
  const std::string source_path = host_path_of(src_dir);
  const std::string dest_path = host_path_of(dest_dir);
  // A directory whose path or stamp cannot be had counts as different, and the copy goes on.
  return !source_path.empty() && !dest_path.empty() && host_stamp(source_path, source) == 0 &&
         host_stamp(dest_path, dest) == 0 && source.device == dest.device && source.inode == dest.inode;
}

int run_copy() {
  if (same_host_directory()) {
    // The command line's own words for it, as when the texts tell it.
    show_message(cmd_mode ? "Source and destination directories must be different!\n"
                          : "You cannot copy to the same directory!\n");
    return cmd_mode ? -1 : 0;
  }
  if (!quiet_mode) con_printf("Opening/creating file %s \n", DIR_FILE_NAME);
  if (open_dest_directory() != 0) return -1;
  note_dest_geometry("Write to the destination KVR file failed.\n", false);
  files_copied = 0;
  CopyEnd end = copy_directory();
  bool written = close_destination(end);
  if (end == CopyEnd::nothing) return -1;
  cursor_to(0, 5, 0);
  if (!quiet_mode) {
    con_write("DOS to DOS KVR directory copy is complete.\n");
    con_printf("Number of files copied is %d.%30s\n", files_copied, " ");
  }
  return end == CopyEnd::finished && written ? 0 : -1;
}

}  // namespace

int copy_dir_to_dir() {
  OperationLocks locks;
  if (!cmd_mode) {
    int given_up = read_directory("Please type the name of the source DOS directory.\n", src_dir, 0, SRC_DIR_SIZE);
    if (given_up != 0) return given_up;
  }
  if (!open_source()) return -1;
  if (!cmd_mode) {
    int given_up = read_directory("Please type the name of the destination DOS directory.\n", dest_dir, 0,
                                  DEST_DIR_SIZE);
    if (given_up != 0) {
      close_source();
      return given_up;
    }
    // Catches the plain case before the screen is cleared; run_copy compares the host directories
    // afterwards.
    if (same_directory(src_dir, dest_dir) != 0) {
      show_message("You cannot copy to the same directory!\n");
      close_source();
      return 0;
    }
    screen(0, attr_work, 1, 24);
    set_cursor(0, 2, 0);
  }
  int result = run_copy();
  close_source();
  return result;
}

}  // namespace kvr
