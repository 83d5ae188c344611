#include "checkio/check_in.h"

#include <cstdio>
#include <cstring>

#include "checkio/checkin_convert.h"
#include "checkio/checkin_entry.h"
#include "checkio/checkio.h"
#include "checkio/path_name.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/labels.h"
#include "console/screen.h"
#include "kvrdir/checkin_journal.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/entry_files.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

char kvr_name[KVR_NAME_LENGTH + 1];
char dest_path[DEST_PATH_SIZE];
int source_fd = 0;

namespace {

// Suffix letters A to X are tried; the counter stops at 26.
constexpr int SUFFIX_LIMIT = 26;

enum class Exit { cleanup, finish };

// State of the running check in.
struct CheckIn {
  std::uint32_t source_size = 0;
  bool same_dir = false;
  bool same_name = false;
  int type = 0;
  int record_size = 256;
  std::uint32_t load_address = 0;
  std::uint32_t exec_address = 0;
  bool name_given = false;
  bool dos_name_generated = false;  // by make_unique_name
  int duplicate = 0;
  int suffix = 1;
  std::uint32_t sector_count = 0;
  // Where the new data goes when it replaces a KVR file that stays until the
  // new one is complete: a temporary file in the destination directory, or
  // (same directory) the source itself.
  bool replacing = false;
  char temp_path[DEST_PATH_SIZE] = "";
  bool temp_made = false;
  // The journal of the replacement is in the destination directory.
  bool journaled = false;
  // Files closed for a commit not made yet (the journal and the new file).
  bool commit_pending = false;
  // The journal holds the user's file as it was before it changed in place.
  bool source_journaled = false;
  // Same directory: the source was renamed to the new name, or padded.
  bool renamed = false;
  bool padded = false;
};
CheckIn ci;

void print_progress(const char* format, const char* text) {
  if (quiet_mode) return;
  con_printf(format, text);
}

void close_source() {
  if (source_fd > 0) best_effort(dos_close(source_fd));
  source_fd = 0;
}

// Makes a file the operation made writable again and removes it.
void remove_made_file(const char* path) {
  best_effort(dos_set_attr(path, ATTR_READ_WRITE));
  best_effort(dos_delete(path));
}

char* dest_name_part() { return path_name_part(dest_path); }

bool is_directory_file(const char* name) {
  return std::strcmp(name, DIR_FILE_NAME) == 0 || std::strcmp(name, "KVRVTD.NEW") == 0 ||
         std::strcmp(name, "KVRVTD.OLD") == 0;
}

// dest_path := dest_dir followed by the DOS name of kvr_name.
void build_dest_path() {
  char dos_name[13];
  make_dos_name(reinterpret_cast<const std::uint8_t*>(kvr_name), dos_name);
  std::snprintf(dest_path, sizeof dest_path, "%s%s", dest_dir, dos_name);
  char source_name_copy[SOURCE_PATH_SIZE];
  std::strcpy(source_name_copy, path_name_part(source_path));
  ci.same_name = std::strcmp(source_name_copy, dest_name_part()) == 0;
}

void recompute_same_name() { ci.same_name = std::strcmp(path_name_part(source_path), dest_name_part()) == 0; }

// The journal of the check in: it names the file the new data goes to and
// holds the entry being replaced as it is now. The user's own file, changed
// in place, is journaled durable before it changes, with what it was; a new
// file's journal is made durable together with that file, before its entry
// is written.
bool journal_replacement(const char* new_file, bool is_source) {
  CheckinJournal journal{};
  std::snprintf(journal.new_file, sizeof journal.new_file, "%s", new_file);
  std::snprintf(journal.dest, sizeof journal.dest, "%s", dest_name_part());
  journal.new_file_is_source = is_source;
  if (is_source) {
    journal.source_size = ci.source_size;
    journal.source_moves = !ci.same_name && !ci.replacing;
    journal.head_changed = checkin_conversion(ci.type) == CheckinConversion::systm;
    if (journal.head_changed && (dos_seek(source_fd, 0, DOS_SEEK_SET) != 0 ||
                                 dos_read(source_fd, journal.source_head, sizeof journal.source_head) !=
                                     static_cast<int>(sizeof journal.source_head))) {
      return false;
    }
  }
  // A new entry goes to the append point: the slot there changes from
  // whatever it holds to the entry.
  const long offset = ci.duplicate != 0
                          ? static_cast<long>(vol_dir_start) * SECTOR_SIZE + static_cast<long>(ci.duplicate - 1) * ENTRY_SIZE
                          : static_cast<long>(dir_sector) * SECTOR_SIZE + (entry_index % ENTRIES_PER_SECTOR) * ENTRY_SIZE;
  journal.entry_offset = static_cast<std::int32_t>(offset);
  // A journal kept for the commit of the new file is let go of by the end of
  // the run even when it fails.
  if (!is_source) ci.commit_pending = true;
  if (dos_seek(dest_dir_fd, offset, DOS_SEEK_SET) != offset ||
      dos_read(dest_dir_fd, journal.old_entry, sizeof journal.old_entry) != static_cast<int>(sizeof journal.old_entry) ||
      write_checkin_journal(dest_dir, journal, is_source) != 0) {
    return false;
  }
  ci.journaled = true;
  ci.source_journaled = is_source;
  return true;
}

// A name in the destination directory for a replacement being written, and
// its journal.
bool choose_temp_path() {
  // The names are the program's own: a folder of many files is not read for them.
  UpperCaseLookups made_here;
  for (int n = 0; n < CHECKIN_TEMP_NAMES; ++n) {
    char name[DOS_NAME_SIZE];
    checkin_temp_name(n, name);
    std::snprintf(ci.temp_path, sizeof ci.temp_path, "%s%s", dest_dir, name);
    if (dos_exists(ci.temp_path) != 0) return journal_replacement(path_name_part(ci.temp_path), false);
  }
  return false;
}

// A step after the entry was begun failed: the journal puts the entry and
// the file in agreement, as the next run would after a kill.
CheckinRecovery settle_replacement() {
  if (!ci.journaled) return CheckinRecovery::no_journal;
  ci.temp_made = false;
  ci.journaled = false;
  return recover_checkin(dest_dir);
}

// The new file and its journal, written and closed for a commit, made durable
// together with their names before the entry that names the file is written.
bool commit_new_file() {
  int durable = 0;
  ci.commit_pending = false;
  return dos_commit_closed(&durable, true) == 0;
}

// The file the transfer writes: dest_path, or the temporary file of a
// replacement.
const char* target_path() { return ci.replacing ? ci.temp_path : dest_path; }

// Whether the destination has room for what the transfer writes: the new
// file, and beside a replacement its journal. 1, 0 after the message, or -1
// when the free space is not known.
int check_transfer_space(std::uint64_t bytes) {
  const std::int64_t sizes[] = {static_cast<std::int64_t>(bytes), CHECKIN_JOURNAL_BYTES};
  return check_files_space(dest_dir, sizes, ci.replacing ? 2 : 1);
}

// Checks the space and creates the target exclusively (never over a file this
// check in did not make). Handle, or -1 when check in is to clean up.
int create_target(std::uint32_t bytes) {
  int space = check_transfer_space(bytes);
  if (space == 0) return -1;
  if (ci.replacing && !choose_temp_path()) space = -1;
  const UpperCaseLookups temp_name(ci.replacing);
  int fd = space == 1 ? dos_create(target_path(), DOS_CREATE_EXCLUSIVE, ATTR_READ_ONLY) : -1;
  if (fd < 0) {
    show_message_with("Cannot create %s.\n", dest_path);
    return -1;
  }
  ci.temp_made = ci.replacing;
  return fd;
}

// While the DOS name is taken: a unique DOS name for a given KVR name, else
// the next generated KVR name (letters A to X).
int settle_dos_name(const char* generation_base) {
  for (;;) {
    bool conflict;
    if (!ci.same_dir || !ci.same_name) {
      conflict = dos_exists(dest_path) == 0;
    } else {
      // the converted file cannot replace its own source
      conflict = checkin_conversion(ci.type) == CheckinConversion::dos_text;
    }
    if (!conflict) return 0;
    if (!cmd_mode) {
      screen(0, attr_work, 1, 24);
      clear_list_area(attr_work);
      set_cursor(0, 2, 0);
    }
    if (ci.name_given) {
      std::uint8_t record[NAME_RECORD_SIZE];
      make_unique_name(record, dest_name_part(), entry_index);
      std::strcpy(dest_name_part(), reinterpret_cast<const char*>(record));
      ci.dos_name_generated = true;
      recompute_same_name();
      return 0;
    }
    print_progress("File %s already exists in the destination directory. \n", dest_path);
    if (!quiet_mode) con_write("-- Generating a unique name -- \n");
    default_kvr_name(generation_base, ci.suffix, 0);
    build_dest_path();
    if (++ci.suffix == SUFFIX_LIMIT) {
      show_message("Cannot generate unique destination file name.\n");
      return -1;
    }
  }
}

// What the transfer made is taken back when its entry cannot be written: a
// new file is removed, a source renamed in place gets its name back.
// A source padded in place loses its padding again.
void undo_transfer() {
  if (ci.source_journaled && ci.journaled) {
    // Its journal gives the user's file back as it was.
    settle_replacement();
    return;
  }
  if (ci.replacing) return;  // the temporary file goes in finish_files
  if (!ci.same_dir) {
    remove_made_file(dest_path);
    return;
  }
  const char* now = ci.renamed ? dest_path : source_path;
  if (ci.padded) {
    const long size = static_cast<long>(ci.source_size);
    int fd = dos_open(now, DOS_READ_WRITE);
    bool cut = fd > 0 && dos_seek(fd, size, DOS_SEEK_SET) == size && dos_truncate(fd) == 0 && dos_commit(fd) == 0;
    if (fd > 0 && dos_close(fd) != 0) cut = false;
    if (!cut) show_message_with("The file %s keeps its padding.\n", now);
  }
  if (ci.renamed && dos_rename(dest_path, source_path) != 0) {
    show_message_with("The file is left as %s.\n", dest_path);
  }
}

// The data of the new KVR file. 0, or the way out.
int transfer(Exit* way_out) {
  *way_out = Exit::cleanup;
  const bool in_place_rename = ci.same_dir && !ci.same_name && !ci.replacing;
  // The new name is durable before the entry that gives it is written.
  auto rename_source = [&]() {
    if (dos_publish(source_path, dest_path) != 0) {
      show_message("Rename failed.\n");
      if (dos_exists(source_path) != 0 && dos_exists(dest_path) == 0) {
        ci.renamed = true;
        undo_transfer();
        *way_out = Exit::finish;
      }
      return false;
    }
    ci.renamed = true;
    return true;
  };

  const CheckinConversion conversion = checkin_conversion(ci.type);
  if (conversion == CheckinConversion::dos_text || (conversion == CheckinConversion::systm && !ci.same_dir)) {
    const bool text = conversion == CheckinConversion::dos_text;
    if (text) ci.type = find_file_type(static_cast<std::uint16_t>(ci.type))->entry_code;
    int dest = create_target(ci.source_size);
    if (dest < 0) return -1;
    std::int32_t sectors = text ? text_to_ascii(source_fd, dest)
                                : copy_systm_file(source_fd, dest, ci.load_address, ci.source_size, 0);
    if (sectors < 0) {
      best_effort(dos_close(dest));
    } else if (dos_close_for_commit(dest) != 0 || !commit_new_file()) {
      sectors = -1;
    }
    if (sectors < 0) {
      remove_made_file(target_path());
      ci.temp_made = false;
      show_message("Copy failed.\n");
      *way_out = Exit::finish;
      return -1;
    }
    ci.sector_count = static_cast<std::uint32_t>(sectors);
    return 0;
  }

  if (conversion == CheckinConversion::systm) {  // same directory: the source itself gets the address
    if (in_place_rename && !rename_source()) return -1;
    std::int32_t sectors = copy_systm_file(source_fd, 0, ci.load_address, ci.source_size, 1);
    if (sectors < 0) {
      show_message("Copy failed.\n");
      undo_transfer();
      *way_out = Exit::finish;
      return -1;
    }
    ci.sector_count = static_cast<std::uint32_t>(sectors);
    return 0;
  }

  if (has_record_header(ci.type) && check_bdat_size(source_fd, ci.source_size, ci.record_size) != 0) return -1;
  ci.sector_count = sectors_for(ci.source_size);
  const std::uint64_t padded = static_cast<std::uint64_t>(ci.sector_count) * SECTOR_SIZE;
  if (!ci.same_dir) {
    int space = check_transfer_space(padded);
    if (space == 0) return -1;
    if (ci.replacing && !choose_temp_path()) space = -1;
    if (space < 0 || copy_and_pad(source_path, target_path(), static_cast<std::uint32_t>(padded)) != 0 ||
        !commit_new_file()) {
      if (ci.replacing && dos_exists(target_path()) == 0) remove_made_file(target_path());
      show_message("Copy failed.\n");
      return -1;
    }
    ci.temp_made = ci.replacing;
    return 0;
  }
  if (in_place_rename && !rename_source()) return -1;
  // The padding goes on the file under the name it has now, writable while
  // it changes.
  const char* padded_path = in_place_rename ? dest_path : source_path;
  best_effort(dos_set_attr(padded_path, ATTR_READ_WRITE));
  ci.padded = true;
  if (pad_file(padded_path, static_cast<long>(padded - ci.source_size)) != 0) {
    show_message("Copy failed.\n");
    undo_transfer();
    *way_out = Exit::finish;
    return -1;
  }
  return 0;
}

// A replacement complete and its entry written: the new file takes the old
// one's place. false after the message when the swap failed (a replaced
// entry is put back), when the new file is in place but could not be made
// durable (it stays, and so does its entry), or when a new entry's file
// could not take its name even at the journal's try (the journal stays for
// the next run).
bool swap_in_replacement() {
  const char* from = ci.temp_made ? ci.temp_path : source_path;
  int rc = dos_exists(dest_path) == 0 ? dos_replace(from, dest_path) : dos_rename(from, dest_path);
  if (rc >= 0) ci.temp_made = false;
  if (rc == 0) return true;
  if (rc == DOS_REPLACED_NOT_DURABLE) {
    show_message_with(NOT_DURABLE_TEXT, dest_path);
    settle_replacement();
    return false;
  }
  undo_checkin_entry();
  switch (settle_replacement()) {
    case CheckinRecovery::finished:
      return true;  // the journal put the file in place after all
    case CheckinRecovery::kept:
      std::snprintf(scratch_text, SCRATCH_TEXT_SIZE,
                    "%s is checked in, but its file could not take that name yet; the next run that changes %s "
                    "completes it.\n",
                    dest_path, dest_dir_path);
      show_message(scratch_text);
      return false;
    case CheckinRecovery::no_journal:
    case CheckinRecovery::taken_back:
      break;
  }
  show_message_with("Cannot create %s.\n", dest_path);
  return false;
}

void finish_files() {
  if (ci.commit_pending) best_effort(dos_commit_closed(nullptr));
  ci.commit_pending = false;
  if (ci.temp_made) remove_made_file(ci.temp_path);
  ci.temp_made = false;
  if (ci.journaled) remove_checkin_journal(dest_dir);
  ci.journaled = false;
  if (dest_dir_fd > 0) best_effort(dos_close(dest_dir_fd));
  dest_dir_fd = 0;
  close_source();
}

int cleanup() {
  finish_files();
  if (dest_created) {
    best_effort(dos_delete(dest_dir_path));
  } else {
    best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));
  }
  return -1;
}

