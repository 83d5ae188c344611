// A file put into a KVR directory from a byte stream. The data goes into a
// temporary file KVRCI$nn.TMP beside, under the check-in journal, and is
// made durable together with the journal before the entry that names it is
// written; the file then takes its name (over the file it replaces, in one
// step). A run killed anywhere leaves the old file with its entry or the new
// one with its entry, once the next run has been.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/state.h"
#include "kvrdir/checkin_entry.h"
#include "kvrdir/checkin_journal.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/pack_steps.h"
#include "place/dir_place.h"
#include "platform/dos.h"
#include "platform/host_calls.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr std::size_t COPY_BYTES = 64 * 1024;

std::int64_t whole_units(std::int64_t bytes, std::int64_t unit) { return (bytes + unit - 1) / unit * unit; }

// Makes a file the put made writable again and removes it.
void remove_made_file(const char* path) {
  best_effort(dos_set_attr(path, ATTR_READ_WRITE));
  best_effort(dos_delete(path));
}

// What the put has made so far, taken away again unless it is kept.
struct PutFiles {
  const char* dir_text = "";
  char temp_path[DIR_PATH_SIZE + DOS_NAME_SIZE] = {};
  int temp_fd = 0;
  bool temp_made = false;
  bool journaled = false;
  bool commit_pending = false;  // files closed for a commit not made yet

  // A step after the entry was begun failed: the journal puts the entry and
  // the file in agreement, as the next run would after a kill.
  CheckinRecovery settle() {
    if (!journaled) return CheckinRecovery::no_journal;
    temp_made = false;
    journaled = false;
    return recover_checkin(dir_text);
  }
  ~PutFiles() {
    if (temp_fd > 0) best_effort(dos_close(temp_fd));
    if (commit_pending) best_effort(dos_commit_closed(nullptr));
    if (temp_made) remove_made_file(temp_path);
    if (journaled) remove_checkin_journal(dir_text);
  }
};

}  // namespace

