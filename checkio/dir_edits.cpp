#include "checkio/dir_edits.h"

#include <strings.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/file_list.h"
#include "catalog/name_pattern.h"
#include "checkio/check_in.h"
#include "checkio/disc_edits.h"
#include "console/screen.h"
#include "core/ascii.h"
#include "core/state.h"
#include "kvrdir/checkin_journal.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/purge_journal.h"
#include "kvrdir/name_set.h"
#include "kvrdir/source_entries.h"
#include "platform/dos.h"
#include "platform/host_calls.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr char UPDATE_FAILED[] = "Cannot update %s.\n";
constexpr char PURGE_NOT_WHOLE[] =
    "The files are purged, but %s could not be written out whole; the next run that changes it completes it.\n";

// A live entry of the directory file with the DOS file it names.
struct DirEntry {
  int index = 0;
  std::uint8_t entry[ENTRY_SIZE] = {};
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  char dos_name[DOS_NAME_SIZE] = {};  // filled by name_file

  void name_file() {
    std::memset(dos_name, 0, sizeof dos_name);
    make_dos_name(entry, dos_name);
    apply_name_record(dos_name, record);
  }
};

std::string upper_name(const char* name) {
  std::string text = name;
  for (char& c : text) c = upper_ascii(c);
  return text;
}

// The directory file of a KVR directory, open to read or to change it.
class DirFile {
 public:
  DirFile() = default;
  DirFile(const DirFile&) = delete;
  DirFile& operator=(const DirFile&) = delete;
  ~DirFile() { close(); }

  // Locks the directory (exclusively to write), puts right what a killed run
  // left, and opens its directory file. with_directory: the label's directory
  // must lie in the file. 0, or -1 after the message.
  int open(const char* dir_text, bool write, bool with_directory) {
    dir_text_ = dir_text;
    const int length = std::snprintf(path_, sizeof path_, "%s%s", dir_text, DIR_FILE_NAME);
    if (length < 0 || length >= static_cast<int>(sizeof path_)) {
      show_message_with("Cannot open file %s.\n", dir_text);
      return -1;
    }
    if (write) {
      if (!lock_directory(dir_text, LockMode::exclusive)) return -1;
      recover_directory(dir_text);
      writable_ = dos_exists(path_) == 0;
      if (writable_) best_effort(dos_set_attr(path_, ATTR_READ_WRITE));
    }
    const int fd = open_directory_file(dir_text, path_, write ? DOS_READ_WRITE : DOS_READ);
    if (fd == DIRECTORY_IN_USE) return -1;
    if (fd < 0) {
      show_message_with("Cannot open file %s.\n", path_);
      return -1;
    }
    fd_ = fd;
    const int geometry = load_volume_geometry(fd_, nullptr);
    if (geometry == -1 || (geometry != 0 && !with_directory)) {
      if (geometry == -1 || read_at(0, label_, SECTOR_SIZE) != SECTOR_SIZE) {
        show_message_with("Cannot read file %s.\n", path_);
        return -1;
      }
      return 0;
    }
    if (geometry != 0) {
      show_message_with(DAMAGED_LABEL_TEXT, path_);
      return -1;
    }
    if (read_at(0, label_, SECTOR_SIZE) != SECTOR_SIZE) {
      show_message_with("Cannot read file %s.\n", path_);
      return -1;
    }
    start_ = vol_dir_start;
    length_ = vol_dir_length;
    table_ = vol_name_table;
    return 0;
  }

  void close() {
    if (fd_ > 0) best_effort(dos_close(fd_));
    fd_ = 0;
    if (writable_) best_effort(dos_set_attr(path_, ATTR_READ_ONLY));
    writable_ = false;
  }

