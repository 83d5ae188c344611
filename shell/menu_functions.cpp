/*
 * Builds the constant tables that turn a function key or a command word into the routine serving
 * it, and checks them while compiling. MENU_FUNCTIONS has a row for each key F1 to F8,
 * COMMAND_ONLY the commands without a key. menu_function finds a row by arithmetic on the scan
 * code, which works because table_is_sound has proved the rows to be in key order. find_command
 * searches both tables by word and relies on the same check for words that are unique and upper
 * case. The state changed here is verify_mode, which the catalog and verify entries set before
 * they call on.
 */
#include "shell/menu_functions.h"

#include <cstring>
#include <iterator>

#include "catalog/catalog.h"
#include "checkio/checkio.h"
#include "copy/copy.h"
#include "core/state.h"
#include "kvrdir/pack.h"
#include "shell/commands.h"
#include "volume/initialize.h"

namespace kvr {

namespace {

// Help pages: an entry without a line end is continued on the same row by the
// next one.
constexpr const char* INITIALIZE_HELP[] = {
    " ** Initialize a disc in VTD format **\r\n",
    "Formats a floppy disc to KV VTD format and creates a VTD directory.\r\n",
};
// The second entry breaks off after "a file called ", so the quoted file name that opens the third
// stands on the same row. Splitting or reordering entries here must keep such pairs together.
constexpr const char* COPY_HELP[] = {
    " ** Directory to directory copy: VTD to KVR, KVR to VTD or KVR to KVR **\r\n",
    "VTD to KVR copy: \r\nCopies an entire VTD floppy disc to a DOS directory as an KVR subsystem.\r\n"
    "If the destination directory does not have a file called ",
    "\"KVRVTD.DIR\",\r\none is created. If one already exists the files copied are appended to\r\n"
    "the end of the directory file.\r\n",
    "KVR to VTD copy: \r\nCopies an entire KVR subsystem from a DOS directory to a VTD-formatted\r\n"
    "floppy disc. The entire destination disc will be overwritten.\r\n",
    "KVR to KVR copy:\r\nCopies one entire KVR subsystem to another. Files are copied to the\r\n"
    "destination directory and KVR file names are added to the end of\r\nthe destination KVRVTD.DIR file.",
};
constexpr const char* CATALOG_HELP[] = {
    " ** Catalog a VTD disc or KVR directory file ** \r\n",
    "Does catalog of an KVR subsystem or a VTD formatted disc.\r\n",
};
constexpr const char* VERIFY_HELP[] = {
    " ** Verify file system integrity of an KVR subsystem **\r\n",
    "Performs simple checking of the integrity of an KVR subsystem.\r\n"
    "Checks if all files listed in the directory file exist as non-empty DOS files.\r\n",
    "If a file listed in the directory file does not exist, you have the option\r\n"
    "of deleting the directory entry to make the KVR subsystem consistent.\r\n",
    "If a BDAT or ASCII file is missing from the subsystem, you have the option\r\nof creating an empty one.\r\n",
};
constexpr const char* CHECK_IN_HELP[] = {
    " ** Check in a DOS file to an KVR subsystem **\r\n",
    "Incorporates a DOS file into an KVR subsystem. The source and destination\r\n"
    "directories may be the same or different. If the destination directory\r\n",
    "does not have a file called \"KVRVTD.DIR\", one may be created. If the source\r\n"
    "file is a DOS text file, it is converted into the KVR ASCII type.\r\n",
    "You must specify the correct KVR file type for the file to be checked in.\r\n"
    "Failure to do so may cause unpredictable results when you run KVR.\r\n",
};
constexpr const char* CHECK_OUT_HELP[] = {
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
};
constexpr const char* PACK_HELP[] = {
    " ** Pack an KVR directory file **\r\n",
    "Eliminates from the file \"KVRVTD.DIR\" null entries created by PURGEing.\r\n"
    "This may make KVR file access a little faster.\r\n",
    "This has also the effect of backing up this important file. The original file\r\n"
    "is left as \"KVRVTD.OLD\".\r\n",
    "",
};
constexpr const char* EXIT_HELP[] = {
    " ** End of the KVR utility program **\r\n",
    "Exits this utility program and returns to DOS.\r\n",
};

// Adapts initialize_disc to the int routine that menu_entry points to; the menu gets 0 whatever
// happened to the disc.
int initialize_entry() {
  initialize_disc();
  return 0;
}

int catalog_entry() {
  // Set on every call, since an earlier F4 leaves 1 in this shared variable.
  verify_mode = 0;
  return catalog_volume(0);
}

int verify_entry() {
  verify_mode = 1;
  return verify_directory();
}

// The distance from F1 is the index: SCAN_F3 gives element 2. There is no range check, so pass
// only the keys F1 to F8. table_is_sound later compares the key stored in the element with the
// row's position.
constexpr const FunctionTitles* titles_of(int key) { return &FUNCTION_TITLES[key - SCAN_F1]; }

}  // namespace

// The extern declaration in the header gives this array external linkage; a constexpr array alone
// would stay local to this file. Command slots left out are zero-filled, so their name is nullptr
// and the searches pass over them. In the switch letters "" and nullptr differ: "" allows Q and W
// only, nullptr leaves the reading of switches to the command. The last 1 of PACK is a bit mask,
// bit 0 for its first plain argument.
constexpr MenuFunction MENU_FUNCTIONS[FUNCTION_COUNT] = {
    {titles_of(SCAN_F1), INITIALIZE_HELP, {"Initial.", "VTD Disc"}, &MEDIUM_MENU_LABELS,
     "(F1) Initialize a disc in VTD format.\n", initialize_entry,
     {{"INITIALIZE", "INIT", command_initialize, nullptr, 0, initialize_switch_letters, &INITIALIZE_USAGE}}},
    {titles_of(SCAN_F2), COPY_HELP, {"Disc/Dir", "  Copy  "}, &COPY_MENU_LABELS,
     "(F2) Copy VTD/KVR files between discs/directories.\n", copy_menu,
     {{"VTD2DOS", "V2D", command_vtd2dos, "", 0, nullptr, &VTD2DOS_USAGE},
      {"DOS2VTD", "D2V", command_dos2vtd, "", 0, nullptr, &DOS2VTD_USAGE},
      {"DOS2DOS", "D2D", command_dos2dos, "", 0, nullptr, &DOS2DOS_USAGE}}},
    {titles_of(SCAN_F3), CATALOG_HELP, {" VTD/KVR", " Catalog"}, &CATALOG_SOURCE_LABELS,
     "(F3) Catalog a VTD disc or an KVR directory.\n", catalog_entry, {{"VTDCAT", nullptr, command_vtdcat, "", 0, nullptr, &VTDCAT_USAGE}}},
    {titles_of(SCAN_F4), VERIFY_HELP, {" Verify ", "  KVR   "}, nullptr,
     "(F4) Verify the integrity of an KVR disc/directory.\n", verify_entry, {{"VERIFY", nullptr, command_verify, "", 0, nullptr, &VERIFY_USAGE}}},
    {titles_of(SCAN_F5), CHECK_IN_HELP, {"Check in", " to KVR "}, nullptr,
     "(F5) Check in a DOS file to an KVR file subsystem.\n", check_in, {{"CHECKIN", "CI", command_checkin, nullptr, 0, checkin_switch_letters, &CHECKIN_USAGE}}},
    {titles_of(SCAN_F6), CHECK_OUT_HELP, {"Checkout", "KVR file"}, nullptr,
     "(F6) Check out an KVR file to DOS file with/without format change.\n", check_out,
     {{"CHECKOUT", "CO", command_checkout, "NS", 0, nullptr, &CHECKOUT_USAGE}}},
    {titles_of(SCAN_F7), PACK_HELP, {" Pack   ", "KVR dir."}, nullptr,
     "(F7) Pack an KVR directory to remove NULL entries.\n", pack_directory, {{"PACK", nullptr, command_pack, "", 0, nullptr, &PACK_USAGE, 1}}},
    {titles_of(SCAN_F8), EXIT_HELP, {"        ", "  EXIT  "}, nullptr, "(F8) Exit this program.\n", nullptr, {}},
};

// Commands without a menu key: the files of a disc or directory one by one,
// the mount of a disc or a KVR directory, and a disc converted to another
// image format.
constexpr CommandEntry COMMAND_ONLY[] = {
    {"LIST", nullptr, command_list, nullptr, 0, nullptr, &LIST_USAGE, 1},
    {"GET", nullptr, command_get, nullptr, 0, nullptr, &GET_USAGE, 1},
    {"PUT", nullptr, command_put, nullptr, 0, put_switch_letters, &PUT_USAGE, 2},
    {"PURGE", nullptr, command_purge, nullptr, 0, nullptr, &PURGE_USAGE, 1},
    {"RENAME", nullptr, command_rename, nullptr, 0, nullptr, &RENAME_USAGE, 1},
    {"LABEL", nullptr, command_label, nullptr, 0, nullptr, &LABEL_USAGE, 1},
    {"MOUNT", nullptr, command_mount, nullptr, 2, mount_switch_letters, &MOUNT_USAGE, 1},
    {"CONVERT", nullptr, command_convert, nullptr, 2, convert_switch_letters, &CONVERT_USAGE, 1},
};

namespace {

// Written out because std::strcmp cannot be used in a constant expression. Two null pointers count
// as equal, a null and a text do not.
constexpr bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  // The loop stops at the first difference or at the common end, so the characters it stopped on
  // decide: "LIST" against "LISTS" compares the end of the first with S and gives false.
  return *a == *b;
}

constexpr bool upper_case_word(const char* text) {
  // A command without a short form passes.
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text) {
    // Only a to z are refused, so digits as in DOS2VTD are allowed.
    if (*text >= 'a' && *text <= 'z') return false;
  }
  return true;
}

