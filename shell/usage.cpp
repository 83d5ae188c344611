/*
 * Prints the whole usage, the help of one command or the version, and tells the caller by its
 * result whether it did. run_info_option looks first at the word help, then for --help behind a
 * known command word, and last at --help, -h and --version as first argument. A result of 0 or 1
 * is an exit code, and -1 means that the arguments ask for none of this. Command words go through
 * command_word to upper case before find_command looks them up, because the command tables hold
 * upper case only.
 */
#include "shell/usage.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/state.h"
#include "shell/menu_functions.h"

namespace kvr {

// One string made of adjacent literals, kept by hand: nothing ties it to MENU_FUNCTIONS or
// COMMAND_ONLY, so a command or switch changed there must be changed here as well. The help of a
// single command does not come from this text but from command_help_text. The lines are laid out
// for 80 columns, with the explanations indented under their command.
const char USAGE_TEXT[] =
    "Usage: kvrutil                    the full-screen menu (a terminal of 80 x 25)\n"
    "       kvrutil COMMAND ARGUMENTS  one function; exit code 0 done, 1 failed\n"
    "       kvrutil --help | -h        this text\n"
    "       kvrutil --version          the version\n"
    "\n"
    "Commands (any case; switches begin with / or -):\n"
    "  CHECKIN, CI     file [directory] type [/Nname] [/R]\n"
    "                  checks a DOS file in (to the file's own directory unless\n"
    "                  given); type: /A ASCII, /B BIN, /C CODE, /D [size] BDAT\n"
    "                  (record size 256 unless given), /DATA DATA, /P PROG,\n"
    "                  /S load exec SYSTM (hexadecimal addresses), /TEXT TEXT,\n"
    "                  /T DOS text as ASCII (CR LF or CR line ends: with LF alone\n"
    "                  empty lines are lost), /U OMRA; /Nname names the KVR file,\n"
    "                  /R replaces a KVR file of that name. A file of a KVR\n"
    "                  file in its own directory is refused under another name;\n"
    "                  a destination that cannot be checked is refused\n"
    "  CHECKOUT, CO    directory name [destination] [/N] [/S]\n"
    "                  checks a KVR file out (into the same directory unless\n"
    "                  given), ASCII and TEXT files as DOS text, and removes it\n"
    "                  from the KVR directory; /N: no conversion, /S: keep it\n"
    "                  (both for ASCII and TEXT files only). The name matches as\n"
    "                  the catalog shows it, case included; a taken destination\n"
    "                  name gets letters instead (HELLO.TXT: HELLOA.TXT). The\n"
    "                  export is written as KVRCO$nn.TMP and named when whole;\n"
    "                  the next run there removes what a killed one left\n"
    "  PACK            [directory | drive:]   drops purged entries (keeps .OLD);\n"
    "                  of a VTD disc, moves the files down over the gaps too\n"
    "  VTDCAT          [directory | drive:]   lists a KVR directory or VTD disc\n"
    "  VERIFY          [directory | drive:]   verifies a KVR directory, repairs\n"
    "  VTD2DOS, V2D    drive: [directory]     copies a VTD disc to a directory\n"
    "  DOS2VTD, D2V    directory drive:       copies a directory to a VTD disc\n"
    "  DOS2DOS, D2D    directory [directory]  copies a directory to another\n"
    "                  (V2D, D2D: never over a file; what a killed copy made\n"
    "                  and no entry names goes at the next run there)\n"
    "  LIST            [source] [pattern] [/C | /J] [/A]\n"
    "                  lists the files of a directory or VTD disc (drive:) one\n"
    "                  a line, as a table, CSV (/C) or JSON (/J); /A: purged too\n"
    "  GET             source pattern [directory] [/T | /L]\n"
    "                  copies the matching files out as CHECKOUT names them,\n"
    "                  never over a file; /T ASCII and TEXT as DOS text, /L as\n"
    "                  text with LF ends. Patterns: * any run, ? one character,\n"
    "                  case counts (quote them): kvrutil GET A: \"P*\" OUT /T\n"
    "  PUT             file target /type [/Nname] [/R]\n"
    "                  adds the file to a VTD disc (drive:) or KVR directory as\n"
    "                  CHECKIN types and names it (the file stays as it is); /R\n"
    "                  replaces a file\n"
    "  PURGE           target pattern [/Y]    purges the matching files (asks at\n"
    "                  a terminal when more than one matches, unless /Y); in a\n"
    "                  directory their DOS files are deleted\n"
    "  RENAME          target old new         gives a file a new KVR name\n"
    "  LABEL           target [label]         prints or sets the volume label\n"
    "                  (target: a drive with a VTD disc, or a KVR directory)\n"
    "  MOUNT           source mountpoint [/E] [/F]\n"
    "                  shows a disc or directory at an empty host directory\n"
    "                  (FUSE), read only; /E: editable, every file written,\n"
    "                  renamed or removed there changes it; /F: in the foreground\n"
    "  CONVERT         source destination [/F:format]\n"
    "                  writes the disc of any image as a new image file, never\n"
    "                  over a file: /F:raw, /F:imd or /F:hfe, else .imd is\n"
    "                  ImageDisk, .hfe HFE and other names raw; says each sector\n"
    "                  or mark it cannot keep\n"
    "  INITIALIZE, INIT  drive [/1 | /2 | /3] [/In]\n"
    "                  formats the disc in A or B (or 0, 1) after Enter: /1 5.25\n"
    "                  inch 360K (the default), /2 3.5 inch one side, /3 3.5 inch\n"
    "                  two sides; /In interleave step n\n"
    "  Other directories default to the current one. /Q (quiet) and /W (wait for\n"
    "  Enter) count in any switch argument; INITIALIZE takes neither. Other\n"
    "  switch letters are refused, except those of CHECKIN, CHECKOUT and INIT.\n"
    "  Host paths: an argument that begins with / and holds another / (or names\n"
    "  an existing host file or directory) is never a switch: it names its place\n"
    "  in the drive that holds it, and outside every drive it is refused. Where\n"
    "  a disc goes (LIST, GET, PUT, PURGE, RENAME, LABEL, PACK, MOUNT, CONVERT),\n"
    "  an existing image file named stands for a drive holding it.\n"
    "\n"
    "Drives:\n"
    "  C: is the working directory; A: and B: are floppy drives, empty unless\n"
    "  set. KVRUTIL_<letter>=path sets a drive: A: and B: take a disc image file\n"
    "  (a name not yet there is a blank disc; .imd is ImageDisk, .hfe HFE for\n"
    "  floppy emulators; a Teledisk .td0 image is read only) or a directory (a\n"
    "  DOS disc); the other letters take directories.\n"
    "\n"
    "Keys in the menu:\n"
    "  F1-F7 choose a function, F8 leaves it or ends the program, Shift-F1-F8\n"
    "  help, ESC ends a paged listing, Ctrl-C ends the program. ESC then 1-9 or 0\n"
    "  within a second is F1-F10; ESC then ! @ # $ % ^ & * ( ) is Shift-F1-F10.\n"
    "\n"
    "NO_COLOR set: a monochrome display (no help pages). kvrutil help COMMAND\n"
    "(or kvrutil COMMAND --help) shows one command. See kvrutil(1).\n";

namespace {

// Turns the state of standard output into an exit code. Output is buffered, so a full disk may
// show only when the buffer is flushed; std::ferror adds a failure of an earlier write, which a
// later successful flush would hide.
int flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

// Works on a copy and leaves argv as typed: "checkIn" gives "CHECKIN".
std::string command_word(const char* word) {
  std::string upper = word;
  for (char& c : upper) c = upper_ascii(c);
  return upper;
}

// The command a word names, in any case; nullptr when none does.
const CommandEntry* command_of(const char* word) { return find_command(command_word(word).c_str()); }

// Returns the exit code for run_info_option to hand on, 1 when the text could not be written.
int print_command_help(const CommandEntry& command) {
  std::fputs(command_help_text(command).c_str(), stdout);
  return flushed();
}

}  // namespace

int run_info_option(int argc, char** argv) {
  // Without a first argument there is nothing to answer, and argv[1] must not be read as a text
  // below.
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return -1;
  const char* word = argv[1];
  // These options are compared as typed, so --HELP is not taken, while the word help below counts
  // in any case.
  bool help = std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
  bool version = std::strcmp(word, "--version") == 0;
  // help [COMMAND]: the usage, or one command's.
  if (command_word(word) == "HELP") {
    // A bare "kvrutil help" joins the path of --help further down.
    if (argc == 2) help = true;
    // Exactly one word after help is looked up. With more, as in "help GET PUT", neither branch
    // applies, HELP itself is no command word, and the result is -1.
    if (argc == 3) {
      const CommandEntry* command = command_of(argv[2]);
      if (command != nullptr) return print_command_help(*command);
      // An unknown word is answered here with exit code 1, not -1, since the request for help was
      // recognized and only its word was not. The message goes to standard error and leaves
      // standard output empty.
      std::fputs("Unknown command!\nkvrutil --help lists the commands.\n", stderr);
      return 1;
    }
  }
  // COMMAND ... --help: that command's usage, whatever else stands there.
  if (const CommandEntry* command = command_of(word)) {
    // Starts behind the command word and searches every argument, so "kvrutil GET A: --help"
    // prints the help of GET and returns before the arguments are looked at for anything else.
    // Only the long form counts here; -h does not, as a dash also begins a switch.
    for (int i = 2; i < argc; ++i) {
      if (argv[i] != nullptr && std::strcmp(argv[i], "--help") == 0) return print_command_help(*command);
    }
  }
  // Reached with a command word that has no --help behind it, or with a word unknown here. Leaving
  // before any output keeps standard output untouched for whatever the caller does next.
  if (!help && !version) return -1;
  if (help) {
    // std::fputs and not std::printf, because the text contains a percent sign among the Shift
    // keys, which a format string would take as the start of a conversion.
    std::fputs(USAGE_TEXT, stdout);
  } else {
    std::printf("kvrutil (KVR utility program) version %s\n", VERSION_TEXT);
  }
  // Both texts end here, so a version that could not be written also gives exit code 1.
  return flushed();
}

}  // namespace kvr
