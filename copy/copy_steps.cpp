#include "copy/copy_steps.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "copy/copy.h"
#include "core/state.h"
#include "kvrdir/copy_intent.h"
#include "platform/dos.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

int files_copied = 0;
DiscTransferCounts copy_disc_transfers;

namespace {

const char* write_failure_text = "";
int batch_limit = 0;  // set by a test: batches of at most that many files
bool read_only_namesake_stops = false;

// The batch under way: the planned names of its files, and the files closed
// so far with the entries that will name them, in the order they were copied.
struct PlannedFile {
  std::uint8_t record[NAME_RECORD_SIZE];  // the name; a generated one has its marker
  char derived[DOS_NAME_SIZE];             // the entry's derived name
  bool usable;                            // false: no free name was left
};
PlannedFile planned[COPY_BATCH];
int planned_count = 0;

// The entries of the batch under way, and which of them the copy will pass
// over (a source file that is missing): asked only when a name collides.
const BatchEntry* batch_entries = nullptr;
bool (*passed_over)(const BatchEntry& entry) = nullptr;
enum class Passing : std::uint8_t { unknown, copied, passed };
Passing passing[COPY_BATCH];

bool is_passed_over(int i) {
  if (passed_over == nullptr) return false;
  if (passing[i] == Passing::unknown) passing[i] = passed_over(batch_entries[i]) ? Passing::passed : Passing::copied;
  return passing[i] == Passing::passed;
}

// The planned names of the batch by their hash without regard to case (the
// case strcasecmp ignores): the first planned file of each hash, and for each
// file the next one planned under the same hash, so that a batch of thousands
// of files looks up its names in one step each.
constexpr unsigned PLANNED_SLOTS = 2 * COPY_BATCH;
static_assert((PLANNED_SLOTS & (PLANNED_SLOTS - 1)) == 0, "a power of two");
int first_planned[PLANNED_SLOTS];
int last_planned[PLANNED_SLOTS];
int next_planned[COPY_BATCH];

unsigned planned_slot(const char* name) {
  std::uint32_t h = 2166136261u;  // FNV-1a of the case-folded bytes
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h ^= static_cast<std::uint32_t>(std::tolower(*p));
    h *= 16777619u;
  }
  return (h ^ (h >> 16)) & (PLANNED_SLOTS - 1);
}

void forget_planned_names() {
  for (int& i : first_planned) i = -1;
}

// Planned file i has its final name.
void note_planned_name(int i) {
  const unsigned slot = planned_slot(reinterpret_cast<const char*>(planned[i].record));
  next_planned[i] = -1;
  if (first_planned[slot] < 0) {
    first_planned[slot] = i;
  } else {
    next_planned[last_planned[slot]] = i;
  }
  last_planned[slot] = i;
}

// The planned file before `before` in the batch that will have the name,
// or -1. A file the copy passes over takes no name.
int planned_with(const char* name, int before) {
  for (int i = first_planned[planned_slot(name)]; i >= 0 && i < before; i = next_planned[i]) {
    if (strcasecmp(reinterpret_cast<const char*>(planned[i].record), name) == 0 && !is_passed_over(i)) return i;
  }
  return -1;
}

struct ClosedFile {
  char path[COPY_PATH_SIZE];
  std::uint8_t record[NAME_RECORD_SIZE];  // its name record, written with the batch's
  std::uint8_t entry[ENTRY_SIZE];
};
ClosedFile closed[COPY_BATCH];
int closed_count = 0;
bool entry_kept = false;  // the last closed file has its entry

// The names of the batch under way for the intent record, added to it
// before the batch's first file is made (a batch whose files are all passed
// over adds nothing).
IntendedFile intent[COPY_BATCH];
int intent_count = 0;
bool intent_due = false;

// The free space was seen to hold all files of the batch under way.
bool batch_fits = false;
// An intent record exists in the destination.
bool intent_written = false;

void report_dir_write_failure() { show_message_with("An error has occurred while writing %s.\n", dest_dir_path); }
// The entries are in the directory file, but its sync failed.
void report_dir_not_durable() {
  show_message_with("The files are copied, but %s could not be made durable.\n", dest_dir_path);
}

void delete_copied(const char* path) {
  best_effort(dos_set_attr(path, ATTR_READ_WRITE));
  best_effort(dos_delete(path));
}