  // The live entries in directory order, each with its name record (the
  // DOS name of its file left to name_file): false after the message when a
  // sector or record cannot be read.
  template <typename Fn>
  bool each_live(Fn fn) {
    EntrySource entries;
    entries.attach_directory(fd_, start_, length_);
    entries.name_files_later(true);
    SourceEntry e;
    for (;;) {
      const SourceRead read = entries.next(e);
      if (read == SourceRead::end) return true;
      if (read == SourceRead::failed) {
        show_message_with("Cannot read file %s.\n", path_);
        return false;
      }
      if (entry_type(e.entry) == TYPE_PURGED) continue;
      DirEntry found;
      found.index = e.index;
      std::memcpy(found.entry, e.entry, ENTRY_SIZE);
      std::memcpy(found.record, e.record, NAME_RECORD_SIZE);
      fn(found);
    }
  }

  long entry_offset(int index) const {
    return sector_offset(start_ + index / ENTRIES_PER_SECTOR) + static_cast<long>(index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
  }
  long record_offset(int index) const { return sector_offset(table_) + static_cast<long>(index) * NAME_RECORD_SIZE; }

  int read_at(long offset, void* bytes, unsigned count) {
    if (dos_seek(fd_, offset, DOS_SEEK_SET) != offset) return -1;
    return dos_read(fd_, bytes, count);
  }
  bool write_at(long offset, const void* bytes, unsigned count) {
    return dos_seek(fd_, offset, DOS_SEEK_SET) == offset && dos_write(fd_, bytes, count) == static_cast<int>(count);
  }
  bool commit() { return dos_commit(fd_) == 0; }

  const char* path() const { return path_; }
  const char* dir_text() const { return dir_text_; }
  const std::uint8_t* label() const { return label_; }

 private:
  static long sector_offset(std::uint32_t sector) { return static_cast<long>(sector) * SECTOR_SIZE; }

  const char* dir_text_ = "";
  char path_[DIR_PATH_SIZE] = {};
  int fd_ = 0;
  bool writable_ = false;
  std::uint8_t label_[SECTOR_SIZE] = {};
  std::uint16_t start_ = 0;
  std::uint16_t length_ = 0;
  std::uint16_t table_ = 0;
};

// "C:\P\" as "C:\P"; a root keeps its "\".
std::string shown_directory(const char* dir_text) {
  std::string shown = dir_text;
  if (shown.size() > 1 && shown.back() == '\\' && shown[shown.size() - 2] != ':') shown.pop_back();
  return shown;
}

bool matches_pattern(const char* pattern, const DirEntry& e) {
  return name_matches(pattern, e.entry + ENTRY_FILE_NAME, trimmed_name_length(e.entry + ENTRY_FILE_NAME));
}

// The first count characters of name in upper case, in out.
void upper_prefix(const char* name, std::size_t count, char out[DOS_NAME_SIZE]) {
  std::size_t n = 0;
  for (; n < count && n + 1 < DOS_NAME_SIZE && name[n] != '\0'; ++n) out[n] = upper_ascii(name[n]);
  out[n] = '\0';
}

// An entry's file always begins with the first ten characters of its
// derived name (a name record is taken only then): an entry can name a file
// only when that beginning of its derived name begins the file's name.
constexpr std::size_t LED = 10;

constexpr std::uint32_t HASH_START = 2166136261u;  // FNV-1a
std::uint32_t hash_on(std::uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }

std::uint32_t text_hash(const char* text) {
  std::uint32_t h = HASH_START;
  for (; *text != '\0'; ++text) h = hash_on(h, *text);
  return h;
}

// text_hash of the beginning of an entry's derived name, from its name field
// as make_dos_name maps it (the dot after eight characters; blanks at the end
// dropped; "_" for a name of blanks).
std::uint32_t derived_beginning_hash(const std::uint8_t* entry) {
  const std::uint8_t* name = entry + ENTRY_FILE_NAME;
  int length = ENTRY_FILE_NAME_LENGTH;
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length == 0) return hash_on(HASH_START, '_');
  std::uint32_t h = HASH_START;
  for (int i = 0; i < length && i < 8; ++i) h = hash_on(h, dos_name_char(name[i]));
  if (length > 8) h = hash_on(hash_on(h, '.'), dos_name_char(name[8]));
  return h;
}

// A live entry the pattern does not match, by the hash of the beginning of
// its derived name (upper case).
struct OtherEntry {
  std::uint32_t beginning;
  int index;
};