int finish(int result) {
  finish_files();
  best_effort(dos_set_attr(dest_path, ATTR_READ_ONLY));
  best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));
  return result;
}

// The destination directory under its exclusive lock, with the append point
// found. 0, or -1 (the message has been shown; cleanup still to run when the
// directory file is open).
int read_destination(unsigned* epoch) {
  if (open_dest_directory() != 0) return -1;
  *epoch = directory_lock_epoch();
  return find_append_point();
}

// A question waited for a key without the lock: what was read before it is
// read again under a new lock. A directory file this run made is another
// run's too by now and is never deleted.
int reread_destination(unsigned* epoch) {
  if (directory_lock_epoch() == *epoch) return 0;
  if (dest_dir_fd > 0) best_effort(dos_close(dest_dir_fd));
  dest_dir_fd = 0;
  best_effort(dos_set_attr(dest_dir_path, ATTR_READ_ONLY));
  return read_destination(epoch);
}

// The destination directory can be checked and is there.
bool destination_reachable() {
  char probe[DEST_DIR_SIZE + 3];
  const std::size_t length = std::strlen(dest_dir);
  const bool separator = length > 0 && dest_dir[length - 1] == '\\';
  const int n = std::snprintf(probe, sizeof probe, "%s%s", dest_dir, separator ? "." : "\\.");
  return n > 0 && static_cast<std::size_t>(n) < sizeof probe && dos_exists(probe) == 0;
}