// Rows in key order, every label fills its field, and every command word is
// upper case and names one command only.
constexpr bool table_is_sound() {
  // Room for a name and a short form in every slot of both tables, (8 * 3 + 8) * 2 = 64, so
  // word_count cannot run past the end.
  const char* words[(FUNCTION_COUNT * MAX_FUNCTION_COMMANDS + std::size(COMMAND_ONLY)) * 2] = {};
  int word_count = 0;
  auto take_words = [&](const CommandEntry& command) {
    // An unused slot of a menu row is no error; F8 has nothing but such slots.
    if (command.name == nullptr) return true;
    if (!upper_case_word(command.name) || !upper_case_word(command.short_form)) return false;
    for (const char* word : {command.name, command.short_form}) {
      if (word == nullptr) continue;
      // Compares with the words of both tables taken so far. find_command returns the first match,
      // so a second command called CI would never be reached behind CHECKIN.
      for (int w = 0; w < word_count; ++w) {
        if (same_text(words[w], word)) return false;
      }
      // Stored at once, so that a short form is also compared with the name of its own command.
      words[word_count++] = word;
    }
    return true;
  };
  for (int i = 0; i < FUNCTION_COUNT; ++i) {
    const MenuFunction& row = MENU_FUNCTIONS[i];
    // The key test is what allows menu_function to index without searching: row 2 must carry
    // SCAN_F1 + 2.
    if (row.titles->key != SCAN_F1 + i || !fills_field(row.label) || row.help.empty()) return false;
    for (const CommandEntry& command : row.commands) {
      if (!take_words(command)) return false;
    }
  }
  for (const CommandEntry& command : COMMAND_ONLY) {
    // Here an entry without a name is refused, because this table has no spare slots and such an
    // entry could never be found.
    if (command.name == nullptr || !take_words(command)) return false;
  }
  return true;
}
// A wrong edit of either table stops the build instead of showing up at run time. This needs the
// tables and all that the check calls to stay constexpr.
static_assert(table_is_sound());

}  // namespace

