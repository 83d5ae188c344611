// INITIALIZE (INIT): format the disc in a built-in floppy drive without the
// menu dialogue.
#include <cstring>
#include <string>

#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "core/state.h"
#include "volume/initialize.h"

namespace kvr {

namespace {

// Matches exactly two characters, so "/1" passes and "/12" does not. The text must already be in
// upper case if the switch is a letter.
bool is_switch(const char* text, char letter) {
  return (text[0] == '/' || text[0] == '-') && text[1] == letter && text[2] == '\0';
}

}  // namespace

// The interleave after /I is a number, not switch letters.
std::string_view initialize_switch_letters(int n) {
  const char* arg = argument(n);
  if (arg == nullptr || arg[0] == '\0' || n < 3) return {};
  // For "/I5" only "I" is returned, so the 5 is not taken for a switch letter.
  if (arg[1] == 'I' || arg[1] == 'i') return std::string_view(arg + 1, 1);
  return std::string_view(arg + 1);
}

void command_initialize() {
  char* drive = argument(2);
  if (drive == nullptr) fail_missing("drive");
  // Kept because upcase changes the argument in place, while the message quotes it as typed.
  const std::string given = drive;
  upcase(drive);
  // Only the first character decides: "B:" and "1" both give drive_number 1.
  if (drive[0] == 'A' || drive[0] == 'B') {
    drive_number = drive[0] - 'A';
  } else if (drive[0] >= '0' && drive[0] <= '9') {
    drive_number = drive[0] - '0';
  } else {
    fail_invalid("\"" + given + "\" is not a floppy drive: A, B, 0 or 1");
  }
  drive_letter = 'A' + drive_number;

  drive_type = drive_kind(drive_number);
  if (drive_type == 0) fail_with("No disc drive!\n");
  if (drive_type != 1) fail_with("Not a built-in floppy disc drive!\n");

  // The medium when no switch names one. A later switch replaces an earlier one, so "/2 /3" ends
  // with 3.
  medium_kind = 1;
  for (int n = 3; char* arg = argument(n); ++n) {
    const std::string typed = arg;
    upcase(arg);
    if (is_switch(arg, '1')) {
      medium_kind = 1;
    } else if (is_switch(arg, '2')) {
      medium_kind = 2;
    } else if (is_switch(arg, '3')) {
      medium_kind = 3;
    } else if ((arg[0] == '/' || arg[0] == '-') && arg[1] == 'I') {
      // Parses what follows the "/I", such as the "5" of "/I5"; without this switch interleave
      // keeps the value it had.
      interleave = parse_number(arg + 2);
    } else {
      fail_invalid(not_a_switch(typed.c_str()));
    }
  }

  // Drops keys typed ahead, so that an old Enter cannot confirm the erasing before the prompt has
  // been seen.
  flush_keys();
  con_printf("Please insert a disk in drive %c and hit [Enter] to continue\n", 'A' + drive_number);
  con_printf("Hit any other key to quit.\n");
  show_volume_to_erase(drive_number);
  if (!wait_enter()) exit_with(0);  // declining is no failure
  exit_with_cause(format_disc(), [&] { return format_cause(drive_number); });
}

}  // namespace kvr