PlaceStatus DirectoryPlace::put(const NewFile& file, ByteInput& data, PutDone* done) {
  PlaceStatus status = can_change();
  if (!status.ok()) return status;
  if (!survey_whole(status)) return status;
  // New entries go right after the last live entry.
  const int append = survey_.last_live + 1;
  if (append >= ENTRIES_PER_SECTOR * dir_length()) return fail(PlaceCode::directory_full);
  std::uint8_t append_sector[SECTOR_SIZE];
  const long append_at = static_cast<long>(dir_start() + append / ENTRIES_PER_SECTOR) * SECTOR_SIZE;
  if (read_at(append_at, append_sector, SECTOR_SIZE) != SECTOR_SIZE) return fail(PlaceCode::dir_file_unreadable);
  const int duplicate = find_live_name(file.name, -1);
  if (duplicate == -2) return fail(PlaceCode::dir_file_unreadable);
  if (duplicate >= 0 && !file.replace) {
    return place_status(PlaceCode::duplicate_name,
                        std::string(reinterpret_cast<const char*>(file.name), ENTRY_FILE_NAME_LENGTH));
  }

  // The DOS file: the one the replaced entry names, else the name derived
  // from the KVR name, or the collision name when a file holds that.
  std::uint8_t named[ENTRY_SIZE] = {};
  std::memcpy(named + ENTRY_FILE_NAME, file.name, ENTRY_FILE_NAME_LENGTH);
  char dest_name[DOS_NAME_SIZE] = {};
  make_dos_name(named, dest_name);
  bool generated = false;
  char dest_path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  if (duplicate >= 0) {
    // A record that cannot be read never leaves the derived name to be written.
    std::uint8_t record[NAME_RECORD_SIZE];
    const int got = read_at(record_offset(duplicate), record, NAME_RECORD_SIZE);
    if (got != 0 && got != NAME_RECORD_SIZE) return fail(PlaceCode::dir_file_unreadable);
    if (got == NAME_RECORD_SIZE) apply_name_record(dest_name, record);
    if (!host_path(dest_name, dest_path)) return place_status(PlaceCode::cannot_create, dir_text_ + dest_name);
  } else {
    if (!host_path(dest_name, dest_path)) return place_status(PlaceCode::cannot_create, dir_text_ + dest_name);
    if (dos_exists(dest_path) == 0) {
      if (file.derived_dos_name_only) return place_status(PlaceCode::cannot_create, dest_path);
      std::uint8_t record[NAME_RECORD_SIZE];
      make_unique_name(record, dest_name, append);
      std::snprintf(dest_name, sizeof dest_name, "%s", reinterpret_cast<const char*>(record));
      generated = true;
      if (!host_path(dest_name, dest_path)) return place_status(PlaceCode::cannot_create, dir_text_ + dest_name);
    }
  }

  // The room the new file and its journal take, each in whole units of the
  // drive's space.
  const int drive = drive_of_path(dir_text_.c_str());
  std::int32_t unit = 1;
  const std::int32_t free_bytes = drive < 0 ? -1 : free_disc_bytes(drive, &unit);
  select_disk(start_drive);
  if (unit < 1) unit = 1;
  PutFiles files;
  files.dir_text = dir_text_.c_str();
  if (free_bytes < 0) return place_status(PlaceCode::write_failed, dest_path);

  // A name for the new data beside, and its journal: it names that file and
  // holds the entry being replaced (or the slot the new one takes) as it is
  // now, and is made durable together with the new file.
  const int slot = duplicate >= 0 ? duplicate : append;
  {
    // The names are the program's own: a folder of many files is not read for them.
    UpperCaseLookups made_here;
    int n = 0;
    char temp_name[DOS_NAME_SIZE];
    for (; n < CHECKIN_TEMP_NAMES; ++n) {
      checkin_temp_name(n, temp_name);
      if (!host_path(temp_name, files.temp_path)) return place_status(PlaceCode::write_failed, dest_path);
      if (dos_exists(files.temp_path) != 0) break;
    }
    if (n == CHECKIN_TEMP_NAMES) return place_status(PlaceCode::write_failed, dest_path);
    CheckinJournal journal{};
    std::snprintf(journal.new_file, sizeof journal.new_file, "%s", temp_name);
    std::snprintf(journal.dest, sizeof journal.dest, "%s", dest_name);
    journal.new_file_is_source = false;
    journal.entry_offset = static_cast<std::int32_t>(entry_offset(slot));
    files.commit_pending = true;
    if (read_at(entry_offset(slot), journal.old_entry, ENTRY_SIZE) != ENTRY_SIZE ||
        write_checkin_journal(dir_text_.c_str(), journal, false) != 0) {
      return place_status(PlaceCode::write_failed, dest_path);
    }
    files.journaled = true;
  }

  // The data, padded with 0xFF to whole sectors.
  files.temp_fd = dos_create(files.temp_path, DOS_CREATE_EXCLUSIVE, ATTR_READ_ONLY);
  if (files.temp_fd < 0) {
    files.temp_fd = 0;
    return place_status(PlaceCode::write_failed, dest_path);
  }
  files.temp_made = true;
  const std::int64_t journal_room = whole_units(CHECKIN_JOURNAL_BYTES, unit);
  auto fits = [&](std::uint64_t bytes) {
    const std::uint64_t padded = (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
    return padded <= 0xFFFFFFFFull * SECTOR_SIZE &&
           whole_units(static_cast<std::int64_t>(padded), unit) + journal_room <= free_bytes;
  };
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(COPY_BYTES);
  std::uint64_t total = 0;
  for (;;) {
    const long got = data.read(buffer.get(), COPY_BYTES);
    if (got < 0) return place_status(PlaceCode::source_unreadable, dest_path);
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (!fits(total)) {
      // The rest is only counted, to tell how much more room it needs.
      for (long more; (more = data.read(buffer.get(), COPY_BYTES)) != 0;) {
        if (more < 0) return place_status(PlaceCode::source_unreadable, dest_path);
        total += static_cast<std::uint64_t>(more);
      }
      PlaceStatus room = place_status(PlaceCode::no_room, dest_path);
      const std::uint64_t padded = (total + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
      const std::uint64_t needed =
          static_cast<std::uint64_t>(whole_units(static_cast<std::int64_t>(std::min<std::uint64_t>(padded, INT64_MAX / 2)), unit)) +
          static_cast<std::uint64_t>(journal_room) - static_cast<std::uint64_t>(free_bytes);
      room.needed = (needed + SECTOR_SIZE - 1) / SECTOR_SIZE;
      return room;
    }
    if (dos_write(files.temp_fd, buffer.get(), static_cast<unsigned>(got)) != got) {
      return place_status(PlaceCode::write_failed, dest_path);
    }
  }
  const std::uint32_t sectors = static_cast<std::uint32_t>((total + SECTOR_SIZE - 1) / SECTOR_SIZE);
  const std::size_t padding = static_cast<std::size_t>(static_cast<std::uint64_t>(sectors) * SECTOR_SIZE - total);
  if (padding > 0) {
    std::memset(buffer.get(), 0xFF, padding);
    if (dos_write(files.temp_fd, buffer.get(), static_cast<unsigned>(padding)) != static_cast<int>(padding)) {
      return place_status(PlaceCode::write_failed, dest_path);
    }
  }
  const int closed = dos_close_for_commit(files.temp_fd);
  if (closed != 0) return place_status(PlaceCode::write_failed, dest_path);
  files.temp_fd = 0;
  // The new file and its journal durable, with their names, in one flush.
  int durable = 0;
  files.commit_pending = false;
  if (dos_commit_closed(&durable, true) != 0) return place_status(PlaceCode::write_failed, dest_path);

  // The entry.
  std::uint8_t entry[ENTRY_SIZE];
  build_checkin_entry(entry, reinterpret_cast<const char*>(file.name), file.type, sectors, file.record_size,
                      file.impl_value);
  if (file.created_given) std::memcpy(entry + ENTRY_CREATED, file.created, VTD_TIME_SIZE);
  EntryTable table;
  table.fd = fd_;
  table.dir_start = dir_start();
  table.dir_length = dir_length();
  AppendSlot slot_at;
  slot_at.index = append;
  slot_at.next_start = survey_.best_end;
  slot_at.sector = append_sector;
  CheckinEntryWrite writer;
  if (writer.write(table, slot_at, entry, dest_name, duplicate >= 0 ? duplicate + 1 : 0, generated) != 0) {
    files.settle();
    drop_survey();
    return fail(PlaceCode::update_failed);
  }

  // The new file takes its name, over the file it replaces.
  const int swapped = dos_exists(dest_path) == 0 ? dos_replace(files.temp_path, dest_path)
                                                 : dos_rename(files.temp_path, dest_path);
  if (swapped >= 0) files.temp_made = false;
  PlaceStatus result;
  if (swapped == DOS_REPLACED_NOT_DURABLE) {
    files.settle();
    result = place_status(PlaceCode::not_durable, dest_path);
  } else if (swapped != 0) {
    best_effort(writer.undo(table));
    drop_survey();
    switch (files.settle()) {
      case CheckinRecovery::finished:
        break;  // the journal put the file in place after all
      case CheckinRecovery::kept:
        return place_status(PlaceCode::put_not_whole, dest_path);
      case CheckinRecovery::no_journal:
      case CheckinRecovery::taken_back:
        return place_status(PlaceCode::cannot_create, dest_path);
    }
  }
  best_effort(dos_set_attr(dest_path, ATTR_READ_ONLY));

  // What the survey knows of the directory now.
  const std::int32_t start = static_cast<std::int32_t>(get_be32(entry + ENTRY_START_SECTOR));
  if (duplicate < 0 && survey_.complete) {
    survey_.add(entry, append);
  } else {
    // A replaced file that grew moved the start of every entry behind it.
    drop_survey();
  }
  if (done != nullptr) {
    done->replaced = duplicate >= 0;
    done->first = static_cast<std::uint32_t>(start);
    done->sectors = sectors;
    done->index = slot;
  }
  return result;
}

}  // namespace kvr
