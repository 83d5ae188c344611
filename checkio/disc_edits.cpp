/*
 * Purges, renames, labels and packs a VTD disc by changing its directory. The edits share one
 * static directory object, so what one loads the next replaces. A changing call claims the disc
 * first, then loads the directory, checks all it can in memory, writes, and flushes. The claim has
 * to come before that load, since entries read earlier may be out of date. A purge or rename marks
 * entries where they stand, while a pack also moves file data and writes the directory only after
 * it. Results are 0, or -1 after a message.
 */
#include "checkio/disc_edits.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/counts.h"
#include "catalog/file_list.h"
#include "catalog/name_pattern.h"
#include "checkio/check_in.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "core/state.h"
#include "volume/bios_disc.h"
#include "volume/disc_directory.h"
#include "volume/vtd_volume.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

constexpr int TRANSFER_SECTORS = 16;
// The most slots a directory can have, so the static arrays indexed by entry have room for the
// largest one.
constexpr int SLOT_LIMIT = DISC_DIR_SECTOR_LIMIT * ENTRIES_PER_SECTOR;
constexpr char WRITE_FAILED[] = "Write to the destination VTD disc failed.\n";

// Match indices and changes made through entry() belong to the latest load only. That is why
// purge_disc_files copies the entries it asks about before it loads again.
DiscDirectory directory;
// The data area of a whole disc, for PACK.
std::uint8_t disc_data[DISC_CAPACITY_LARGE * SECTOR_SIZE];

// Drive 0 gives "A:" and drive 2 gives "C:". A temporary lives to the end of its full expression,
// so its text can be passed straight to a message call but not kept.
struct DriveText {
  char text[3];
  explicit DriveText(int drive) : text{static_cast<char>('A' + drive), ':', '\0'} {}
};

// The disc's directory read under the lock the caller took: true, or false
// after the message.
bool load_directory(int drive) {
  switch (directory.load(drive)) {
    case DiscLoad::loaded:
      return true;
    case DiscLoad::unreadable:
      show_message("Cannot read the disc.\n");
      return false;
    case DiscLoad::damaged:
      show_message_with("The directory of %s is damaged; nothing was changed.\n", DriveText(drive).text);
      return false;
    case DiscLoad::not_vtd:
      show_not_vtd(drive);
      return false;
  }
  return false;
}

std::string shown_name(const std::uint8_t* entry) { return shown_kvr_name(entry); }
void name_field(const char* text, std::uint8_t* field) { kvr_name_field(text, field); }

// The live entries matching the pattern: their count, indices in matches.
int find_matches(const char* pattern, int* matches) {
  // The indices come out ascending, and purge_disc_files relies on that when it compares the first
  // match's sector with the last one's. The caller's array needs room for SLOT_LIMIT indices.
  int count = 0;
  for (int i = 0; i < directory.entry_count(); ++i) {
    const std::uint8_t* e = directory.entry(i);
    if (entry_type(e) == TYPE_PURGED) continue;
    if (name_matches(pattern, e + ENTRY_FILE_NAME, trimmed_name_length(e + ENTRY_FILE_NAME))) matches[count++] = i;
  }
  return count;
}

// Writes what changed in the directory and makes it reach the image. 0, or
// -1 after the message.
int write_and_flush(int first_sector_entry, bool all) {
  // The first argument is an entry index, not a sector number, and is ignored when everything is
  // written.
  const int written = all ? directory.write_all() : directory.write_entry_sector(first_sector_entry);
  if (written != 0) {
    show_message(WRITE_FAILED);
    return -1;
  }
  return flush_changed_disc(directory.drive()) == 0 ? 0 : -1;
}

// Transfers of whole tracks between the disc and a buffer.
bool transfer(int drive, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count, bool write) {
  // Works in runs of at most TRANSFER_SECTORS: 40 sectors go as 16, 16 and 8, at offsets 0, 16 and
  // 32. A count of 0 succeeds without touching the disc.
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t left = count - done;
    const int n = left < TRANSFER_SECTORS ? static_cast<int>(left) : TRANSFER_SECTORS;
    std::uint8_t* at = buffer + static_cast<std::size_t>(done) * SECTOR_SIZE;
    const int moved = write ? vtd_wsector(drive, at, sector + done, n) : vtd_rsector(drive, at, sector + done, n);
    // The sector calls report bytes moved, so a short transfer fails here just as an error does.
    if (moved != n * SECTOR_SIZE) return false;
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

}  // namespace

