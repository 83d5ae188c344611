// The arguments of the commands that take files one by one (LIST, GET, PUT,
// PURGE, RENAME, LABEL): plain arguments in order, switch letters gathered,
// and the place a text names, a KVR directory or the VTD disc in a drive.
#pragma once

#include <memory>
#include <string>

#include "place/place.h"

namespace kvr {

inline constexpr int MAX_PLAIN_ARGUMENTS = 3;

// The arguments after the command word: the plain ones in order, the switch
// letters gathered (upper case). A switch letter outside allowed ends the
// program with "Invalid parameter value!".
struct Arguments {
  char* plain[MAX_PLAIN_ARGUMENTS] = {};
  int plain_count = 0;
  bool letter[26] = {};
};

Arguments read_arguments(const char* allowed, int max_plain);
inline bool has(const Arguments& args, char letter) { return args.letter[letter - 'A']; }

// The place a text names (nullptr: the current directory), completed into
// text (CATALOG_TARGET_SIZE bytes): a KVR directory, or a drive holding a VTD
// disc whose medium is then detected; a drive holding a DOS disc stands for
// its KVR directory. A drive that cannot be read ends the program. The place
// is not opened yet.
std::unique_ptr<KvrPlace> choose_place(const char* given, char* text);
// Why a command on the place text names failed, when the host tells it
// (causes.h): writing, the command changes a disc; makes_directory_file, it
// makes a directory's missing KVRVTD.DIR.
std::string place_cause(const KvrPlace& place, const char* text, bool writing, bool makes_directory_file = false);

}  // namespace kvr
