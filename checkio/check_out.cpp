// Check out: one KVR file exported from its subsystem as a DOS file, unchanged
// or (ASCII and TEXT) as DOS text, and then, unless the user keeps it, taken
// out of the subsystem. The exported file is complete and on the disc before
// the entry is purged, and the purge is on the disc before the KVR file is
// deleted or renamed, so that an interruption at any point leaves the file in
// at least one of the two places. An existing file is never overwritten.
// The export is written under a temporary name in its directory, named in
// the directory's intent record before it is made, made durable, and only
// then given its final name (a name no file holds): a run killed on the way
// leaves no part of it under a real name, and the next run that writes in
// that directory removes the temporary file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "catalog/catalog.h"
#include "catalog/listing_support.h"
#include "checkio/check_out.h"
#include "checkio/checkio.h"
#include "checkio/checkout_convert.h"
#include "checkio/path_name.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "core/state.h"
#include "kvrdir/copy_intent.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/purge_journal.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

constexpr int NAME_ATTEMPTS = 3;

constexpr char SOURCE_DIR_PROMPT[] =
    "Please type the name of the source directory. It must contain \r\na file called %s and the disc must be "
    "writable.\r\n";
constexpr char NAME_PROMPT[] = "Please type the name of an KVR file exactly as it appears in CAT.\n";
constexpr char CATALOG_OFFER[] = "Do you want to catalog of the source directory? (Y/N)\n";
constexpr char DEST_PROMPT[] =
    "Type the destination directory/file pathname.  Hit [Enter] if the file is to\r\nbe checked out to the same "
    "directory as \"%s\" (plus a suffix letter).\r\n";
constexpr char INVALID_PATHNAME[] = "Invalid pathname.\n";

// Working state of one check out.
struct CheckOut {
  char src_dir_path[DIR_PATH_SIZE];
  int src_dir_fd;
  std::uint16_t table_sector;
  char typed_name[KVR_NAME_LENGTH + 1];  // blank padded
  char kvr_name[KVR_NAME_LENGTH + 1];
  char derived[DOS_NAME_SIZE];
  std::uint16_t type;
  int source;
  std::int32_t size;
  char dest_path[CHECKOUT_PATH_SIZE];
  char first_taken[CHECKOUT_PATH_SIZE];  // the first destination found taken
  char* dest_name;  // the name part of dest_path
  int dest;
  char temp_path[CHECKOUT_PATH_SIZE];  // the export while it is written
  bool temp_made;
  bool same_directory;
  bool name_pending;
  bool convert;
  bool purge;
  bool failed;
};

CheckOut co;

void show_formatted(const char* format, const char* text) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, text);
  show_message(scratch_text);
}

void show_formatted(const char* format, const char* first, const char* second) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, first, second);
  show_message(scratch_text);
}

// The source directory's file, writable and open, with its label loaded. 0,
// or -1 after the message with everything as it was.
int open_source_directory() {
  const int length = std::snprintf(co.src_dir_path, DIR_PATH_SIZE, "%s%s", src_dir, DIR_FILE_NAME);
  const bool fits = length > 0 && length < DIR_PATH_SIZE && std::strlen(src_dir) < sizeof catalog_target;
  if (fits) {
    // The catalog offered after an unknown name lists this directory's files.
    std::strcpy(catalog_target, src_dir);
    if (!lock_directory(src_dir, LockMode::exclusive)) return -1;
    // An interrupted pack or repair is put right before the file is opened.
    recover_directory(src_dir);
    if (dos_set_attr(co.src_dir_path, ATTR_READ_WRITE) == 0) {
      const int fd = dos_open(co.src_dir_path, DOS_READ_WRITE);
      if (fd > 0 && load_volume_geometry(fd, nullptr) == 0) {
        co.src_dir_fd = fd;
        co.table_sector = vol_name_table;
        return 0;
      }
      if (fd > 0) best_effort(dos_close(fd));
      best_effort(dos_set_attr(co.src_dir_path, ATTR_READ_ONLY));
    }
  }
  show_formatted("Cannot access %s! Is this disc write-protected?\n", fits ? co.src_dir_path : src_dir);
  return -1;
}

