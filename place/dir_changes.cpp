// The changes of a KVR directory's entries: purge, rename, retype and the
// created time, each under the directory's exclusive lock, each entry checked
// to be as the caller was given it before anything changes.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kvrdir/checkin_journal.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/name_set.h"
#include "kvrdir/purge_journal.h"
#include "place/dir_place.h"
#include "platform/dos.h"
#include "platform/host_calls.h"
#include "volume/records.h"

namespace kvr {

namespace {

// An entry's file always begins with the first ten characters of its
// derived name (a name record is taken only then): an entry can name a file
// only when that beginning of its derived name begins the file's name.
constexpr std::size_t LED = 10;
// Purged files each live entry is set against one by one.
constexpr std::size_t FEW_PURGED = 16;

const std::uint8_t CLEARED_RECORD[NAME_RECORD_SIZE] = {};

// A live entry being purged: its slot, its bytes, its record and its file.
struct Purged {
  int index = 0;
  std::uint8_t entry[ENTRY_SIZE] = {};
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  char dos_name[DOS_NAME_SIZE] = {};
  char upper[DOS_NAME_SIZE] = {};
};

// 1 when no file holds the name of path, 0 when one does, -1 when that cannot
// be told.
int name_is_free(const char* path) {
  const int rc = dos_exists(path);
  if (rc == -DOSERR_NOT_FOUND) return 1;
  return rc == 0 ? 0 : -1;
}

std::string name_text(const std::uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field), ENTRY_FILE_NAME_LENGTH);
}

}  // namespace