// The closed files from first on will have no entry: they go.
void drop_closed_files(int first) {
  for (int i = first; i < closed_count; ++i) delete_copied(closed[i].path);
  files_copied -= closed_count - first;
  closed_count = first;
}

// A name is free when no file of the destination has it and no file planned
// before it in the batch takes it.
bool name_free(const char* name, int before) {
  if (planned_with(name, before) >= 0) return false;
  char path[COPY_PATH_SIZE];
  return join_path(path, sizeof path, dest_dir, name) && dos_exists_before_making(path) != 0;
}

// A file of the destination that refuses to be written: DOS would refuse an
// exclusive create of its name with access denied.
bool is_read_only_file(const char* name) {
  char path[COPY_PATH_SIZE];
  if (!join_path(path, sizeof path, dest_dir, name)) return false;
  int fd = dos_open(path, DOS_WRITE);
  if (fd > 0) best_effort(dos_close(fd));
  return fd == -DOSERR_ACCESS_DENIED;
}

// The derived name, or the generated names from the entry's own suffix on.
void plan_name(const std::uint8_t* entry, int i) {
  PlannedFile& file = planned[i];
  std::memset(file.record, 0, sizeof file.record);
  char* derived = file.derived;
  std::memset(derived, 0, DOS_NAME_SIZE);
  make_dos_name(entry, derived);
  std::memcpy(file.record, derived, std::strlen(derived));
  file.usable = true;
  if (name_free(derived, i)) return;
  // A file this batch makes is read-only at rest as well.
  if (read_only_namesake_stops && (planned_with(derived, i) >= 0 || is_read_only_file(derived))) {
    file.usable = false;  // a KVR file at rest: its copy fails
    return;
  }
  // Suffixes are three hex digits at most: every one of them is tried once.
  // The first is the entry index the file's entry will have.
  constexpr int SUFFIXES = 0x1000;
  int own = entry_index;
  for (int before = 0; before < i; ++before) {
    if (!is_passed_over(before)) ++own;
  }
  for (int n = 0; n < SUFFIXES; ++n) {
    make_unique_name(file.record, derived, (own + n) % SUFFIXES);
    if (name_free(reinterpret_cast<const char*>(file.record), i)) return;
  }
  file.usable = false;  // no suffix is free: the message names the file in the way
}

// The first batch of the copy makes the record; each later one adds its
// part, so that the parts of the batches before go on naming their files
// while their entries are not durable yet (they are made durable once, when
// the copy closes the destination, before the record goes). false after the
// message: no file of the batch may be made then.
bool write_batch_intent() {
  intent_due = false;
  const bool first_part = !intent_written;
  intent_written = true;  // a record half written is one to remove too
  if ((first_part ? write_copy_intent(dest_dir, intent, intent_count)
                  : append_copy_intent(dest_dir, intent, intent_count)) == 0) {
    return true;
  }
  planned_count = 0;
  char path[COPY_PATH_SIZE];
  join_path(path, sizeof path, dest_dir, COPY_INTENT_NAME);
  show_message_with(write_failure_text, path);
  return false;
}

int space_for(std::int64_t bytes) {
  if (batch_fits) return 1;
  if (bytes > INT32_MAX) {  // more than any DOS drive holds
    show_message("There is not enough disc space left.\n");
    return 0;
  }
  return check_disc_space(dest_dir, static_cast<std::int32_t>(bytes));
}

}  // namespace