int purge_disc_files(int drive, const char* pattern, bool confirm) {
  static int matches[SLOT_LIMIT];
  static std::uint8_t asked[SLOT_LIMIT][ENTRY_SIZE];
  // Stays -1 when no question was asked. The comparison with the earlier reading is then skipped.
  int asked_count = -1;
  if (confirm) {
    // The question waits for a line, which no lock outlasts: the disc is
    // read now and again once it is taken, and must not have changed.
    if (!load_directory(drive)) return -1;
    asked_count = find_matches(pattern, matches);
    if (asked_count > 1) {
      std::vector<std::string> names;
      for (int i = 0; i < asked_count; ++i) {
        std::memcpy(asked[i], directory.entry(matches[i]), ENTRY_SIZE);
        names.push_back(shown_name(asked[i]));
      }
      // Declining is an ordinary outcome and returns 0, with nothing claimed or written.
      if (!purge_confirmed(names)) return 0;
    } else {
      // With no match or just one there was no question, so the reading made after the claim
      // decides alone.
      asked_count = -1;
    }
  }
  if (!claim_disc(drive, false) || !load_directory(drive)) return -1;
  const int count = find_matches(pattern, matches);
  if (count == 0) {
    show_message_with("No file matches %s.\n", pattern);
    return -1;
  }
  if (asked_count >= 0) {
    // Whole entries are compared, so a changed start or sector count stops the purge as surely as
    // a changed name.
    bool same = count == asked_count;
    for (int i = 0; same && i < count; ++i) same = std::memcmp(asked[i], directory.entry(matches[i]), ENTRY_SIZE) == 0;
    if (!same) {
      show_message_with("%s was changed by another program; nothing was purged.\n", DriveText(drive).text);
      return -1;
    }
  }
  // If a sector held 8 entries, matches 3 and 6 would share sector 0 and need one sector write,
  // while 3 and 9 would lie in sectors 0 and 1 and need the whole directory written.
  const int first_sector = matches[0] / ENTRIES_PER_SECTOR;
  const bool one_sector = matches[count - 1] / ENTRIES_PER_SECTOR == first_sector;
  // Entries in several sectors change together: the disc is written whole.
  if (!one_sector && !claim_disc(drive, true)) return -1;
  // Only the type changes. The name stays in the entry, which lets the report below still show it,
  // and the file's sectors are not reused until a pack closes the gap.
  for (int i = 0; i < count; ++i) put_be16(directory.entry(matches[i]) + ENTRY_FILE_TYPE, TYPE_PURGED);
  if (write_and_flush(matches[0], !one_sector) != 0) return -1;
  if (!quiet_mode) {
    for (int i = 0; i < count; ++i) con_printf("Purged \"%s\".\n", shown_name(directory.entry(matches[i])).c_str());
    con_printf("Number of files purged is %d.\n", count);
  }
  return 0;
}

int rename_disc_file(int drive, const char* old_name, const char* new_name) {
  std::uint8_t new_field[ENTRY_FILE_NAME_LENGTH];
  // The new name is checked in its padded form before the disc is claimed, so an invalid one costs
  // no disc access.
  name_field(new_name, new_field);
  if (valid_kvr_name(reinterpret_cast<const char*>(new_field), ENTRY_FILE_NAME_LENGTH) != 0) {
    show_message("Invalid KVBASIC file name.\n");
    return -1;
  }
  std::uint8_t old_field[ENTRY_FILE_NAME_LENGTH];
  name_field(old_name, old_field);
  if (!claim_disc(drive, false) || !load_directory(drive)) return -1;
  // The field holds only the first ENTRY_FILE_NAME_LENGTH characters. Without the length test, a
  // longer old name would select the file whose name equals its beginning.
  const int index = std::strlen(old_name) > ENTRY_FILE_NAME_LENGTH ? -1 : directory.find_live(old_field);
  if (index < 0) {
    show_message_with("No file matches %s.\n", old_name);
    return -1;
  }
  // The search includes the file being renamed, so giving a file its present name is reported as a
  // duplicate too.
  if (directory.find_live(new_field) >= 0) {
    char shown[ENTRY_FILE_NAME_LENGTH + 1];
    std::memcpy(shown, new_field, ENTRY_FILE_NAME_LENGTH);
    shown[ENTRY_FILE_NAME_LENGTH] = '\0';
    show_message_with("Duplicate KV BASIC file name: \"%s\"!\n", shown);
    return -1;
  }
  // Taken now because the next statement overwrites the name in the same entry.
  const std::string before = shown_name(directory.entry(index));
  std::memcpy(directory.entry(index) + ENTRY_FILE_NAME, new_field, ENTRY_FILE_NAME_LENGTH);
  if (write_and_flush(index, false) != 0) return -1;
  if (!quiet_mode) {
    con_printf("Renamed \"%s\" to \"%s\".\n", before.c_str(), shown_name(directory.entry(index)).c_str());
  }
  return 0;
}

