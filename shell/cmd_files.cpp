// LIST [source] [pattern] [/C | /J] [/A] and GET source pattern [destination]
// [/T | /L]: the files of a VTD disc or a KVR directory listed, or copied
// out, one by one. The source is a directory (the current one unless given)
// or a drive; a drive holding a DOS disc stands for its KVR directory.
#include <cstring>

#include "catalog/list_files.h"
#include "checkio/get_files.h"
#include "console/input.h"
#include "core/state.h"
#include "platform/dos.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

constexpr int CRITICAL_NOT_READY = 2;
constexpr int MAX_PLAIN_ARGUMENTS = 3;

// The arguments after the command word: the plain ones in order, the switch
// letters gathered (upper case). A switch letter outside allowed ends the
// program with "Invalid parameter value!".
struct Arguments {
  char* plain[MAX_PLAIN_ARGUMENTS] = {};
  int plain_count = 0;
  bool letter[26] = {};
};

Arguments read_arguments(const char* allowed, int max_plain) {
  Arguments args;
  for (int n = 2;; ++n) {
    char* arg = argument(n);
    if (arg == nullptr) break;
    if (is_switch_argument(arg)) {
      if (arg[1] == '\0') fail_with("Invalid parameter value!\n");
      for (const char* p = arg + 1; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'Q' || c == 'W') continue;
        if (c < 'A' || c > 'Z' || std::strchr(allowed, c) == nullptr) fail_with("Invalid parameter value!\n");
        args.letter[c - 'A'] = true;
      }
      continue;
    }
    if (args.plain_count == max_plain) fail_with("Invalid parameter value!\n");
    args.plain[args.plain_count++] = arg;
  }
  return args;
}

bool has(const Arguments& args, char letter) { return args.letter[letter - 'A']; }

// The source text (nullptr: the current directory) as a place to read.
FileSource choose_source(const char* given, char* text) {
  copy_argument(text, CATALOG_TARGET_SIZE, given == nullptr ? "." : given, 1);
  upcase(text);
  complete_directory(text);
  FileSource source;
  source.dir_text = text;
  const std::size_t length = std::strlen(text);
  if (length != 2 || text[1] != ':') return source;
  if (text[0] < 'A' || text[0] > 'Z') fail_with("Invalid parameter value!\n");
  drive_letter = text[0];
  drive_number = text[0] - 'A';
  int sectors_per_cluster = 0, bytes_per_sector = 0, status = 0;
  unsigned clusters = 0;
  read_drive_info(drive_number, &sectors_per_cluster, &bytes_per_sector, &clusters, &status);
  // A disc DOS reads holds a KVR directory.
  if (status == 0) return source;
  if ((status >> 8) == CRITICAL_NOT_READY) fail_with("No disc in drive!\n");
  if (detect_medium(drive_number) <= 0) fail_with("Cannot access disc!\n");
  source.disc = true;
  source.drive = drive_number;
  return source;
}

char source_text[CATALOG_TARGET_SIZE];

}  // namespace

void command_list() {
  const Arguments args = read_arguments("ACJ", 2);
  if (has(args, 'C') && has(args, 'J')) fail_with("Invalid parameter value!\n");
  wait_for_start();
  const FileSource source = choose_source(args.plain[0], source_text);
  const ListFormat format = has(args, 'J') ? ListFormat::json : has(args, 'C') ? ListFormat::csv : ListFormat::table;
  exit_with(list_files(source, args.plain[1], format, has(args, 'A')) == 0 ? 0 : 1);
}

void command_get() {
  const Arguments args = read_arguments("LT", 3);
  if (args.plain_count < 2) fail_with("Missing parameter!\n");
  if (has(args, 'L') && has(args, 'T')) fail_with("Invalid parameter value!\n");
  copy_argument(dest_dir, DEST_DIR_SIZE, args.plain_count == 3 ? args.plain[2] : ".", 1);
  complete_directory(dest_dir);
  wait_for_start();
  const FileSource source = choose_source(args.plain[0], source_text);
  // The destination must be there: nothing is made but the files.
  char probe[DEST_DIR_SIZE + 2];
  std::strcpy(probe, dest_dir);
  std::strcat(probe, ".");
  if (dos_exists(probe) != 0) fail_with("Invalid destination directory!\n");
  const GetConversion conversion = has(args, 'T')   ? GetConversion::dos_text
                                   : has(args, 'L') ? GetConversion::lf_text
                                                    : GetConversion::none;
  exit_with(get_files(source, args.plain[1], dest_dir, conversion) == 0 ? 0 : 1);
}

}  // namespace kvr
