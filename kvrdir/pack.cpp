// Pack: rewrites a directory file without its purged entries. The packed copy
// is built as "KVRVTD.NEW" while every file keeps its name; the renames it
// relies on are planned into a journal. Only when the copy has been read back
// whole, and a checked copy of the directory file made for the backup, is the
// journal completed, the three made durable in one flush, and are the renames
// made; then the backup and the packed
// copy take their places, each in one step. A pack that fails puts back every
// file it renamed; one that is cut short is finished or undone by the next
// operation on the directory (recover_directory).
#include "kvrdir/pack.h"

#include <cstdio>

#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/pack_journal.h"
#include "kvrdir/pack_steps.h"
#include "platform/dos.h"
#include "core/state.h"

namespace kvr {

namespace {

// Free space asked for before the packed copy is created.
constexpr std::int32_t PACK_SPACE_BYTES = 4992;

PackPaths paths;
char prompt[128];

void show_rename_failed(const char* unpacked, const char* packed) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "RENAME failed.\r\nUnpacked: %s\r\nPacked copy: %s\n", unpacked, packed);
  show_message(scratch_text);
}

// 0 when the directory file exists; in command-line mode the user gets one
// chance to make the disc accessible.
int wait_for_directory_file() {
  bool retried = false;
  for (;;) {
    if (dos_exists(paths.dir) == 0) return 0;
    show_message_with("Cannot access %s.\n", paths.dir);
    if (!cmd_mode || retried) return -1;
    con_write("Please make sure the disc is accessible. Hit any key to continue.\n");
    while (get_key() == 0) {
    }
    retried = true;
    if (!lock_directory(src_dir, LockMode::exclusive)) return -1;
    recover_directory(src_dir);
  }
}

// Nothing was renamed yet: the files the pack made go.
int fail_before_renames(PackFiles& files, const char* message) {
  if (files.old_fd > 0) best_effort(dos_close(files.old_fd));
  if (files.new_fd > 0) best_effort(dos_close(files.new_fd));
  journal_abandon();
  discard_file(paths.packed);
  discard_file(paths.copy);
  discard_file(paths.journal);
  if (message != nullptr) show_message(message);
  return -1;
}

constexpr char TRANSFER_FAILED[] = "Read/Write error: no new file is created.\n";

// Opens the directory file and refuses a label whose directory does not fit.
int open_old_file() {
  int fd = dos_open(paths.dir, DOS_READ);
  if (fd < 0) {
    show_message_with("Cannot open %s.\n", paths.dir);
    return -1;
  }
  int geometry = load_volume_geometry(fd, nullptr);
  if (geometry != 0) {
    best_effort(dos_close(fd));
    show_message_with(geometry == GEOMETRY_DAMAGED ? DAMAGED_LABEL_TEXT : "Cannot open %s.\n", paths.dir);
    return -1;
  }
  return fd;
}

// Builds the packed copy and the journal of its renames, and checks both
// copies: 0, or -1 after its message with everything as it was.
int build_packed_copy(Journal& journal) {
  PackFiles files{0, 0};
  files.old_fd = open_old_file();
  if (files.old_fd < 0) return -1;
  int ok = check_disc_space(src_dir, PACK_SPACE_BYTES);
  if (ok != 1) {
    best_effort(dos_close(files.old_fd));
    if (ok != 0) show_message_with("Cannot create %s.\n", paths.packed);
    return -1;
  }
  // Nothing the pack writes before its first rename needs a flush of its
  // own: the journal, the packed copy and the checked copy of the directory
  // file are made durable together in one flush before that rename. A crash
  // before then leaves a journal without its trailer (its files go) or a
  // whole one whose renames were not begun, undone by the recovery when the
  // packed copy is not whole.
  if (journal_begin(paths.journal, false) != 0) {
    best_effort(dos_close(files.old_fd));
    discard_file(paths.journal);
    show_message_with("Cannot create %s.\n", paths.journal);
    return -1;
  }
  files.new_fd = dos_create(paths.packed, DOS_CREATE_TRUNCATE, ATTR_READ_WRITE);
  if (files.new_fd < 0) {
    files.new_fd = 0;
    std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "Cannot create %s.\n", paths.packed);
    // The packed copy of an earlier pack is not the pack's to delete.
    best_effort(dos_close(files.old_fd));
    journal_abandon();
    discard_file(paths.journal);
    show_message(scratch_text);
    return -1;
  }

  if (copy_packed_label(files) != 0) return fail_before_renames(files, TRANSFER_FAILED);
  if (!cmd_mode) screen(0, attr_work, 2, 23);
  cursor_to(0, 2, 0);
  if (!quiet_mode) con_write("-- Packing KVR directory -- \n");
  hide_cursor(0);
  if (write_packed_directory(files) != 0) return fail_before_renames(files, TRANSFER_FAILED);

  best_effort(dos_close(files.old_fd));
  files.old_fd = 0;
  bool closed = dos_close_for_commit(files.new_fd) == 0;
  if (!closed) best_effort(dos_close(files.new_fd));
  files.new_fd = 0;
  FileSum packed;
  FileSum before;
  bool written = closed && check_packed_copy(paths.packed, packed) && copy_file_checked(paths.dir, paths.copy, before, false) &&
            journal_finish(before, packed, false) == 0;
  // The kept files are made durable (or let go of after a failure) in one flush.
  if (dos_commit_closed(nullptr, true) != 0) written = false;
  if (!written || journal_read(paths.journal, journal) != 0) return fail_before_renames(files, TRANSFER_FAILED);
  return 0;
}

}  // namespace

int pack_directory() {
  OperationLocks locks;
  clear_pack_renames();
  if (!cmd_mode) {
    std::snprintf(prompt, sizeof prompt, "Name of the directory that contains %s you want to pack.\n", DIR_FILE_NAME);
    int answer = read_directory(prompt, src_dir, 0, SRC_DIR_SIZE);
    if (answer != 0) return answer;
  }
  if (!make_pack_paths(src_dir, paths)) {
    show_message_with("Cannot access %s.\n", src_dir);
    return -1;
  }
  if (!lock_directory(src_dir, LockMode::exclusive)) return -1;
  recover_directory(src_dir);
  if (wait_for_directory_file() != 0) return -1;

  Journal journal;
  if (build_packed_copy(journal) != 0) return -1;
  if (journal_rename_forward(paths.journal, journal, src_dir, false) != 0) {
    undo_pack(paths, journal, false);
    show_message(TRANSFER_FAILED);
    return -1;
  }
  const int finished = finish_pack(paths, journal);
  if (finished == PACK_NOT_DURABLE) {
    clear_pack_renames();
    show_message_with(NOT_DURABLE_TEXT, paths.dir);
    return -1;
  }
  if (finished != PACK_FINISHED) {
    undo_pack(paths, journal, true);
    show_rename_failed(paths.dir, paths.packed);
    return -1;
  }
  clear_pack_renames();

  cursor_to(0, 3, 0);
  if (!quiet_mode) {
    con_write("Packing succeeded.\n");
    con_printf("Packed file: %s\nBack up file: %s\n", paths.dir, paths.backup);
  }
  return 0;
}

}  // namespace kvr