// Copies the name of line_buffer, blank padded and cut to 10 characters.
void take_typed_name() {
  std::size_t n = strnlen(line_buffer, KVR_NAME_LENGTH);
  std::memcpy(co.typed_name, line_buffer, n);
  std::memset(co.typed_name + n, ' ', KVR_NAME_LENGTH - n);
  co.typed_name[KVR_NAME_LENGTH] = '\0';
}

// Step 3: the entry by name. true when it was found.
bool find_entry() {
  for (int attempt = 1;; ++attempt) {
    if (!cmd_mode && read_line(NAME_PROMPT, line_buffer) == 0) return false;
    take_typed_name();
    const int type = find_kvr_entry(co.src_dir_fd, co.typed_name);
    if (type >= 0) {
      co.type = static_cast<std::uint16_t>(type);
      return true;
    }
    show_formatted("Cannot find %s.\n", co.typed_name);
    if (cmd_mode) {
      co.failed = true;
      return false;
    }
    if (attempt == NAME_ATTEMPTS) return false;
    if (read_line(CATALOG_OFFER, line_buffer) == 0) return false;
    if (key_in_set("Yy", line_buffer[0])) {
      list_volume(co.src_dir_fd);
      if (!escape_hit) wait_key();
      escape_hit = 0;
      screen(0, attr_work, 2, 22);
    }
  }
}

// Step 4: the KVR file's DOS file, open, and its size.
bool open_source_file() {
  std::memcpy(co.kvr_name, checkout_entry.entry + ENTRY_FILE_NAME, KVR_NAME_LENGTH);
  co.kvr_name[KVR_NAME_LENGTH] = '\0';
  std::memset(co.derived, 0, sizeof co.derived);
  make_dos_name(reinterpret_cast<const std::uint8_t*>(co.typed_name), co.derived);
  char stored[DOS_NAME_SIZE];
  resolve_dos_name(checkout_entry.entry, co.src_dir_fd, checkout_entry.index, co.table_sector, stored);
  std::snprintf(source_path, SOURCE_PATH_SIZE, "%s%s", src_dir, stored);

  co.source = dos_open(source_path, DOS_READ);
  long size = co.source > 0 ? dos_seek(co.source, 0, DOS_SEEK_END) : -1;
  // A KVR file never reaches 2 GB: a larger one cannot be one.
  if (size < 0 || size > INT32_MAX) {
    show_formatted("Cannot access \"%s\".\n", source_path);
    co.failed = true;
    return false;
  }
  if (size == 0) {
    show_message("The file size is 0!\n");
    co.failed = true;
    return false;
  }
  co.size = static_cast<std::int32_t>(size);
  return true;
}

// A destination that cannot be checked is said so: it is never taken for a
// file name.
void refuse_destination(int split) {
  if (split == DEST_CANNOT_BE_CHECKED) {
    show_formatted("Cannot access %s.\n", line_buffer);
  } else {
    show_message(INVALID_PATHNAME);
  }
}

// Step 5: the destination text, split into dest_dir and (when a file is
// named) co.dest_path.
bool ask_destination() {
  for (;;) {
    if (cmd_mode) {
      if (std::strcmp(dest_dir, "\r") == 0) return true;
      std::snprintf(line_buffer, LINE_BUFFER_SIZE, "%s", dest_dir);
      const int split = split_dest_path(line_buffer, dest_dir, co.dest_path);
      if (split == 0) return true;
      refuse_destination(split);
      co.failed = true;
      return false;
    }
    char prompt[sizeof DEST_PROMPT + DOS_NAME_SIZE];
    std::snprintf(prompt, sizeof prompt, DEST_PROMPT, co.derived);
    if (read_line(prompt, line_buffer) == 0) {
      if (line_buffer[0] == '\0') return false;  // F8
      std::strcpy(dest_dir, "\r");
      return true;
    }
    const int split = split_dest_path(line_buffer, dest_dir, co.dest_path);
    if (split == 0) return true;
    refuse_destination(split);
  }
}

