// Check out (F6, CHECKOUT and CO): one KVR file exported as a DOS file, and the
// pieces of it that tests and the command line reach: the entry search, the
// destination names, the statistics, the text options, the purge and the copy.
#pragma once

#include <cstdint>

namespace kvr {

// Buffer size of a destination path: a directory text of DEST_DIR_SIZE and a
// typed file name of up to a whole line.
inline constexpr int CHECKOUT_PATH_SIZE = 192;

// The entry find_kvr_entry found: its index counted from the first directory
// entry, the directory sector that holds it and an image of that sector (which
// purge_entry writes back), a copy of the entry and its sector count.
struct CheckoutEntry {
  int index;
  std::uint32_t sector;
  std::uint8_t sector_image[256];
  std::uint8_t entry[32];
  std::uint32_t sector_count;
};
extern CheckoutEntry checkout_entry;

// The file_type of the first live entry whose 10-character name equals name
// (10 characters, compared as they stand), with checkout_entry filled; -1 when
// there is none before the end marker or the directory cannot be read.
int find_kvr_entry(int handle, const char* name);

// Splits a typed destination (upper-cased in place) into a directory text
// (DEST_DIR_SIZE bytes, ending in "\" or ":", or empty for the source
// directory) and, when the text names a file, the whole text in file
// (CHECKOUT_PATH_SIZE bytes). 0, or -1 when the text names no usable
// directory or file, DEST_CANNOT_BE_CHECKED when whether it names a directory
// cannot be told (a drive error); nothing is set then.
inline constexpr int DEST_CANNOT_BE_CHECKED = -2;
int split_dest_path(char* text, char* directory, char* file);

// Appends the letter of the type ("." first when the name has exactly eight
// characters). The name has fewer than 12 characters and room for two more;
// a longer name is left as it is.
void append_type_letter(char* name, std::uint16_t type);

// The destination name of an exported file before any collision: the
// derived DOS name of the KVR name with its type letter, the base with ".TXT"
// for converted text, a SYSTM file's DOS name as it stands. out holds 13 bytes.
void export_name(const std::uint8_t* entry, bool converted, char out[13]);
// The name to try after name met a file of its own: the type letter added
// while DOS can hold the name (PLOT, PLOTP, PLOTPP, ..., PLOTPPPP.PPP); then
// letters in place of the last characters of the 8-character part, the
// extension kept (HELLO.TXT: HELLOA.TXT, HELLOAA.TXT, HELLOAAA.TXT,
// HELLOAAB.TXT, ... HELLOZZZ.TXT). A name longer than DOS holds is cut to 8 + 3
// first. false when no name is left; name holds 13 bytes.
bool next_collision_name(char* name, std::uint16_t type);

// The base of a derived DOS name (at most 8 characters, up to its ".")
// followed by ".TXT"; out holds 13 bytes.
void make_txt_name(const char* derived, char out[13]);

// The statistics lines of the entry in checkout_entry; a BDAT file's record
// count is read from the header at the start of source.
void show_file_statistics(int source);

// The choice for an ASCII or TEXT file: -1 to leave (F8), 0 to export it
// unchanged (F1), 1 to convert it (F5, F6). purge becomes 0 for F6, else 1.
int ask_text_options(int* purge);

// Marks the entry of checkout_entry purged in its sector image, writes the
// sector back and clears its name record. 0 or -1.
int purge_entry(int handle, std::uint32_t sector, int index);

// Copies the whole source file, from its start, to the destination. 0 or -1.
int copy_whole_file(int source, int destination);

}  // namespace kvr