// The live entries matching pattern, each with the DOS name of its file;
// others, when given, gets every other live entry.
bool find_matches(DirFile& dir, const char* pattern, std::vector<DirEntry>& matches, std::vector<OtherEntry>* others) {
  matches.clear();
  return dir.each_live([&](DirEntry& e) {
    if (matches_pattern(pattern, e)) {
      e.name_file();
      matches.push_back(e);
    } else if (others != nullptr) {
      others->push_back(OtherEntry{derived_beginning_hash(e.entry), e.index});
    }
  });
}

// The DOS files of the matches that another live entry names as well (in
// upper case: DOS names do not tell case apart). Only an entry whose derived
// name begins a match's file name can (a hash of the beginning may find a
// few more), and only those are read again, entry and record.
bool files_named_by_others(DirFile& dir, const std::vector<DirEntry>& matches, const std::vector<OtherEntry>& others,
                           NameSet& named) {
  NameSet purged;
  purged.reserve(matches.size());
  std::vector<std::uint32_t> beginnings;
  for (const DirEntry& m : matches) {
    char upper[DOS_NAME_SIZE];
    upper_prefix(m.dos_name, DOS_NAME_SIZE, upper);
    purged.insert(upper);
    for (std::size_t n = 1; n <= LED && upper[n - 1] != '\0'; ++n) {
      char beginning[DOS_NAME_SIZE];
      upper_prefix(upper, n, beginning);
      beginnings.push_back(text_hash(beginning));
    }
  }
  std::sort(beginnings.begin(), beginnings.end());
  for (const OtherEntry& o : others) {
    if (!std::binary_search(beginnings.begin(), beginnings.end(), o.beginning)) continue;
    DirEntry e;
    e.index = o.index;
    if (dir.read_at(dir.entry_offset(o.index), e.entry, ENTRY_SIZE) != ENTRY_SIZE ||
        dir.read_at(dir.record_offset(o.index), e.record, NAME_RECORD_SIZE) != NAME_RECORD_SIZE) {
      show_message_with("Cannot read file %s.\n", dir.path());
      return false;
    }
    e.name_file();
    char upper[DOS_NAME_SIZE];
    upper_prefix(e.dos_name, DOS_NAME_SIZE, upper);
    if (purged.contains(upper)) named.insert(upper);
  }
  return true;
}

// 1 when no file holds the name of path, 0 when one does, -1 after the
// message when that cannot be told.
int name_is_free(const char* path) {
  const int rc = dos_exists(path);
  if (rc == -DOSERR_NOT_FOUND) return 1;
  if (rc == 0) return 0;
  show_message_with("Cannot access %s.\n", path);
  return -1;
}

bool same_matches(const std::vector<DirEntry>& a, const std::vector<DirEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || std::memcmp(a[i].entry, b[i].entry, ENTRY_SIZE) != 0) return false;
  }
  return true;
}

// The matches purged: each directory sector holding one changes in one
// write, and once that is durable the name records are cleared (a purged
// entry's record names nothing). false when a sector could not be written
// (every sector then is put back as it was; one written before a sector that
// failed to be put back keeps its purged entries, each file with its entry)
// or a record could not be cleared (the entries stand purged).
bool purge_entries(DirFile& dir, const std::vector<DirEntry>& matches, bool* purged) {
  static const std::uint8_t cleared[NAME_RECORD_SIZE] = {};
  *purged = false;
  std::vector<std::pair<long, std::vector<std::uint8_t>>> sectors;  // offset, bytes as they were
  for (const DirEntry& m : matches) {
    const long at = dir.entry_offset(m.index) - dir.entry_offset(m.index) % SECTOR_SIZE;
    if (!sectors.empty() && sectors.back().first == at) continue;
    std::vector<std::uint8_t> bytes(SECTOR_SIZE);
    if (dir.read_at(at, bytes.data(), SECTOR_SIZE) != SECTOR_SIZE) return false;
    sectors.emplace_back(at, std::move(bytes));
  }
  bool ok = true;
  std::size_t written = 0;
  for (; ok && written < sectors.size(); ++written) {
    std::vector<std::uint8_t> bytes = sectors[written].second;
    for (const DirEntry& m : matches) {
      const long offset = dir.entry_offset(m.index) - sectors[written].first;
      if (offset >= 0 && offset < SECTOR_SIZE) put_be16(bytes.data() + offset + ENTRY_FILE_TYPE, TYPE_PURGED);
    }
    ok = dir.write_at(sectors[written].first, bytes.data(), SECTOR_SIZE);
  }
  if (!ok || !dir.commit()) {
    // A write cut short is put back: every entry stays live with its record.
    for (std::size_t i = 0; i < written; ++i) {
      best_effort(dir.write_at(sectors[i].first, sectors[i].second.data(), SECTOR_SIZE));
    }
    best_effort(dir.commit());
    return false;
  }
  *purged = true;
  for (const DirEntry& m : matches) ok = ok && dir.write_at(dir.record_offset(m.index), cleared, NAME_RECORD_SIZE);
  return ok && dir.commit();
}

}  // namespace

