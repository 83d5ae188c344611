// VTD2DOS (V2D), DOS2VTD (D2V) and DOS2DOS (D2D): the volume copies without
// their dialogues.
#include <cstring>
#include <string>

#include "console/input.h"
#include "copy/copy.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"

namespace kvr {

namespace {

// Compared with the high byte of the status from read_drive_info: 0x0200 >> 8 is 2.
constexpr int CRITICAL_NOT_READY = 2;

// A drive argument: a letter A-Z first and a colon last (after conversion to
// upper case).
char drive_argument(int n) {
  char* given = argument(n);
  if (given == nullptr) fail_missing("drive:");
  // Changes the argument in place, so the message below quotes it in upper case.
  upcase(given);
  if (given[0] < 'A' || given[0] > 'Z' || last_char(given) != ':') {
    fail_invalid("\"" + std::string(given) + "\" is not a drive: a letter and a colon, such as A:");
  }
  return given[0];
}

// A DOS disc in the drive is refused with the message; an empty drive too.
void refuse_dos_disc(const char* dos_disc_message) {
  // Works on drive_number, which the caller must have set. Status 0 means DOS can read the disc,
  // so it is no VTD disc and is refused. A status other than not ready returns to the caller: a
  // VTD disc is expected to be unreadable to DOS, and the copy itself deals with what is there.
  int sectors_per_cluster = 0, bytes_per_sector = 0, status = 0;
  unsigned clusters = 0;
  read_drive_info(drive_number, &sectors_per_cluster, &bytes_per_sector, &clusters, &status);
  if (status == 0) fail_with(dos_disc_message);
  if ((status >> 8) == CRITICAL_NOT_READY) fail_with_cause("No disc in drive!\n", drive_cause(drive_number, false));
}

// Argument n when it is there and no switch, else the current directory; completed.
void optional_directory(char* buffer, int size, int n) {
  const char* given = argument(n);
  if (given == nullptr || is_switch_argument(given)) given = ".";
  copy_argument(buffer, size, given, 1);
  complete_directory(buffer);
}

// Leaves the text uncompleted, unlike optional_directory; the callers run complete_directory
// themselves, in DOS2VTD after upcase.
void required_directory(char* buffer, int size, int n) {
  const char* given = argument(n);
  if (given == nullptr) fail_missing("directory");
  copy_argument(buffer, size, given, 1);
}

}  // namespace

void command_vtd2dos() {
  char letter = drive_argument(2);
  drive_letter = letter;
  drive_number = letter - 'A';
  wait_for_start();
  refuse_dos_disc("The source disc is not VTD-formatted.\n");
  optional_directory(dest_dir, DEST_DIR_SIZE, 3);
  const int result = copy_disc_to_dir();
  // The source drive is asked first, and the destination directory only when the drive has nothing
  // to report. The true keeps a missing KVRVTD.DIR in the destination from being named as the
  // cause.
  exit_with_cause(result, [] {
    const std::string cause = drive_cause(drive_number, false);
    return cause.empty() ? directory_cause(dest_dir, true) : cause;
  });
}

void command_dos2vtd() {
  required_directory(src_dir, SRC_DIR_SIZE, 2);
  upcase(src_dir);
  complete_directory(src_dir);
  char letter = drive_argument(3);
  // The drive letter is checked before this wait, but the disc is not touched until after it.
  wait_for_start();
  drive_letter = letter;
  drive_number = letter - 'A';
  refuse_dos_disc("The destination disc is not VTD-formatted!\n");
  const int result = copy_dir_to_disc();
  // Source before destination again, so here the directory comes first. The drive is asked as one
  // being written, which lets a write-protected image be named.
  exit_with_cause(result, [] {
    const std::string cause = directory_cause(src_dir);
    return cause.empty() ? drive_cause(drive_number, true) : cause;
  });
}

void command_dos2dos() {
  required_directory(src_dir, SRC_DIR_SIZE, 2);
  complete_directory(src_dir);
  optional_directory(dest_dir, DEST_DIR_SIZE, 3);
  wait_for_start();
  // 0 means two different, usable directories; -1 and -2 tell which one failed, and any other
  // result means they are the same. No case needs a break, because each ends the program.
  switch (same_directory(src_dir, dest_dir)) {
    case 0: {
      const int result = copy_dir_to_dir();
      exit_with_cause(result, [] {
        const std::string cause = directory_cause(src_dir);
        return cause.empty() ? directory_cause(dest_dir, true) : cause;
      });
    }
    case -1:
      fail_with_cause("Cannot access source directory!\n", directory_cause(src_dir));
    case -2:
      fail_with_cause("Cannot access destination directory!\n", directory_cause(dest_dir, true));
    default:
      fail_with("Source and destination directories must be different!\n");
  }
}

}  // namespace kvr