const MenuFunction* menu_function(int scan_code) {
  // Must come before the subtraction is used as an index; both ends are tested, so F1 gives row 0
  // and F8 row 7.
  if (scan_code < SCAN_F1 || scan_code >= SCAN_F1 + FUNCTION_COUNT) return nullptr;
  return &MENU_FUNCTIONS[scan_code - SCAN_F1];
}

namespace {

bool names_command(const CommandEntry& command, const char* word) {
  // The name is tested first because std::strcmp must not get a null pointer, and unused slots
  // have none. The match is exact and minds case, so the caller passes the word in upper case.
  return command.name != nullptr &&
         (std::strcmp(word, command.name) == 0 ||
          (command.short_form != nullptr && std::strcmp(word, command.short_form) == 0));
}

}  // namespace

// The result points into the constant tables, so it stays valid for the whole run and is not to be
// freed. Both loops must go by reference: the address of a copied entry would dangle.
const CommandEntry* find_command(const char* word) {
  for (const MenuFunction& row : MENU_FUNCTIONS) {
    for (const CommandEntry& command : row.commands) {
      if (names_command(command, word)) return &command;
    }
  }
  for (const CommandEntry& command : COMMAND_ONLY) {
    if (names_command(command, word)) return &command;
  }
  return nullptr;
}

}  // namespace kvr
