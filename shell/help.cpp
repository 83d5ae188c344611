#include "shell/help.h"

#include <cstring>

#include "console/keys.h"
#include "console/screen.h"
#include "core/state.h"

namespace kvr {

namespace {

// The entries of every help page, one after another; an entry without a line
// end is continued on the same row by the next one.
const char* const HELP_LINES[] = {
    // Shift-F1: initialise
    " ** Initialize a disc in VTD format **\r\n",
    "Formats a floppy disc to KV VTD format and creates a VTD directory.\r\n",
    // Shift-F2: copy
    " ** Directory to directory copy: VTD to KVR, KVR to VTD or KVR to KVR **\r\n",
    "VTD to KVR copy: \r\nCopies an entire VTD floppy disc to a DOS directory as an KVR subsystem.\r\n"
    "If the destination directory does not have a file called ",
    "\"KVRVTD.DIR\",\r\none is created. If one already exists the files copied are appended to\r\n"
    "the end of the directory file.\r\n",
    "KVR to VTD copy: \r\nCopies an entire KVR subsystem from a DOS directory to a VTD-formatted\r\n"
    "floppy disc. The entire destination disc will be overwritten.\r\n",
    "KVR to KVR copy:\r\nCopies one entire KVR subsystem to another. Files are copied to the\r\n"
    "destination directory and KVR file names are added to the end of\r\nthe destination KVRVTD.DIR file.",
    // Shift-F3: catalog
    " ** Catalog a VTD disc or KVR directory file ** \r\n",
    "Does catalog of an KVR subsystem or a VTD formatted disc.\r\n",
    // Shift-F4: verify
    " ** Verify file system integrity of an KVR subsystem **\r\n",
    "Performs simple checking of the integrity of an KVR subsystem.\r\n"
    "Checks if all files listed in the directory file exist as non-empty DOS files.\r\n",
    "If a file listed in the directory file does not exist, you have the option\r\n"
    "of deleting the directory entry to make the KVR subsystem consistent.\r\n",
    "If a BDAT or ASCII file is missing from the subsystem, you have the option\r\nof creating an empty one.\r\n",
    // Shift-F5: check in
    " ** Check in a DOS file to an KVR subsystem **\r\n",
    "Incorporates a DOS file into an KVR subsystem. The source and destination\r\n"
    "directories may be the same or different. If the destination directory\r\n",
    "does not have a file called \"KVRVTD.DIR\", one may be created. If the source\r\n"
    "file is a DOS text file, it is converted into the KVR ASCII type.\r\n",
    "You must specify the correct KVR file type for the file to be checked in.\r\n"
    "Failure to do so may cause unpredictable results when you run KVR.\r\n",
    // Shift-F6: check out
    " ** Check out an KVR file as a DOS file **\r\n",
    "Exports a DOS KVR file from an KVR subsystem to the DOS environment.\r\n"
    "The source and destination directories may or may not be the same.\r\n",
    "If the source file is an KVR ASCII or TEXT type, it may be converted into a\r\n"
    "DOS text file at your option.  All other types are exported unchanged.\r\n",
    "All file names are deleted from the file called \"KVRVTD.DIR\" in the\r\n"
    "source directory except ASCII files whose deletion is optional.\r\n",
    "Exported files except SYSTM files will have a single letter attached to their\r\n"
    "DOS names as an extension to indicate KVR file types. These letters are:\r\n",
    "A = ASCII, B = BIN, D = BDAT/DATA, P = PROG, T = TEXT, C = CODE, U = UNIX.\r\n"
    "If an KVR ASCII file is converted into DOS text file, it will have\r\nthe extension .TXT.\r\n",
    // Shift-F7: pack
    " ** Pack an KVR directory file **\r\n",
    "Eliminates from the file \"KVRVTD.DIR\" null entries created by PURGEing.\r\n"
    "This may make KVR file access a little faster.\r\n",
    "This has also the effect of backing up this important file. The original file\r\n"
    "is left as \"KVRVTD.OLD\".\r\n",
    "",
    // Shift-F8: exit
    " ** End of the KVR utility program **\r\n",
    "Exits this utility program and returns to DOS.\r\n",
};

constexpr int HELP_LINE_COUNT = sizeof HELP_LINES / sizeof HELP_LINES[0];

const char NO_HELP[] = "Therse is no help message for this function key.\n";
const char HIT_ANY_KEY[] = "Hit any key to continue.";

int text_length(const char* text) { return static_cast<int>(std::strlen(text)); }

}  // namespace

const int help_counts[HELP_KEYS] = {2, 5, 2, 4, 4, 6, 4, 2};
int help_first[HELP_KEYS];

void build_help_index() {
  int first = 0;
  for (int key = 0; key < HELP_KEYS; ++key) {
    help_first[key] = first;
    first += help_counts[key];
  }
}

void show_help(int scan_code) {
  show_page(1);
  screen(1, ATTR_HELP, 0, SCREEN_ROWS);
  set_cursor(1, 0, 0);
  int key = scan_code - SCAN_SHIFT_F1;
  if (scan_code != 0 && key >= 0 && key < HELP_KEYS) {
    int row = 0;
    int col = 0;
    for (int i = help_first[key]; i < help_first[key] + help_counts[key] && i < HELP_LINE_COUNT; ++i) {
      write_text_move(1, ATTR_HELP, text_length(HELP_LINES[i]), row, col, HELP_LINES[i]);
      get_cursor(1, &row, &col);
    }
    hide_cursor(1);
  } else {
    write_text(1, ATTR_HELP, text_length(NO_HELP), 0, 0, NO_HELP);
  }
  write_text(1, ATTR_HELP, text_length(HIT_ANY_KEY), 23, 0, HIT_ANY_KEY);
  if (get_key() == 0) get_key();
  show_page(0);
}

void show_vtd_warning() {
  if (cmd_mode) return;
  clear_message_area(attr_work);
  set_cursor(0, 17, 0);
  con_write("WARNING: VTD-formatted discs are supported only in your computer's\n");
  con_write("built-in floppy disc drives.  This utility cannot access or format VTD\n");
  con_write("discs in external disc drives connected to a PC KV-IB card.\n");
  con_write("Press F8 to exit this utility and return to the main menu.\n");
}

}  // namespace kvr