// Steps 6 and 7: the destination directory and the first destination name.
bool settle_destination() {
  if (dest_dir[0] == '\0' || std::strcmp(dest_dir, "\r") == 0) {
    co.same_directory = true;
  } else {
    const int same = same_directory(dest_dir, src_dir);
    if (same < 0) {
      show_message(INVALID_PATHNAME);
      co.failed = true;
      return false;
    }
    co.same_directory = same > 0;
  }
  if (co.same_directory) {
    // src_dir fits: open_source_directory refused any text longer than the catalog's target.
    const std::size_t n = strnlen(src_dir, DEST_DIR_SIZE - 1);
    std::memcpy(dest_dir, src_dir, n);
    dest_dir[n] = '\0';
  }

  co.name_pending = co.dest_path[0] == '\0';
  const char* name = co.name_pending ? co.derived : path_name_part(line_buffer);
  char typed[CHECKOUT_PATH_SIZE];
  std::snprintf(typed, sizeof typed, "%s", name);
  const int length = std::snprintf(co.dest_path, CHECKOUT_PATH_SIZE, "%s%s", dest_dir, typed);
  // Two places stay free for the letters a collision adds.
  if (length < 0 || length + 2 >= CHECKOUT_PATH_SIZE) {
    show_message(INVALID_PATHNAME);
    co.failed = true;
    return false;
  }
  co.dest_name = co.dest_path + std::strlen(dest_dir);
  return true;
}

// Step 8: what becomes of an ASCII or TEXT file. false when the user left.
bool choose_text_options() {
  co.convert = false;
  co.purge = true;
  if (text_conversion(co.type) == TextConversion::none) {
    // Keeping applies to the two text types only: the user hears that this
    // file leaves its subsystem all the same.
    if (cmd_mode && preset_purge == 0) {
      show_formatted("/S keeps ASCII and TEXT files only: %s leaves the KVR file subsystem.\n", co.kvr_name);
    }
    return true;
  }
  if (cmd_mode) {
    co.convert = preset_convert != 0;
    co.purge = preset_purge != 0;
  } else {
    int purge = 1;
    const int choice = ask_text_options(&purge);
    if (choice < 0) return false;
    co.convert = choice == 1;
    co.purge = purge != 0;
  }
  if (co.convert && co.name_pending) {
    make_txt_name(co.derived, co.dest_name);
    co.name_pending = false;
  }
  return true;
}

void fail_with_message(const char* format, const char* text) {
  show_formatted(format, text);
  co.failed = true;
}

// The next name after a collision; false when no name is left, so that no
// existing file is ever taken over. The first name met is the file in the way.
bool next_free_name() {
  if (co.first_taken[0] == '\0') std::snprintf(co.first_taken, sizeof co.first_taken, "%s", co.dest_path);
  co.name_pending = false;
  return next_collision_name(co.dest_name, co.type);
}

void fail_with_no_name_left() {
  fail_with_message("Cannot create %s: that file is there already, and so is every other name made from it.\n",
                    co.first_taken);
}

// The destination directory is changed under its exclusive lock, after what
// a killed run left there is put right.
bool lock_destination() {
  if (co.same_directory) return true;  // the source directory's lock holds
  if (!lock_directory(dest_dir, LockMode::exclusive)) {
    co.failed = true;
    return false;
  }
  recover_directory(dest_dir);
  return true;
}

// The first name after dest_path that no file or directory holds. false
// after the message when none is left or a name cannot be checked.
bool choose_free_name() {
  for (;;) {
    const int there = dos_exists(co.dest_path);
    if (there == -DOSERR_NOT_FOUND) return true;
    if (there != 0) {
      fail_with_message("Cannot create %s.\n", co.dest_path);
      return false;
    }
    if (!next_free_name()) {
      fail_with_no_name_left();
      return false;
    }
  }
}

