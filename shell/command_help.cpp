/*
 * Holds the help texts of the commands and joins them into what is printed. Each record fills one
 * CommandHelp with three strings, and a command's table entry reaches its record through its help
 * pointer. usage_line builds the one-line form, which fail_argument also prints after an argument
 * error. command_help_text starts from that same line and adds the short form, the details, the
 * shared /Q and /W lines and the example. The records are constant, so the two functions can be
 * called in any order.
 */
#include "shell/command_help.h"

#include "shell/menu_functions.h"

namespace kvr {

// A const object at namespace scope is local to its file unless it was declared extern first, so
// including command_help.h is what lets other files refer to these records. The details carry
// their own line ends because command_help_text appends them as they are; arguments and example
// have none, because the functions add them. The echo in this example supplies the Enter that the
// formatting waits for.
const CommandHelp INITIALIZE_USAGE = {
    "drive [/1 | /2 | /3] [/In]",
    "  Formats the disc in A: or B: as an empty VTD disc, after Enter (any other\n"
    "  key ends it and formats nothing). A disc image that is not there yet is a\n"
    "  blank disc; everything a disc held is erased.\n"
    "  drive  A, B, 0 or 1\n"
    "  /1     5.25 inch 360K (the default)\n"
    "  /2     3.5 inch, one side\n"
    "  /3     3.5 inch, two sides\n"
    "  /In    interleave step n\n",
    "echo | KVRUTIL_A=new.img kvrutil INIT A /3",
};

// The [/Q] and [/W] in the arguments do more than show on the usage line: command_help_text
// searches for exactly these strings to choose the shared switch lines. That is why the details do
// not describe either switch.
const CommandHelp VTD2DOS_USAGE = {
    "drive: [directory] [/Q] [/W]",
    "  Copies every file of the VTD disc in the drive into a KVR directory (the\n"
    "  current one unless given), after the files already there. The directory\n"
    "  must exist; its KVRVTD.DIR is made when missing. No file is overwritten.\n",
    "mkdir -p COPY && KVRUTIL_A=disc.img kvrutil V2D A: COPY",
};

const CommandHelp DOS2VTD_USAGE = {
    "directory drive: [/Q] [/W]",
    "  Rewrites the VTD disc in the drive with the files of the KVR directory:\n"
    "  everything the disc held is lost. The disc must be a VTD disc already\n"
    "  (INITIALIZE formats one).\n",
    "KVRUTIL_A=disc.img kvrutil D2V LIB A:",
};

const CommandHelp DOS2DOS_USAGE = {
    "directory [directory] [/Q] [/W]",
    "  Adds every file of the first KVR directory to the second (the current one\n"
    "  unless given), which must be another directory. No file is overwritten.\n",
    "mkdir -p COPY && kvrutil D2D LIB COPY",
};

const CommandHelp VTDCAT_USAGE = {
    "[directory | drive:] [/Q] [/W]",
    "  Lists a KVR directory (the current one unless given) or the VTD disc in a\n"
    "  drive, with its volume label.\n",
    "KVRUTIL_A=disc.img kvrutil VTDCAT A:",
};

const CommandHelp VERIFY_USAGE = {
    "[directory | drive:] [/Q] [/W]",
    "  Checks that every file a KVR directory lists is there and not empty, and\n"
    "  asks for each one missing whether to purge its entry (P), make an empty\n"
    "  file (C) or leave it (N).\n",
    "kvrutil VERIFY LIB",
};

// With [/Q] but no [/W] in the arguments, the help gets the /Q line alone. The word /type stands
// for one of the type switches listed in the details and is not typed as such.
const CommandHelp CHECKIN_USAGE = {
    "file [directory] /type [/Nname] [/R] [/Q]",
    "  Checks the host file in to the KVR directory (the file's own unless given)\n"
    "  as a KVR file of the type given:\n"
    "  /T      DOS text (a BASIC listing) converted to ASCII records\n"
    "  /A ASCII  /B BIN  /C CODE  /P PROG  /TEXT TEXT  /U OMRA  /DATA DATA\n"
    "  /D [size]  BDAT with records of size bytes (256 unless given)\n"
    "  /S load exec  SYSTM with hexadecimal load and start addresses\n"
    "  /Nname  the KVR name (up to 10 characters; else made from the file name)\n"
    "  /R      replaces a KVR file of that name\n",
    "kvrutil CI hello.bas LIB /T /NGREET",
};

const CommandHelp CHECKOUT_USAGE = {
    "directory name [destination] [/N] [/S] [/Q] [/W]",
    "  Checks the KVR file out of its directory into the destination (a directory\n"
    "  or a file name; the KVR directory unless given) and takes it out of the\n"
    "  subsystem. The name is the KVR name as LIST shows it, case included.\n"
    "  ASCII and TEXT files become DOS text (NAME.TXT).\n"
    "  /N  no conversion      /S  the file stays in the subsystem\n"
    "  (both for ASCII and TEXT files only). No file is overwritten.\n",
    "kvrutil CO LIB HELLO OUT",
};

const CommandHelp PACK_USAGE = {
    "[directory | drive:] [/Q] [/W]",
    "  Drops the purged entries of a KVR directory's KVRVTD.DIR (the old one\n"
    "  stays as KVRVTD.OLD), or of the VTD disc in a drive, whose files move down\n"
    "  over the gaps; says how many sectors it won.\n",
    "kvrutil PACK LIB",
};

// The pattern in the example is quoted so that the host shell passes H* on unchanged instead of
// replacing it with matching host file names.
const CommandHelp LIST_USAGE = {
    "[source] [pattern] [/C | /J] [/A] [/Q] [/W]",
    "  Lists the files of a KVR directory (the current one unless given) or of\n"
    "  the VTD disc in a drive (A:), one a line. Patterns: * any run, ? one\n"
    "  character, case counts; quote them.\n"
    "  /C  CSV      /J  JSON      /A  purged entries too\n",
    "KVRUTIL_A=disc.img kvrutil LIST A: \"H*\" /J",
};

const CommandHelp GET_USAGE = {
    "source pattern [directory] [/T | /L] [/Q] [/W]",
    "  Copies the matching files of a KVR directory or VTD disc into a directory\n"
    "  (the current one unless given) under the names CHECKOUT gives them; the\n"
    "  source stays as it is and no file is overwritten.\n"
    "  /T  ASCII and TEXT files as DOS text (CR LF)   /L  as text with LF ends\n",
    "KVRUTIL_A=disc.img kvrutil GET A: \"*\" OUT /T",
};

// The details send the reader to CHECKIN for the type switches and names, so a change to the list
// in CHECKIN_USAGE changes what this text promises too.
const CommandHelp PUT_USAGE = {
    "file target /type [/Nname] [/R] [/Q]",
    "  Adds the host file to the VTD disc in a drive (A:) or to a KVR directory,\n"
    "  with the type switches and names of CHECKIN (/T for a BASIC listing); the\n"
    "  host file stays as it is. /R replaces a live file of the same name.\n",
    "KVRUTIL_A=disc.img kvrutil PUT hello.bas A: /T /NGREET",
};

const CommandHelp PURGE_USAGE = {
    "target pattern [/Y] [/Q] [/W]",
    "  Purges the matching files of the VTD disc in a drive (their space stays\n"
    "  until PACK) or of a KVR directory (their DOS files are deleted). With more\n"
    "  than one match at a terminal it asks first, unless /Y is given.\n",
    "kvrutil PURGE LIB HELLO",
};

const CommandHelp RENAME_USAGE = {
    "target old new [/Q] [/W]",
    "  Gives a file of the VTD disc in a drive or of a KVR directory a new KVR\n"
    "  name, unless a live file has it.\n",
    "KVRUTIL_A=disc.img kvrutil RENAME A: HELLO GREET",
};

const CommandHelp LABEL_USAGE = {
    "target [label] [/Q] [/W]",
    "  Prints the volume label of the VTD disc in a drive or of a KVR directory,\n"
    "  or sets it (1 to 6 characters).\n",
    "KVRUTIL_A=disc.img kvrutil LABEL A: GAMES",
};

// command_mount gives fail_missing the words "source" and "mountpoint", and the error then prints
// this usage line below them. Rename them in both places, or the message names an argument the
// line does not show.
const CommandHelp MOUNT_USAGE = {
    "source mountpoint [/E] [/F] [/Q] [/W]",
    "  Shows the VTD disc in a drive (A:) or a KVR directory read only at an\n"
    "  empty host directory, through FUSE; ASCII and TEXT files also as text in\n"
    "  _text_files. fusermount3 -u mountpoint ends it.\n"
    "  /E  editable: a file copied or written there becomes a KVR file when it\n"
    "      is closed (BIN unless user.kvr.type says another type), a text\n"
    "      written in _text_files an ASCII file; rm purges, mv renames\n"
    "  /F  serves in the foreground until SIGTERM or SIGINT\n",
    "mkdir -p MNT && KVRUTIL_A=disc.img kvrutil MOUNT A: MNT",
};

// Neither [/Q] nor [/W] stands in the arguments, so the help has no shared switch line. The
// example leaves out /F: because the .imd ending already selects ImageDisk.
const CommandHelp CONVERT_USAGE = {
    "source-image destination-image [/F:format]",
    "  Writes the disc of an image file (raw, ImageDisk or Teledisk) as a new\n"
    "  image file, sector for sector; never over an existing file. Each sector or\n"
    "  mark the new format cannot keep is named on standard error.\n"
    "  /F:raw, /F:imd  the new image's format (else .imd is ImageDisk, other\n"
    "                  names raw)\n",
    "kvrutil CONVERT disc.img disc.imd",
};

// An entry without a help record shows "..." for its arguments, so a null help is allowed here. An
// entry named PACK with PACK_USAGE gives "Usage: kvrutil PACK [directory | drive:] [/Q] [/W]" and
// a line end.
std::string usage_line(const CommandEntry& command) {
  return std::string("Usage: kvrutil ") + command.name + " " + (command.help ? command.help->arguments : "...") + "\n";
}

std::string command_help_text(const CommandEntry& command) {
  std::string text = usage_line(command);
  // Everything below reads through command.help, so an entry without a record must leave here with
  // its usage line alone.
  if (command.help == nullptr) return text;
  if (command.short_form != nullptr) {
    text += std::string("  (") + command.short_form + " is short for " + command.name + ")\n";
  }
  text += command.help->details;
  const std::string arguments = command.help->arguments;
  // /W is tested first because its text covers /Q as well: each record that has [/W] also has
  // [/Q]. Testing [/Q] first would lose the /W line for LIST, which has both.
  if (arguments.find("[/W]") != std::string::npos) {
    text += "  /Q  no progress lines      /W  waits for Enter before it starts\n";
  } else if (arguments.find("[/Q]") != std::string::npos) {
    text += "  /Q  no progress lines\n";
  }
  text += std::string("Example:\n  ") + command.help->example + "\n";
  return text;
}

}  // namespace kvr
