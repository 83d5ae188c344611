// The DOS files the live entries of a directory file go by.
#pragma once

#include <functional>

namespace kvr {

// Calls visit(index, derived, stored) for each live entry of the directory
// file open as fd, in order: its derived DOS name and the name its file goes
// by (the name record's, when it holds one). visit returns false to stop.
// false when the directory file cannot be read.
bool visit_entry_files(int fd, const std::function<bool(int index, const char* derived, const char* stored)>& visit);

// The index + 1 of the first live entry whose file is name (DOS names do not
// tell case apart), 0 when no entry's file is, -1 when the directory file
// cannot be read.
int entry_of_file(int fd, const char* name);

}  // namespace kvr