// The most bytes the export can have: a TEXT stream's blank runs grow.
std::uint32_t export_bound() {
  constexpr std::uint64_t BLANKS_PER_RUN = 112;  // 223 blanks from 2 bytes, rounded up
  const std::uint64_t size = static_cast<std::uint32_t>(co.size);
  const std::uint64_t bound =
      co.convert && text_conversion(co.type) != TextConversion::ascii_records ? size * BLANKS_PER_RUN : size;
  return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bound);
}

// The temporary file of the export, named in the intent record first.
bool create_temp_export() {
  constexpr int TEMP_NAMES = 100;
  for (int n = 0; n < TEMP_NAMES; ++n) {
    std::snprintf(co.temp_path, sizeof co.temp_path, "%sKVRCO$%02d.TMP", dest_dir, n);
    const int there = dos_exists(co.temp_path);
    if (there == 0) continue;
    if (there != -DOSERR_NOT_FOUND) return false;
    IntendedFile temp{};
    std::snprintf(temp.name, sizeof temp.name, "%s", path_name_part(co.temp_path));
    temp.bytes = export_bound();
    if (write_copy_intent(dest_dir, &temp, 1) != 0) return false;
    const int handle = dos_create(co.temp_path, DOS_CREATE_EXCLUSIVE, ATTR_READ_WRITE);
    if (handle < 0) {
      remove_copy_intent(dest_dir);
      return false;
    }
    co.dest = handle;
    co.temp_made = true;
    return true;
  }
  return false;
}

// The temporary file and its record go again.
void drop_temp_export() {
  if (!co.temp_made) return;
  // The export is given up: its file goes below.
  if (co.dest > 0) best_effort(dos_close(co.dest));
  co.dest = 0;
  // A file that cannot be removed stays named in the record for the next run.
  if (dos_delete(co.temp_path) == 0 || dos_exists(co.temp_path) == -DOSERR_NOT_FOUND) remove_copy_intent(dest_dir);
  co.temp_made = false;
}

// Step 10: the first free destination name, and the export's temporary file.
bool create_destination() {
  if (!lock_destination() || !choose_free_name()) return false;
  const int space = check_disc_space(dest_dir, co.size);
  if (space == 0) {
    co.failed = true;  // the space check has shown its message
    return false;
  }
  if (space < 0 || !create_temp_export()) {
    fail_with_message("Cannot create %s.\n", co.dest_path);
    return false;
  }
  return true;
}

// The complete, durable export takes its final name, never replacing a file:
// one made meanwhile moves it on to the next free name.
bool publish_export() {
  for (;;) {
    const int rc = dos_publish(co.temp_path, co.dest_path);
    if (rc == 0) break;
    if (dos_exists(co.temp_path) != 0) {
      // It has its name, but the name may not be on the disc yet: the KVR
      // file stays where it is.
      co.temp_made = false;
      remove_copy_intent(dest_dir);
      fail_with_message("%s may not be on the disc: the KVR file stays in its subsystem.\n", co.dest_path);
      return false;
    }
    const bool taken = rc == -DOSERR_ACCESS_DENIED && dos_exists(co.dest_path) == 0;
    if (!taken || !choose_free_name()) {
      if (!taken) fail_with_message("Cannot create %s.\n", co.dest_path);
      drop_temp_export();
      return false;
    }
  }
  co.temp_made = false;
  remove_copy_intent(dest_dir);
  return true;
}

bool names_the_source_file() { return strcasecmp(co.dest_name, path_name_part(source_path)) == 0; }

// The KVR file is to become the exported file under a new name in its own
// directory: the first name that no file holds, since a rename never replaces.
bool choose_rename_target() {
  if (co.name_pending || !co.purge || names_the_source_file()) return true;
  while (dos_exists(co.dest_path) == 0) {
    if (!next_free_name()) {
      fail_with_no_name_left();
      return false;
    }
  }
  return true;
}

