// LIST [source] [pattern] [/C | /J] [/A] and GET source pattern [destination]
// [/T | /L]: the files of a VTD disc or a KVR directory listed, or copied
// out, one by one. The source is a directory (the current one unless given)
// or a drive; a drive holding a DOS disc stands for its KVR directory. Both
// read the place through one interface (place/place.h).
#include <cstring>

#include "catalog/list_files.h"
#include "checkio/get_files.h"
#include "console/input.h"
#include "core/state.h"
#include "platform/dos.h"
#include "shell/causes.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/file_arguments.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

char source_text[CATALOG_TARGET_SIZE];

}  // namespace

void command_list() {
  const Arguments args = read_arguments("ACJ", 2);
  if (has(args, 'C') && has(args, 'J')) fail_invalid("/C and /J do not go together");
  wait_for_start();
  const std::unique_ptr<KvrPlace> place = choose_place(args.plain[0], source_text);
  const ListFormat format = has(args, 'J') ? ListFormat::json : has(args, 'C') ? ListFormat::csv : ListFormat::table;
  const int result = list_files(*place, args.plain[1], format, has(args, 'A'));
  exit_with_cause(result, [&] { return place_cause(*place, source_text, false); });
}

void command_get() {
  const Arguments args = read_arguments("LT", 3);
  if (args.plain_count < 2) fail_missing(args.plain_count == 0 ? "source" : "pattern");
  if (has(args, 'L') && has(args, 'T')) fail_invalid("/L and /T do not go together");
  copy_argument(dest_dir, DEST_DIR_SIZE, args.plain_count == 3 ? args.plain[2] : ".", 1);
  complete_directory(dest_dir);
  wait_for_start();
  const std::unique_ptr<KvrPlace> place = choose_place(args.plain[0], source_text);
  // The destination must be there: nothing is made but the files.
  char probe[DEST_DIR_SIZE + 2];
  std::strcpy(probe, dest_dir);
  std::strcat(probe, ".");
  if (dos_exists(probe) != 0) fail_with_cause("Invalid destination directory!\n", directory_cause(dest_dir, true));
  const GetConversion conversion = has(args, 'T')   ? GetConversion::dos_text
                                   : has(args, 'L') ? GetConversion::lf_text
                                                    : GetConversion::none;
  const int result = get_files(*place, args.plain[1], dest_dir, conversion);
  exit_with_cause(result, [&] { return place_cause(*place, source_text, false); });
}

}  // namespace kvr