int purge_directory_files(const char* dir_text, const char* pattern, bool confirm) {
  OperationLocks locks;
  std::vector<DirEntry> asked;
  if (confirm) {
    // The question waits for a line, which no lock outlasts: the directory
    // is read again once it is locked, and must not have changed.
    DirFile first;
    if (first.open(dir_text, false, true) != 0 || !find_matches(first, pattern, asked, nullptr)) return -1;
    first.close();
    if (asked.size() > 1) {
      std::vector<std::string> names;
      for (const DirEntry& e : asked) names.push_back(shown_kvr_name(e.entry));
      if (!purge_confirmed(names)) return 0;
    } else {
      confirm = false;
    }
  }
  DirFile dir;
  std::vector<DirEntry> matches;
  NameSet still_named;
  std::vector<OtherEntry> others;
  if (dir.open(dir_text, true, true) != 0 || !find_matches(dir, pattern, matches, &others)) return -1;
  if (matches.empty()) {
    show_message_with("No file matches %s.\n", pattern);
    return -1;
  }
  if (confirm && !same_matches(asked, matches)) {
    show_message_with("%s was changed by another program; nothing was purged.\n", shown_directory(dir_text).c_str());
    return -1;
  }
  if (!files_named_by_others(dir, matches, others, still_named)) return -1;
  // The purge is journaled first: a run cut short anywhere is finished by the
  // next one, or was not begun.
  std::vector<PurgedEntry> listed(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const DirEntry& m = matches[i];
    PurgedEntry& e = listed[i];
    e.entry_offset = static_cast<std::int32_t>(dir.entry_offset(m.index));
    std::memcpy(e.entry, m.entry, ENTRY_SIZE);
    e.record_offset = static_cast<std::int32_t>(dir.record_offset(m.index));
    std::snprintf(e.file, sizeof e.file, "%s", m.dos_name);
    e.delete_file = !still_named.contains(upper_name(m.dos_name).c_str());
  }
  if (write_purge_journal(dir_text, listed) != 0) {
    show_message_with(UPDATE_FAILED, dir.path());
    return -1;
  }
  bool purged = false;
  int result = 0;
  if (!purge_entries(dir, matches, &purged)) {
    if (!purged) {
      // Every entry was put back; the journal stays for the next run, which
      // finds them live (or, after a crash, finishes what reached the disc).
      show_message_with(UPDATE_FAILED, dir.path());
      return -1;
    }
    // Purged and durable; only the old name records may stay: the journal
    // stays for the next run to clear them.
    show_message_with(PURGE_NOT_WHOLE, dir.path());
    result = -1;
  }
  // The purge is durable: only now do the files go. A file that is not
  // there was missing already.
  for (const DirEntry& m : matches) {
    if (still_named.contains(upper_name(m.dos_name).c_str())) continue;
    char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
    std::snprintf(path, sizeof path, "%s%s", dir_text, m.dos_name);
    best_effort(dos_set_attr(path, ATTR_READ_WRITE));
    const int deleted = dos_delete(path);
    if (deleted != 0 && deleted != -DOSERR_NOT_FOUND) {
      show_message_with("KVR file %s cannot be deleted from the source directory.\n", path);
      result = -1;
    }
  }
  if (result == 0) remove_purge_journal(dir_text);
  if (!quiet_mode && purged) {
    for (const DirEntry& m : matches) con_printf("Purged \"%s\".\n", shown_kvr_name(m.entry).c_str());
    con_printf("Number of files purged is %zu.\n", matches.size());
  }
  return result;
}