PlaceStatus DirectoryPlace::purge(const std::vector<PlaceEntry>& entries) {
  PlaceStatus status = can_change();
  if (!status.ok() || entries.empty()) return status;
  const PlaceStatus changed = place_status(PlaceCode::changed_meanwhile, shown());
  // The entries in directory order, each once, each a live one.
  std::vector<Purged> matches(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    matches[i].index = entries[i].index;
    std::memcpy(matches[i].entry, entries[i].entry, ENTRY_SIZE);
    std::memcpy(matches[i].record, entries[i].record, NAME_RECORD_SIZE);
  }
  std::sort(matches.begin(), matches.end(), [](const Purged& a, const Purged& b) { return a.index < b.index; });
  const int slots = ENTRIES_PER_SECTOR * dir_length();
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Purged& m = matches[i];
    if (m.index < 0 || m.index >= slots || entry_type(m.entry) == TYPE_PURGED || entry_type(m.entry) == TYPE_END ||
        (i > 0 && matches[i - 1].index == m.index)) {
      return changed;
    }
  }
  if (!survey_whole(status)) return status;

  // Each directory sector holding one of them, as it is: each entry must be
  // the one given.
  std::vector<std::pair<long, std::vector<std::uint8_t>>> sectors;  // offset, bytes as they were
  for (const Purged& m : matches) {
    const long at = entry_offset(m.index) - entry_offset(m.index) % SECTOR_SIZE;
    if (sectors.empty() || sectors.back().first != at) {
      std::vector<std::uint8_t> bytes(SECTOR_SIZE);
      if (read_at(at, bytes.data(), SECTOR_SIZE) != SECTOR_SIZE) return fail(PlaceCode::update_failed);
      sectors.emplace_back(at, std::move(bytes));
    }
    if (std::memcmp(sectors.back().second.data() + (entry_offset(m.index) - at), m.entry, ENTRY_SIZE) != 0) {
      return changed;
    }
  }
  // Each a live entry with the record it was given: a record changed since
  // would name another file.
  for (Purged& m : matches) {
    if (survey_.find(m.index) == nullptr) return changed;
    std::uint8_t record[NAME_RECORD_SIZE];
    const int got = read_at(record_offset(m.index), record, NAME_RECORD_SIZE);
    if (got == 0) std::memset(record, 0, NAME_RECORD_SIZE);
    if (got != 0 && got != NAME_RECORD_SIZE) return fail(PlaceCode::dir_file_unreadable);
    if (std::memcmp(record, m.record, NAME_RECORD_SIZE) != 0) return changed;
    place_entry_file(m.entry, m.record, m.dos_name);
    place_upper_name(m.dos_name, m.upper);
  }

  // The files another live entry names as well stay. Only an entry whose
  // derived name begins a purged file's name can, and only those are read
  // again, entry and record. Among a few purged files each entry is set
  // against each; among many, the beginnings are looked up by a hash.
  NameSet purged_files;
  purged_files.reserve(matches.size());
  std::vector<std::uint32_t> beginnings;
  std::vector<int> purged_slots;
  const bool few = matches.size() <= FEW_PURGED;
  for (const Purged& m : matches) {
    purged_files.insert(m.upper);
    purged_slots.push_back(m.index);
    if (few) continue;
    for (std::size_t n = 1; n <= LED && m.upper[n - 1] != '\0'; ++n) beginnings.push_back(dos_text_hash(m.upper, n));
  }
  std::sort(beginnings.begin(), beginnings.end());
  auto may_name_one = [&](const LiveMark& o) {
    if (few) {
      for (const Purged& m : matches) {
        if (derived_beginning_begins(o.name, m.upper)) return true;
      }
      return false;
    }
    char beginning[ENTRY_FILE_NAME_LENGTH + 1];
    const std::size_t length = derived_beginning(o.name, beginning);
    return std::binary_search(beginnings.begin(), beginnings.end(), dos_text_hash(beginning, length));
  };
  NameSet still_named;
  for (const LiveMark& o : survey_.live) {
    if (!may_name_one(o) || std::binary_search(purged_slots.begin(), purged_slots.end(), o.index)) continue;
    std::uint8_t entry[ENTRY_SIZE];
    std::uint8_t record[NAME_RECORD_SIZE];
    if (read_at(entry_offset(o.index), entry, ENTRY_SIZE) != ENTRY_SIZE ||
        read_at(record_offset(o.index), record, NAME_RECORD_SIZE) != NAME_RECORD_SIZE) {
      return fail(PlaceCode::dir_file_unreadable);
    }
    char name[DOS_NAME_SIZE];
    char upper[DOS_NAME_SIZE];
    place_entry_file(entry, record, name);
    place_upper_name(name, upper);
    if (purged_files.contains(upper)) still_named.insert(upper);
  }

  // The purge is journaled first: a run cut short anywhere is finished by the
  // next one, or was not begun.
  std::vector<PurgedEntry> listed(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Purged& m = matches[i];
    PurgedEntry& e = listed[i];
    e.entry_offset = static_cast<std::int32_t>(entry_offset(m.index));
    std::memcpy(e.entry, m.entry, ENTRY_SIZE);
    e.record_offset = static_cast<std::int32_t>(record_offset(m.index));
    std::snprintf(e.file, sizeof e.file, "%s", m.dos_name);
    e.delete_file = !still_named.contains(m.upper);
  }
  if (write_purge_journal(dir_text_.c_str(), listed) != 0) return fail(PlaceCode::update_failed);

  // Each sector changes in one write, and once they are durable the name
  // records are cleared (a purged entry's record names nothing). A sector
  // that cannot be written puts every sector back as it was; the journal
  // stays for the next run, which finds them live (or, after a crash,
  // finishes what reached the disc).
  bool ok = true;
  std::size_t written = 0;
  for (; ok && written < sectors.size(); ++written) {
    std::vector<std::uint8_t> bytes = sectors[written].second;
    for (const Purged& m : matches) {
      const long offset = entry_offset(m.index) - sectors[written].first;
      if (offset >= 0 && offset < SECTOR_SIZE) put_be16(bytes.data() + offset + ENTRY_FILE_TYPE, TYPE_PURGED);
    }
    ok = write_at(sectors[written].first, bytes.data(), SECTOR_SIZE);
  }
  if (!ok || !commit()) {
    for (std::size_t i = 0; i < written; ++i) {
      best_effort(write_at(sectors[i].first, sectors[i].second.data(), SECTOR_SIZE));
    }
    best_effort(commit());
    drop_survey();
    return fail(PlaceCode::update_failed);
  }
  // Purged and durable: the survey loses them.
  survey_.live.erase(std::remove_if(survey_.live.begin(), survey_.live.end(),
                                    [&](const LiveMark& o) {
                                      return std::binary_search(purged_slots.begin(), purged_slots.end(), o.index);
                                    }),
                     survey_.live.end());
  survey_.recount(table_sector());
  for (const Purged& m : matches) ok = ok && write_at(record_offset(m.index), CLEARED_RECORD, NAME_RECORD_SIZE);
  // Only the old name records may stay: the journal stays for the next run
  // to clear them.
  PlaceStatus result = ok && commit() ? PlaceStatus{} : fail(PlaceCode::purged_not_whole);
  // Only now do the files go. A file that is not there was missing already.
  for (const Purged& m : matches) {
    if (still_named.contains(m.upper)) continue;
    char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
    if (!host_path(m.dos_name, path)) continue;
    best_effort(dos_set_attr(path, ATTR_READ_WRITE));
    const int deleted = dos_delete(path);
    if (deleted != 0 && deleted != -DOSERR_NOT_FOUND && result.ok()) result = place_status(PlaceCode::file_not_deleted, path);
  }
  if (result.ok()) remove_purge_journal(dir_text_.c_str());
  return result;
}