bool join_path(char* out, std::size_t size, const char* dir, const char* name) {
  int length = std::snprintf(out, size, "%s%s", dir, name);
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

int read_disc(int drive, std::uint8_t* buffer, std::uint32_t sector, int count) {
  ++copy_disc_transfers.reads;
  return vtd_rsector(drive, buffer, sector, count);
}

int write_disc(int drive, const std::uint8_t* buffer, std::uint32_t sector, int count) {
  ++copy_disc_transfers.writes;
  return vtd_wsector(drive, buffer, sector, count);
}

bool source_directory_usable(std::uint16_t dir_start, std::uint16_t dir_length) {
  return dir_start != 0 && static_cast<std::uint32_t>(dir_start) + dir_length <= 0xFFFF;
}

void note_dest_geometry(const char* write_failure, bool namesake_stops) {
  write_failure_text = write_failure;
  read_only_namesake_stops = namesake_stops;
  planned_count = 0;
  closed_count = 0;
  entry_kept = false;
  batch_fits = false;
  intent_written = false;
  intent_due = false;
}

int batch_room() {
  if (dir_sectors_left == 0) return 0;
  const int room = dir_sectors_left * ENTRIES_PER_SECTOR - entry_index % ENTRIES_PER_SECTOR;
  const int most = batch_limit > 0 && batch_limit < COPY_BATCH ? batch_limit : COPY_BATCH;
  return room < most ? room : most;
}

void set_copy_batch_limit(int files) { batch_limit = files; }

bool begin_batch(const BatchEntry* entries, int count, bool (*passes_over)(const BatchEntry& entry)) {
  planned_count = 0;
  batch_entries = entries;
  passed_over = passes_over;
  for (Passing& p : passing) p = Passing::unknown;
  closed_count = 0;
  entry_kept = false;
  batch_fits = false;
  if (count <= 0 || count > COPY_BATCH) return count == 0;
  std::int64_t batch_bytes = 0;
  forget_planned_names();
  for (int i = 0; i < count; ++i) {
    plan_name(entries[i].entry, i);
    note_planned_name(i);
    std::memcpy(intent[i].name, planned[i].record, DOS_NAME_SIZE - 1);
    intent[i].name[DOS_NAME_SIZE - 1] = '\0';
    intent[i].bytes = get_be32(entries[i].entry + ENTRY_SECTOR_COUNT) * SECTOR_SIZE;
    batch_bytes += static_cast<std::int64_t>(get_be32(entries[i].entry + ENTRY_SECTOR_COUNT)) * SECTOR_SIZE;
  }
  planned_count = count;
  intent_count = count;
  intent_due = true;
  // One look at the free space for the whole batch; when it does not hold
  // them all, each file is looked at in turn, so that the message comes at
  // the first that does not fit.
  batch_fits = disc_space_known_for(dest_dir, batch_bytes);
  return true;
}

int create_entry_file(int planned_index, std::int64_t bytes, std::uint8_t record[NAME_RECORD_SIZE],
                      char path[COPY_PATH_SIZE]) {
  path[0] = '\0';
  if (intent_due && planned_index >= 0 && planned_index < planned_count && !write_batch_intent()) return -1;
  if (planned_index < 0 || planned_index >= planned_count) {
    show_message_with("Cannot create file: %s.\n", reinterpret_cast<const char*>(record));
    return -1;
  }
  const PlannedFile& file = planned[planned_index];
  std::memcpy(record, file.record, NAME_RECORD_SIZE);
  const char* name = reinterpret_cast<const char*>(record);
  if (!join_path(path, COPY_PATH_SIZE, dest_dir, name) || !file.usable) {
    show_message_with("Cannot create file: %s.\n", path[0] != '\0' ? path : name);
    return -1;
  }
  int ok = space_for(bytes);
  if (ok == 1) {
    // Exclusive: a file that appeared since the name was planned is not ours.
    // Read-only at rest from the start; the handle still writes.
    int fd = dos_create(path, DOS_CREATE_EXCLUSIVE, ATTR_READ_ONLY);
    if (fd > 0) {
      if (std::strcmp(file.derived, name) != 0) {
        cursor_to(0, 4, 0);
        if (!quiet_mode) con_printf("File %s already exists. Name changed to %s.\n", file.derived, name);
      }
      return fd;
    }
  }
  show_message_with("Cannot create file: %s.\n", path);
  return -1;
}

bool close_entry_file(int fd, const char* path, const std::uint8_t record[NAME_RECORD_SIZE]) {
  if (closed_count == COPY_BATCH) {
    discard_entry_file(fd, path);
    return false;
  }
  if (dos_close_for_commit(fd) != 0) {
    // The file goes again: the copy of this entry has failed.
    best_effort(dos_close(fd));
    delete_copied(path);
    return false;
  }
  ClosedFile& file = closed[closed_count++];
  std::snprintf(file.path, sizeof file.path, "%s", path);
  std::memcpy(file.record, record, NAME_RECORD_SIZE);
  entry_kept = false;
  return true;
}

void discard_entry_file(int fd, const char* path) {
  best_effort(dos_close(fd));
  delete_copied(path);
}

void add_copied_entry(const std::uint8_t* entry) {
  if (closed_count == 0 || entry_kept) return;
  std::memcpy(closed[closed_count - 1].entry, entry, ENTRY_SIZE);
  entry_kept = true;
}

bool end_batch() {
  planned_count = 0;
  intent_due = false;
  if (closed_count > 0 && !entry_kept) drop_closed_files(closed_count - 1);  // a file without its entry
  if (closed_count == 0) return true;
  // Without its name record an entry would name another file: the records
  // of the batch go first, in one write, and the flush of the files makes
  // them durable with the files, before any entry names them.
  std::uint8_t records[COPY_BATCH * NAME_RECORD_SIZE];
  for (int i = 0; i < closed_count; ++i) std::memcpy(records + i * NAME_RECORD_SIZE, closed[i].record, NAME_RECORD_SIZE);
  if (write_name_records(records, closed_count, dest_dir_fd, entry_index, name_table_sector) != 0) {
    report_dir_write_failure();
    // The kept files are given back before they go.
    best_effort(dos_commit_closed(nullptr));
    drop_closed_files(0);
    return false;
  }
  bool ok = true;
  int durable = 0;
  if (dos_commit_closed(&durable) != 0) {
    if (durable < 0 || durable >= closed_count) durable = 0;
    show_message_with(write_failure_text, closed[durable].path);
    drop_closed_files(durable);
    ok = false;
  }
  // The files whose entries are in sector_buffer and not yet in the file.
  int unwritten_from = 0;
  for (int i = 0; i < closed_count; ++i) {
    if (add_entry(closed[i].entry) != 0) {
      // The sector stays unwritten: none of its entries, nor any later one,
      // is ever written, and their files go.
      report_dir_write_failure();
      sector_clean = 1;
      dir_sectors_left = 0;
      drop_closed_files(unwritten_from);
      closed_count = 0;
      return false;
    }
    if (entry_index % ENTRIES_PER_SECTOR == 0) unwritten_from = i + 1;
  }
  if (flush_dir_sector() != 0) {
    report_dir_write_failure();
    sector_clean = 1;
    dir_sectors_left = 0;
    drop_closed_files(unwritten_from);
    ok = false;
  }
  closed_count = 0;
  return ok;
}

bool copy_batch(const BatchEntry* entries, int count, bool (*copy_one)(const BatchEntry& entry, int planned),
                bool (*passes_over)(const BatchEntry& entry)) {
  if (count == 0) return true;
  bool going = begin_batch(entries, count, passes_over);
  for (int i = 0; going && i < count; ++i) going = copy_one(entries[i], i);
  return end_batch() && going;
}

bool close_destination(CopyEnd end) {
  bool written = true;
  if (closed_count > 0) {
    // A batch left open: its files have no entry.
    best_effort(dos_commit_closed(nullptr));
    drop_closed_files(0);
  }
  if (end == CopyEnd::nothing) {
    best_effort(dos_close(dest_dir_fd));
    if (dest_created) {
      best_effort(dos_delete(dest_dir_path));
    } else {
      best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));
    }
    if (intent_written) remove_copy_intent(dest_dir);
  } else {
    if (flush_dir_sector() != 0) {
      report_dir_write_failure();
      written = false;
    } else if (dos_commit(dest_dir_fd) != 0) {
      report_dir_not_durable();
      written = false;
    }
    best_effort(dos_close(dest_dir_fd));
    best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));
    // Once the entries are durable the record names nothing left to remove;
    // after a failure it stays for the next run.
    if (written && intent_written) remove_copy_intent(dest_dir);
  }
  intent_written = false;
  dest_dir_fd = 0;
  return written;
}

int read_padded(int fd, std::uint8_t* buffer, unsigned count, bool* ended) {
  unsigned got = 0;
  // Only a read that finds nothing ends the file: a short one is read on from.
  while (!*ended && got < count) {
    int n = dos_read(fd, buffer + got, count - got);
    if (n < 0) return -1;
    if (n == 0) *ended = true;
    got += static_cast<unsigned>(n);
  }
  std::memset(buffer + got, 0xFF, count - got);
  return 0;
}

}  // namespace kvr