int rename_directory_file(const char* dir_text, const char* old_name, const char* new_name) {
  OperationLocks locks;
  std::uint8_t new_field[ENTRY_FILE_NAME_LENGTH];
  kvr_name_field(new_name, new_field);
  if (valid_kvr_name(reinterpret_cast<const char*>(new_field), ENTRY_FILE_NAME_LENGTH) != 0) {
    show_message("Invalid KVBASIC file name.\n");
    return -1;
  }
  std::uint8_t old_field[ENTRY_FILE_NAME_LENGTH];
  kvr_name_field(old_name, old_field);
  DirFile dir;
  if (dir.open(dir_text, true, true) != 0) return -1;
  DirEntry old;
  bool found = false;
  bool taken = false;
  const bool old_fits = std::strlen(old_name) <= ENTRY_FILE_NAME_LENGTH;
  if (!dir.each_live([&](DirEntry& e) {
        if (!found && old_fits && std::memcmp(e.entry + ENTRY_FILE_NAME, old_field, ENTRY_FILE_NAME_LENGTH) == 0) {
          e.name_file();
          old = e;
          found = true;
        }
        taken = taken || std::memcmp(e.entry + ENTRY_FILE_NAME, new_field, ENTRY_FILE_NAME_LENGTH) == 0;
      })) {
    return -1;
  }
  if (!found) {
    show_message_with("No file matches %s.\n", old_name);
    return -1;
  }
  if (taken) {
    char shown[ENTRY_FILE_NAME_LENGTH + 1];
    std::memcpy(shown, new_field, ENTRY_FILE_NAME_LENGTH);
    shown[ENTRY_FILE_NAME_LENGTH] = '\0';
    show_message_with("Duplicate KV BASIC file name: \"%s\"!\n", shown);
    return -1;
  }

  std::uint8_t entry[ENTRY_SIZE];
  std::memcpy(entry, old.entry, ENTRY_SIZE);
  std::memcpy(entry + ENTRY_FILE_NAME, new_field, ENTRY_FILE_NAME_LENGTH);
  // The DOS name the new entry finds with the record as it stands.
  char found_now[DOS_NAME_SIZE];
  make_dos_name(entry, found_now);
  apply_name_record(found_now, old.record);
  char target[DOS_NAME_SIZE];
  make_dos_name(entry, target);
  bool moves = strcasecmp(found_now, old.dos_name) != 0;
  bool generated = false;
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  char old_path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  char new_path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  std::snprintf(old_path, sizeof old_path, "%s%s", dir_text, old.dos_name);
  if (moves) {
    std::snprintf(new_path, sizeof new_path, "%s%s", dir_text, target);
    const int derived = name_is_free(new_path);
    if (derived < 0) return -1;
    if (derived == 0) {
      // The derived name belongs to another file: the collision name, which
      // only the name record can lead to.
      make_unique_name(record, target, old.index);
      std::snprintf(target, sizeof target, "%s", reinterpret_cast<const char*>(record));
      std::snprintf(new_path, sizeof new_path, "%s%s", dir_text, target);
      generated = true;
      const int collision = name_is_free(new_path);
      if (collision < 0) return -1;
      if (collision == 0) {
        show_message_with("Cannot create %s.\n", new_path);
        return -1;
      }
    }
  }

  // The journal first: until the entry is the new one its file keeps the old
  // name (and its record is put back); once it is, the file takes the new one.
  if (moves) {
    CheckinJournal journal{};
    std::snprintf(journal.new_file, sizeof journal.new_file, "%s", old.dos_name);
    std::snprintf(journal.dest, sizeof journal.dest, "%s", target);
    journal.new_file_is_source = true;
    journal.entry_offset = static_cast<std::int32_t>(dir.entry_offset(old.index));
    std::memcpy(journal.old_entry, old.entry, ENTRY_SIZE);
    journal.has_record = generated;
    journal.record_offset = static_cast<std::int32_t>(dir.record_offset(old.index));
    std::memcpy(journal.old_record, old.record, NAME_RECORD_SIZE);
    if (write_checkin_journal(dir_text, journal) != 0) {
      show_message_with(UPDATE_FAILED, dir.path());
      return -1;
    }
  }
  const bool written = (!generated || (dir.write_at(dir.record_offset(old.index), record, NAME_RECORD_SIZE) && dir.commit())) &&
                       dir.write_at(dir.entry_offset(old.index), entry, ENTRY_SIZE) && dir.commit();
  if (!written) {
    // A write cut short is put back; the journal then finds the old entry.
    best_effort(dir.write_at(dir.entry_offset(old.index), old.entry, ENTRY_SIZE));
    best_effort(dir.write_at(dir.record_offset(old.index), old.record, NAME_RECORD_SIZE));
    best_effort(dir.commit());
    show_message_with(UPDATE_FAILED, dir.path());
    if (moves) recover_checkin(dir_text);
    return -1;
  }
  int result = 0;
  if (moves) {
    // An entry whose file is missing only changes its name.
    const int renamed = dos_rename(old_path, new_path);
    if (renamed != 0 && renamed != -DOSERR_NOT_FOUND) {
      // The entry goes back to the old name, its file with it: the journal
      // would otherwise move the file at the next run, over whatever took
      // the new name meanwhile. Once the entry is the old one again the
      // journal goes; if it cannot be put back the journal stays for the
      // next run.
      best_effort(dir.write_at(dir.entry_offset(old.index), old.entry, ENTRY_SIZE));
      best_effort(dir.write_at(dir.record_offset(old.index), old.record, NAME_RECORD_SIZE));
      best_effort(dir.commit());
      recover_checkin(dir_text);
      show_message("Rename failed.\n");
      return -1;
    }
    // A record of a name the file no longer has is cleared; a record naming
    // nothing, or the generated name, stays.
    static const std::uint8_t cleared[NAME_RECORD_SIZE] = {};
    if (!generated && std::memcmp(old.record, cleared, NAME_RECORD_SIZE) != 0 &&
        (!dir.write_at(dir.record_offset(old.index), cleared, NAME_RECORD_SIZE) || !dir.commit())) {
      show_message_with(UPDATE_FAILED, dir.path());
      result = -1;
    }
    remove_checkin_journal(dir_text);
  }
  if (!quiet_mode && result == 0) {
    con_printf("Renamed \"%s\" to \"%s\".\n", shown_kvr_name(old.entry).c_str(), shown_kvr_name(entry).c_str());
  }
  return result;
}