PlaceStatus DirectoryPlace::rename(const PlaceEntry& entry, const std::uint8_t new_name[ENTRY_FILE_NAME_LENGTH]) {
  PlaceStatus status = can_change();
  if (!status.ok()) return status;
  std::uint8_t old_record[NAME_RECORD_SIZE];
  if (entry_type(entry.entry) == TYPE_PURGED || !slot_holds(entry, old_record)) {
    return place_status(PlaceCode::changed_meanwhile, shown());
  }
  if (!survey_whole(status)) return status;
  const int taken = find_live_name(new_name, -1);
  if (taken == -2) return fail(PlaceCode::dir_file_unreadable);
  if (taken >= 0) return place_status(PlaceCode::duplicate_name, name_text(new_name));
  const int index = entry.index;
  char old_file[DOS_NAME_SIZE];
  place_entry_file(entry.entry, old_record, old_file);

  std::uint8_t renamed[ENTRY_SIZE];
  std::memcpy(renamed, entry.entry, ENTRY_SIZE);
  std::memcpy(renamed + ENTRY_FILE_NAME, new_name, ENTRY_FILE_NAME_LENGTH);
  // The DOS name the new entry finds with the record as it stands.
  char found_now[DOS_NAME_SIZE];
  place_entry_file(renamed, old_record, found_now);
  char target[DOS_NAME_SIZE] = {};
  make_dos_name(renamed, target);
  const bool moves = strcasecmp(found_now, old_file) != 0;
  bool generated = false;
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  char old_path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  char new_path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  if (!host_path(old_file, old_path)) return place_status(PlaceCode::cannot_access, dir_text_ + old_file);
  if (moves) {
    if (!host_path(target, new_path)) return place_status(PlaceCode::cannot_access, dir_text_ + target);
    const int derived = name_is_free(new_path);
    if (derived < 0) return place_status(PlaceCode::cannot_access, new_path);
    if (derived == 0) {
      // The derived name belongs to another file: the collision name, which
      // only the name record can lead to.
      make_unique_name(record, target, index);
      std::snprintf(target, sizeof target, "%s", reinterpret_cast<const char*>(record));
      if (!host_path(target, new_path)) return place_status(PlaceCode::cannot_access, dir_text_ + target);
      generated = true;
      const int collision = name_is_free(new_path);
      if (collision < 0) return place_status(PlaceCode::cannot_access, new_path);
      if (collision == 0) return place_status(PlaceCode::cannot_create, new_path);
    }
  }

  // The journal first: until the entry is the new one its file keeps the old
  // name (and its record is put back); once it is, the file takes the new one.
  if (moves) {
    CheckinJournal journal{};
    std::snprintf(journal.new_file, sizeof journal.new_file, "%s", old_file);
    std::snprintf(journal.dest, sizeof journal.dest, "%s", target);
    journal.new_file_is_source = true;
    journal.entry_offset = static_cast<std::int32_t>(entry_offset(index));
    std::memcpy(journal.old_entry, entry.entry, ENTRY_SIZE);
    journal.has_record = generated;
    journal.record_offset = static_cast<std::int32_t>(record_offset(index));
    std::memcpy(journal.old_record, old_record, NAME_RECORD_SIZE);
    if (write_checkin_journal(dir_text_.c_str(), journal) != 0) return fail(PlaceCode::update_failed);
  }
  auto put_back = [&] {
    best_effort(write_at(entry_offset(index), entry.entry, ENTRY_SIZE));
    best_effort(write_at(record_offset(index), old_record, NAME_RECORD_SIZE));
    best_effort(commit());
  };
  const bool written = (!generated || (write_at(record_offset(index), record, NAME_RECORD_SIZE) && commit())) &&
                       write_at(entry_offset(index), renamed, ENTRY_SIZE) && commit();
  if (!written) {
    // A write cut short is put back; the journal then finds the old entry.
    put_back();
    if (moves) best_effort(recover_checkin(dir_text_.c_str()));
    return fail(PlaceCode::update_failed);
  }
  PlaceStatus result;
  if (moves) {
    // An entry whose file is missing only changes its name.
    const int moved = dos_rename(old_path, new_path);
    if (moved != 0 && moved != -DOSERR_NOT_FOUND) {
      // The entry goes back to the old name, its file with it: the journal
      // would otherwise move the file at the next run, over whatever took
      // the new name meanwhile. Once the entry is the old one again the
      // journal goes; if it cannot be put back the journal stays for the
      // next run.
      put_back();
      best_effort(recover_checkin(dir_text_.c_str()));
      return place_status(PlaceCode::rename_failed, new_path);
    }
    // A record of a name the file no longer has is cleared; a record naming
    // nothing, or the generated name, stays.
    if (!generated && std::memcmp(old_record, CLEARED_RECORD, NAME_RECORD_SIZE) != 0 &&
        (!write_at(record_offset(index), CLEARED_RECORD, NAME_RECORD_SIZE) || !commit())) {
      result = fail(PlaceCode::update_failed);
    }
    remove_checkin_journal(dir_text_.c_str());
  }
  if (!result.ok()) {
    drop_survey();
    return result;
  }
  if (LiveMark* mark = survey_.find(index)) std::memcpy(mark->name, new_name, ENTRY_FILE_NAME_LENGTH);
  return result;
}