int label_disc(int drive, const char* label) {
  std::uint8_t sector[SECTOR_SIZE];
  if (label == nullptr) {
    // Showing the label reads just the label sector, without claiming the disc or loading the
    // directory.
    switch (read_volume_label(drive, sector)) {
      case LabelCheck::vtd:
        break;
      case LabelCheck::not_vtd:
        show_not_vtd(drive);
        return -1;
      case LabelCheck::unreadable:
        show_message("Cannot read the disc.\n");
        return -1;
    }
    // Trailing blanks are padding: "ABC" followed by three blanks is cut from length 6 to 3.
    std::size_t length = LABEL_VOLUME_NAME_LENGTH;
    while (length > 0 && sector[LABEL_VOLUME_NAME + length - 1] == ' ') --length;
    con_printf("%s\n", table_text(sector + LABEL_VOLUME_NAME, length).c_str());
    return 0;
  }
  const std::size_t length = std::strlen(label);
  if (!valid_volume_label(label)) {
    show_message("Invalid volume label.\n");
    return -1;
  }
  if (!claim_disc(drive, false) || !load_directory(drive)) return -1;
  std::uint8_t* name = directory.label() + LABEL_VOLUME_NAME;
  // Blanks first, or a shorter label would keep the old one's tail: "ABC" over "OLDVOL" would read
  // "ABCVOL". The validity check above keeps length within the field.
  std::memset(name, ' ', LABEL_VOLUME_NAME_LENGTH);
  std::memcpy(name, label, length);
  if (directory.write_label() != 0) {
    show_message(WRITE_FAILED);
    return -1;
  }
  if (flush_changed_disc(drive) != 0) return -1;
  if (!quiet_mode) con_printf("The volume label of %s is now \"%s\".\n", DriveText(drive).text, label);
  return 0;
}