int label_directory(const char* dir_text, const char* label) {
  OperationLocks locks;
  DirFile dir;
  if (label == nullptr) {
    if (dir.open(dir_text, false, false) != 0) return -1;
    std::size_t length = LABEL_VOLUME_NAME_LENGTH;
    while (length > 0 && dir.label()[LABEL_VOLUME_NAME + length - 1] == ' ') --length;
    con_printf("%s\n", table_text(dir.label() + LABEL_VOLUME_NAME, length).c_str());
    return 0;
  }
  if (!valid_volume_label(label)) {
    show_message("Invalid volume label.\n");
    return -1;
  }
  if (dir.open(dir_text, true, false) != 0) return -1;
  std::uint8_t name[LABEL_VOLUME_NAME_LENGTH];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, label, std::strlen(label));
  if (!dir.write_at(LABEL_VOLUME_NAME, name, sizeof name) || !dir.commit()) {
    best_effort(dir.write_at(LABEL_VOLUME_NAME, dir.label() + LABEL_VOLUME_NAME, LABEL_VOLUME_NAME_LENGTH));
    best_effort(dir.commit());
    show_message_with(UPDATE_FAILED, dir.path());
    return -1;
  }
  if (!quiet_mode) con_printf("The volume label of %s is now \"%s\".\n", shown_directory(dir_text).c_str(), label);
  return 0;
}

}  // namespace kvr