// Step 12: the data into the temporary file, which is on the disc and closed
// afterwards and then takes its final name. On failure the partial file is
// deleted.
bool transfer() {
  int result = 0;
  if (co.convert) {
    result = text_conversion(co.type) == TextConversion::ascii_records ? ascii_to_dos_text(co.source, co.dest, co.size)
                                                                      : text_to_dos_text(co.source, co.dest, co.size);
  } else if (!co.same_directory) {
    result = copy_whole_file(co.source, co.dest);
  }
  if (co.dest > 0) {
    if (result == 0 && dos_commit(co.dest) != 0) result = -1;
    if (dos_close(co.dest) != 0) result = -1;
    co.dest = 0;
    if (result != 0) drop_temp_export();
  }
  if (result == 0) return !co.temp_made || publish_export();
  show_message("Export failed. No new file created.\n");
  co.failed = true;
  return false;
}

// The KVR file's own DOS file stays in its directory as the exported file.
// false when it could not be renamed.
bool keep_as_exported_file(int attr_result) {
  const char* now = source_path;
  bool renamed = true;
  if (!co.name_pending && !names_the_source_file()) {
    if (dos_rename(source_path, co.dest_path) == 0) {
      now = co.dest_path;
    } else {
      show_formatted("File %s cannot be renamed to %s.\n", source_path, co.dest_path);
      renamed = false;
    }
  }
  if (attr_result != 0) {
    show_formatted("The file %s may not be writable.\n", now);
  } else if (!quiet_mode) {
    con_printf("The file %s is now writable and can be modified.\n", now);
  }
  return renamed;
}

// Step 13: the entry purged (and on the disc), then the KVR file deleted or
// renamed. false when a part of it failed.
bool remove_from_subsystem() {
  name_table_sector = co.table_sector;
  // Journaled first: a run cut short after the purge is finished by the next
  // one (the file deleted, or given its export name), or was not begun.
  const bool in_place = co.same_directory && !co.convert;
  std::vector<PurgedEntry> listed(1);
  PurgedEntry& e = listed[0];
  e.entry_offset = static_cast<std::int32_t>(static_cast<long>(checkout_entry.sector) * SECTOR_SIZE +
                                             (checkout_entry.index % ENTRIES_PER_SECTOR) * ENTRY_SIZE);
  std::memcpy(e.entry, checkout_entry.entry, ENTRY_SIZE);
  if (name_table_after_directory(name_table_sector)) {
    e.record_offset = static_cast<std::int32_t>(static_cast<long>(name_table_sector) * SECTOR_SIZE +
                                                static_cast<long>(checkout_entry.index) * NAME_RECORD_SIZE);
  }
  std::snprintf(e.file, sizeof e.file, "%s", path_name_part(source_path));
  e.delete_file = !in_place;
  if (in_place && !co.name_pending && !names_the_source_file()) std::snprintf(e.keep_as, sizeof e.keep_as, "%s", co.dest_name);
  if (write_purge_journal(src_dir, listed) != 0) {
    show_formatted("The source KVR file name cannot be deleted from %s.\n", co.src_dir_path);
    return false;
  }
  if (purge_entry(co.src_dir_fd, checkout_entry.sector, checkout_entry.index) != 0) {
    // Put back as it was: the journal goes with the next run.
    show_formatted("The source KVR file name cannot be deleted from %s.\n", co.src_dir_path);
    return false;
  }
  if (dos_commit(co.src_dir_fd) != 0) {
    // Purged, but perhaps not on the disc: the journal stays, and the next run
    // finishes the purge (or finds the entry live).
    show_formatted("%s is purged from %s, but the change could not be made durable.\n", source_path, co.src_dir_path);
    co.failed = true;
    return false;
  }
  const int attr_result = dos_set_attr(source_path, ATTR_READ_WRITE);
  if (in_place) {
    const bool renamed = keep_as_exported_file(attr_result);
    if (renamed) remove_purge_journal(src_dir);
    return renamed;
  }
  if (attr_result != 0 || dos_delete(source_path) != 0) {
    show_formatted("KVR file %s cannot be deleted from the source directory.\n", source_path);
    return false;
  }
  remove_purge_journal(src_dir);
  return true;
}