PlaceStatus DirectoryPlace::rewrite_entry(const PlaceEntry& entry, const std::uint8_t changed[ENTRY_SIZE]) {
  PlaceStatus status = can_change();
  if (!status.ok()) return status;
  std::uint8_t record[NAME_RECORD_SIZE];
  if (entry_type(entry.entry) == TYPE_PURGED || !slot_holds(entry, record)) {
    return place_status(PlaceCode::changed_meanwhile, shown());
  }
  // The entry lies in one sector: one write leaves it old or new.
  if (write_at(entry_offset(entry.index), changed, ENTRY_SIZE) && commit()) return PlaceStatus{};
  best_effort(write_at(entry_offset(entry.index), entry.entry, ENTRY_SIZE));
  best_effort(commit());
  return fail(PlaceCode::update_failed);
}

PlaceStatus DirectoryPlace::retype(const PlaceEntry& entry, std::uint16_t type) {
  // A type that is no file would end the directory or drop the file.
  if (type == TYPE_PURGED || type == TYPE_END) return fail(PlaceCode::update_failed);
  std::uint8_t changed[ENTRY_SIZE];
  std::memcpy(changed, entry.entry, ENTRY_SIZE);
  put_be16(changed + ENTRY_FILE_TYPE, type);
  return rewrite_entry(entry, changed);
}

PlaceStatus DirectoryPlace::set_created(const PlaceEntry& entry, const std::uint8_t stamp[VTD_TIME_SIZE]) {
  std::uint8_t changed[ENTRY_SIZE];
  std::memcpy(changed, entry.entry, ENTRY_SIZE);
  std::memcpy(changed + ENTRY_CREATED, stamp, VTD_TIME_SIZE);
  return rewrite_entry(entry, changed);
}

}  // namespace kvr