int pack_disc(int drive) {
  if (!claim_disc(drive, false) || !load_directory(drive)) return -1;
  const std::uint32_t capacity = directory.capacity();
  const std::uint32_t data_start = directory.data_start();
  // Every live file lies within the data area, and together they fit it.
  // The live entries in their order, each file right behind the one before:
  // where each one goes.
  static std::uint32_t new_start[SLOT_LIMIT];
  // Sums are kept in 64 bits so that 32-bit values from the disc cannot wrap. A start of
  // 0xFFFFFFFF plus a count of 2 would be 1 in 32 bits and pass the range check.
  std::uint64_t live = 0;
  int dropped = 0;
  bool moves = false;
  std::uint64_t next = data_start;
  for (int i = 0; i < directory.entry_count(); ++i) {
    const std::uint8_t* e = directory.entry(i);
    if (entry_type(e) == TYPE_PURGED) {
      ++dropped;
      continue;
    }
    const std::uint64_t start = get_be32(e + ENTRY_START_SECTOR);
    const std::uint64_t count = get_be32(e + ENTRY_SECTOR_COUNT);
    if (count != 0 && (start < data_start || start + count > capacity)) {
      show_message_with("The directory of %s is damaged; nothing was changed.\n", DriveText(drive).text);
      return -1;
    }
    live += count;
    // Entries that overlap can each lie in range and still add up to more than the data area. This
    // bound also keeps next within capacity, so the cast below loses nothing.
    if (live > capacity - data_start) {
      show_message_with("The directory of %s is damaged; nothing was changed.\n", DriveText(drive).text);
      return -1;
    }
    // With data starting at 24, a live file of 10 sectors, a purged one of 5 and a live one of 8,
    // the live files go to 24 and 34, and next ends at 42.
    new_start[i] = static_cast<std::uint32_t>(next);
    // A file of no sectors has nothing to move, wherever its start points.
    if (count != 0 && start != next) moves = true;
    next += count;
  }
  const std::uint64_t old_free = directory.free_start();
  // In that example a free start of 47 would give 5 sectors won.
  const std::uint64_t won = old_free > next ? old_free - next : 0;
  // Nothing to pack: not a byte is written, the slots after the end marker
  // keep whatever they hold.
  if (dropped == 0 && !moves) {
    if (!quiet_mode) con_printf("%s packed: 0 purged entries dropped, 0 sectors won.\n", DriveText(drive).text);
    return 0;
  }
  // From here the disc is written anew as a whole.
  if (!claim_disc(drive, true)) return -1;
  // The end is held to the disc's capacity, so the read stays within the disc.
  const std::uint32_t used_end = old_free < capacity ? static_cast<std::uint32_t>(old_free) : capacity;
  // All the data is in memory before the first write, so a moved file may land on sectors another
  // file still occupied. Byte 0 of disc_data is sector data_start, which the copy below subtracts.
  if (!transfer(drive, disc_data, data_start, used_end - data_start, false)) {
    show_message("Cannot read the disc.\n");
    return -1;
  }
  int kept = 0;
  // Entries close up in place. kept never passes i, so no entry is overwritten before it is read,
  // and new_start is still indexed by the old position.
  for (int i = 0; i < directory.entry_count(); ++i) {
    std::uint8_t entry[ENTRY_SIZE];
    std::memcpy(entry, directory.entry(i), ENTRY_SIZE);
    if (entry_type(entry) == TYPE_PURGED) continue;
    const std::uint32_t start = get_be32(entry + ENTRY_START_SECTOR);
    const std::uint32_t count = get_be32(entry + ENTRY_SECTOR_COUNT);
    if (count != 0 && start != new_start[i] &&
        !transfer(drive, disc_data + static_cast<std::size_t>(start - data_start) * SECTOR_SIZE, new_start[i], count,
                  true)) {
      show_message(WRITE_FAILED);
      return -1;
    }
    put_be32(entry + ENTRY_START_SECTOR, new_start[i]);
    std::memcpy(directory.entry(kept++), entry, ENTRY_SIZE);
  }
  // The remaining slots become end markers. Otherwise entries that moved forward would appear a
  // second time at their old positions.
  for (int i = kept; i < directory.slot_count(); ++i) std::memcpy(directory.entry(i), END_ENTRY, ENTRY_SIZE);
  // The directory goes out only after every data write succeeded.
  if (write_and_flush(0, true) != 0) return -1;
  if (!quiet_mode) {
    con_printf("%s packed: %s dropped, %s won.\n", DriveText(drive).text,
               counted(static_cast<std::uint64_t>(dropped), "purged entry", "purged entries").c_str(),
               counted(won, "sector", "sectors").c_str());
  }
  return 0;
}

// Fills the whole field, blank padded and without a terminator. Longer text is cut silently, so a
// caller that cares must test the length itself.
void kvr_name_field(const char* text, std::uint8_t* field) {
  std::memset(field, ' ', ENTRY_FILE_NAME_LENGTH);
  const std::size_t length = std::strlen(text);
  std::memcpy(field, text, length < ENTRY_FILE_NAME_LENGTH ? length : ENTRY_FILE_NAME_LENGTH);
}

// Takes the whole entry, not its name field.
std::string shown_kvr_name(const std::uint8_t* entry) {
  return table_text(entry + ENTRY_FILE_NAME, trimmed_name_length(entry + ENTRY_FILE_NAME));
}

// The length is tested first, so the conversion to int sees only small values.
bool valid_volume_label(const char* label) {
  const std::size_t length = std::strlen(label);
  return length <= LABEL_VOLUME_NAME_LENGTH && valid_kvr_name(label, static_cast<int>(length)) == 0;
}

// Only an answer starting with Y or y is a yes. The call overwrites the shared scratch_text and
// line_buffer.
bool purge_confirmed(const std::vector<std::string>& names) {
  for (const std::string& name : names) con_printf("%s\n", name.c_str());
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "Purge these %zu files? (Y/N)\n", names.size());
  // On the command line there is no input area: the question goes out with
  // the names, and the answer is read below it.
  if (cmd_mode) con_write(scratch_text);
  read_line(cmd_mode ? nullptr : scratch_text, line_buffer);
  if (key_in_set("Yy", line_buffer[0])) return true;
  con_write("Nothing was purged.\n");
  return false;
}

}  // namespace kvr