// The questions waited for keys without the lock: the directory is read
// again under a new lock, and the check out goes on only with the very entry
// the answers were given for.
bool reread_entry(unsigned epoch) {
  if (directory_lock_epoch() == epoch) return true;
  const CheckoutEntry asked = checkout_entry;
  best_effort(dos_close(co.src_dir_fd));
  co.src_dir_fd = 0;
  if (co.source > 0) best_effort(dos_close(co.source));
  co.source = 0;
  if (open_source_directory() != 0) {
    co.failed = true;
    return false;
  }
  if (find_kvr_entry(co.src_dir_fd, co.typed_name) < 0 || checkout_entry.index != asked.index ||
      std::memcmp(checkout_entry.entry, asked.entry, sizeof asked.entry) != 0) {
    fail_with_message("%s has changed since it was read. Nothing is changed.\n", co.src_dir_path);
    return false;
  }
  return open_source_file();
}

// Steps 3 to 15; the End follows in check_out.
void run_check_out(unsigned epoch) {
  if (!find_entry() || !open_source_file()) return;
  if (!ask_destination() || !settle_destination() || !choose_text_options()) return;
  if (!reread_entry(epoch)) return;

  // Step 9: the type letter; a SYSTM file keeps its DOS name.
  const FileType* row = find_file_type(co.type);
  if (co.name_pending && !co.convert && (row == nullptr || row->export_adds_letter)) {
    append_type_letter(co.dest_name, co.type);
    co.name_pending = false;
  }
  const bool in_place = co.same_directory && !co.convert;
  // A file that keeps its name in its own directory is exported as the file
  // it is, under the name it has there.
  if (in_place && co.name_pending) std::strcpy(co.dest_name, path_name_part(source_path));
  if (!(in_place ? choose_rename_target() : create_destination())) return;

  if (!cmd_mode) {
    clear_list_area(attr_work);
    cursor_to(0, 2, 0);
  }
  if (!quiet_mode) {
    con_printf("Exporting KVR file: \"%s\"\nDestination DOS file: %s\n", co.kvr_name, co.dest_path);
    show_file_statistics(co.source);
  }
  if (!transfer()) return;
  best_effort(dos_close(co.source));
  co.source = 0;

  const bool removed = !co.purge || remove_from_subsystem();
  if (removed && text_conversion(co.type) == TextConversion::ascii_records && co.convert && !quiet_mode) {
    con_printf("The KVR ASCII file %s has been copied to the DOS text file %s.\n", co.kvr_name, co.dest_path);
    con_printf(co.purge ? "%s has been purged from the KVR file subsystem.\n"
                        : "%s remains in the KVR file subsystem.\n",
               co.kvr_name);
  }
  if (!quiet_mode) con_write("\nCheck out completed.\n");
}

}  // namespace

int check_out() {
  OperationLocks locks;
  co = CheckOut{};
  if (!cmd_mode) {
    char prompt[sizeof SOURCE_DIR_PROMPT + sizeof DIR_FILE_NAME];
    std::snprintf(prompt, sizeof prompt, SOURCE_DIR_PROMPT, DIR_FILE_NAME);
    // The directory text must fit the catalog's target as well.
    const int given_up = read_directory(prompt, src_dir, 0, CATALOG_TARGET_SIZE);
    if (given_up != 0) return given_up;
  }
  if (open_source_directory() != 0) return -1;

  run_check_out(directory_lock_epoch());

  // End.
  if (co.source > 0) best_effort(dos_close(co.source));
  drop_temp_export();
  if (co.dest > 0) best_effort(dos_close(co.dest));
  best_effort(dos_close(co.src_dir_fd));
  best_effort(dos_set_attr(co.src_dir_path, ATTR_READ_ONLY));
  return co.failed ? -1 : 0;
}

}  // namespace kvr
