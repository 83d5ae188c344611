/*
 * Turns the arguments of a command into switches and places. read_arguments sorts them into switch
 * letters and plain texts; choose_place makes a KvrPlace of one plain text, and place_cause later
 * explains a failure of that place. Bad input ends the program here, so callers get only usable
 * results. The caller keeps the text buffer choose_place filled, because place_cause reads the
 * drive letter from it.
 */
#include "shell/file_arguments.h"

#include <cstring>
#include <string>

#include "console/input.h"
#include "core/state.h"
#include "platform/dos.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// Compared with the high byte of the drive status: 0x0201 >> 8 is 2, whatever the low byte holds.
constexpr int CRITICAL_NOT_READY = 2;

}  // namespace

// The letters in allowed must be upper case, since each typed letter is raised before the lookup.
// "/t/Q" sets letter['T' - 'A'], skips the inner "/" and accepts Q without recording it;
// has_switch finds Q and W.
Arguments read_arguments(const char* allowed, int max_plain) {
  Arguments args;
  for (int n = 2;; ++n) {
    char* arg = argument(n);
    if (arg == nullptr) break;
    if (is_switch_argument(arg)) {
      // A lone "/" or "-" would pass the loop below without a single check.
      if (arg[1] == '\0') fail_invalid(not_a_switch(arg));
      for (const char* p = arg + 1; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'Q' || c == 'W') continue;
        if (is_switch_separator(c) && p[1] != '\0' && !is_switch_separator(p[1])) continue;
        // The range test also keeps the index c - 'A' within 0 to 25.
        if (c < 'A' || c > 'Z' || std::strchr(allowed, c) == nullptr) fail_invalid(not_a_switch(arg));
        args.letter[c - 'A'] = true;
      }
      continue;
    }
    if (args.plain_count == max_plain) fail_invalid("\"" + std::string(arg) + "\" is one argument too many");
    args.plain[args.plain_count++] = arg;
  }
  return args;
}

// text must hold CATALOG_TARGET_SIZE bytes; the spare character is for the "\" that
// complete_directory may add. "a:" becomes "A:" and counts as a drive, while "a" becomes "A\" and
// is a directory.
std::unique_ptr<KvrPlace> choose_place(const char* given, char* text) {
  copy_argument(text, CATALOG_TARGET_SIZE, given == nullptr ? "." : given, 1);
  upcase(text);
  complete_directory(text);
  const std::size_t length = std::strlen(text);
  if (length != 2 || text[1] != ':') return directory_place(text);
  if (text[0] < 'A' || text[0] > 'Z') fail_invalid("\"" + std::string(given) + "\" is not a drive");
  drive_letter = text[0];
  drive_number = text[0] - 'A';
  int sectors_per_cluster = 0, bytes_per_sector = 0, status = 0;
  unsigned clusters = 0;
  read_drive_info(drive_number, &sectors_per_cluster, &bytes_per_sector, &clusters, &status);
  // A disc DOS reads holds a KVR directory.
  if (status == 0) return directory_place(text);
  if ((status >> 8) == CRITICAL_NOT_READY) fail_with_cause("No disc in drive!\n", drive_cause(drive_number, false));
  const int kind = detect_medium(drive_number);
  if (kind < 0) fail_with_cause("Cannot access disc!\n", drive_cause(drive_number, false));
  if (kind == 0) {
    show_not_vtd(drive_number);
    exit_with_cause(1, [&] { return drive_cause(drive_number, false); });
  }
  return disc_place(drive_number);
}

std::string place_cause(const KvrPlace& place, const char* text, bool writing, bool makes_directory_file) {
  return place.kind() == PlaceKind::disc ? drive_cause(text[0] - 'A', writing)
                                         : directory_cause(text, makes_directory_file);
}

}  // namespace kvr