// A live KVR file checked in again in its own directory under another name
// would take its DOS file away from its entry.
bool belongs_to_another_entry() {
  if (!ci.same_dir) return false;
  const int owner = entry_of_file(dest_dir_fd, path_name_part(source_path));
  if (owner < 0) {
    show_message("A read error has occurred.\n");
    return true;
  }
  if (owner == 0 || owner == ci.duplicate) return false;
  show_message_with(
      "%s is the file of another KVR file of its directory. Check it in to another directory, or check "
      "that KVR file out first.\n",
      source_path);
  return true;
}

int run_check_in();

}  // namespace

int check_in() { return run_check_in(); }

namespace {

int run_check_in() {
  OperationLocks locks;
  std::memset(kvr_name, ' ', KVR_NAME_LENGTH);
  kvr_name[KVR_NAME_LENGTH] = '\0';
  dest_path[0] = '\0';
  ci = CheckIn{};
  source_fd = 0;
  dest_dir_fd = 0;

  if (ask_source_file() != 0) return -1;
  long size = dos_seek(source_fd, 0, DOS_SEEK_END);
  if (size <= 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
    close_source();
    show_message(size == 0 ? "The source file is empty.\n" : "Cannot read the source file.\n");
    return -1;
  }
  ci.source_size = static_cast<std::uint32_t>(size);

  if (!cmd_mode) {
    int rc = read_directory(
        "Please type the name of the directory where you want to place the output file.\r\n"
        "Hit [Enter] if the same directory as the source file.\n",
        dest_dir, 1, DEST_DIR_SIZE);
    if (rc != 0) {
      close_source();
      return rc;
    }
  }
  // A destination that cannot be checked is refused: it is never taken for
  // the source's own directory.
  const int same = std::strcmp(dest_dir, "\r") == 0 ? 1
                   : destination_reachable()        ? same_directory(dest_dir, src_dir)
                                                    : -1;
  if (same < 0) {
    close_source();
    show_message_with("Cannot access %s.\n", same == -2 ? src_dir : dest_dir);
    return -1;
  }
  const bool own_directory = same > 0;
  if (own_directory) {
    if (std::strlen(src_dir) >= DEST_DIR_SIZE) {
      close_source();
      show_message_with("Cannot access %s.\n", src_dir);
      return -1;
    }
    std::strcpy(dest_dir, src_dir);
    ci.same_dir = true;
    // The directory file, and the files Pack makes beside it, never become
    // KVR files of their own directory.
    if (is_directory_file(path_name_part(source_path))) {
      close_source();
      show_message_with("Cannot access %s.\n", source_path);
      return -1;
    }
  }

  unsigned epoch = 0;
  if (open_dest_directory() != 0) {
    close_source();
    return -1;
  }
  epoch = directory_lock_epoch();
  if (find_append_point() != 0) return cleanup();

  if (cmd_mode) {
    ci.type = preset_type;
    ci.record_size = preset_record_size;
    ci.load_address = preset_load_address;
    ci.exec_address = preset_exec_address;
  } else {
    ci.type = ask_file_type(&ci.record_size, &ci.load_address, &ci.exec_address);
    if (ci.type == 0) return cleanup();
  }

  char source_name[SOURCE_PATH_SIZE];
  std::strcpy(source_name, path_name_part(source_path));
  default_kvr_name(source_name, 0, ci.type);
  int named = ask_kvr_name();
  if (named < 0) return cleanup();
  ci.name_given = named == 1;

  build_dest_path();
  // The names of a type with a name prefix are generated from the first
  // destination name, which holds the prefix.
  const FileType* row = find_file_type(static_cast<std::uint16_t>(ci.type));
  char generation_base[SOURCE_PATH_SIZE];
  std::strcpy(generation_base, row != nullptr && row->name_prefix != nullptr ? dest_name_part() : source_name);

  bool replace_confirmed = false;
  for (;;) {
    if (reread_destination(&epoch) != 0) return cleanup();
    ci.duplicate = find_kvr_name(kvr_name, dest_dir_fd);
    if (ci.duplicate < 0) {
      show_message("A read error has occurred.\n");
      return cleanup();
    }
    if (ci.duplicate == 0 || replace_confirmed) break;
    if (ask_replace(kvr_name) != 1) return cleanup();
    replace_confirmed = true;  // the answer holds for that name, wherever its entry is now
  }
  if (belongs_to_another_entry()) return cleanup();
  if (ci.duplicate != 0) {
    // The file replaced is the one the entry names: a record that cannot be
    // read never leaves the derived name to be written.
    if (lookup_dos_name(dest_name_part(), dest_dir_fd, ci.duplicate - 1, vol_name_table) != 0) {
      show_message("A read error has occurred.\n");
      return cleanup();
    }
    recompute_same_name();
    // A converted file never replaces its own source.
    if (ci.same_dir && ci.same_name && checkin_conversion(ci.type) == CheckinConversion::dos_text) {
      show_message_with("Cannot create %s.\n", dest_path);
      return cleanup();
    }
  } else if (settle_dos_name(generation_base) != 0) {
    return cleanup();
  }

  if (!cmd_mode) {
    clear_list_area(attr_work);
    cursor_to(0, 2, 0);
  }
  if (!quiet_mode) {
    con_printf("The name of the destination file in %s is \"%s\".\n", dest_dir_path, kvr_name);
    con_printf("Creating/renaming a destination DOS KVR file as \"%s\".\n", dest_path);
  }

  // A KVR file being replaced stays, with its entry, until the new file is
  // complete; then the new one takes its place.
  // A file made in a directory other than its source's is written
  // beside under the journal as well, so that a killed run leaves no part of
  // a new file under the name an entry gives it.
  // A conversion in its own directory makes a new file too: beside.
  const bool source_is_data = ci.same_dir && checkin_conversion(ci.type) != CheckinConversion::dos_text;
  ci.replacing = !source_is_data || (ci.duplicate != 0 && !ci.same_name);
  // The user's file changed in place is journaled, durable, before it changes:
  // a run cut short gives it back as it was, or finishes its check in.
  if (source_is_data && !journal_replacement(path_name_part(source_path), true)) {
    show_message_with("Cannot update %s.\n", dest_dir_path);
    return cleanup();
  }

  Exit way_out;
  if (transfer(&way_out) != 0) return way_out == Exit::cleanup ? cleanup() : finish(-1);

  ci.exec_address = checkin_value(ci.type, ci.exec_address, ci.source_size);
  const int entry_written = write_checkin_entry(kvr_name, dest_name_part(), ci.type, ci.sector_count, ci.record_size,
                                                ci.exec_address, ci.duplicate, ci.dos_name_generated);
  if (entry_written != 0) {
    show_message_with("Cannot update %s.\n", dest_dir_path);
    if (entry_written != ENTRY_MAY_BE_WRITTEN) undo_transfer();
    settle_replacement();
    return finish(-1);
  }
  if (ci.replacing && !swap_in_replacement()) return finish(-1);
  if (!quiet_mode) {
    con_write("File successfully checked in.\n");
    if (cmd_mode) con_write("\n");
  }
  return finish(0);
}

}  // namespace

}  // namespace kvr
