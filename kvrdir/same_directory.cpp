// Whether two directory texts name the same directory: each is resolved to its
// drive and that drive's full current-directory path by changing into it, and
// the drives and directories current before are put back.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "core/ascii.h"
#include "core/state.h"

namespace kvr {

namespace {

constexpr int TEXT_COPY_SIZE = 128;
constexpr int CURRENT_DIR_SIZE = 65;

struct ResolvedDirectory {
  int drive;
  char path[CURRENT_DIR_SIZE];
};

int drive_of_letter(char letter) {
  int drive = letter - 'A';
  return drive >= 0 && drive < 26 ? drive : -1;
}

// Changes back to the directory a drive had before.
// A directory whose full name does not fit is not changed to at all: a cut
// name could be another directory.
void change_back(int drive, const char* saved) {
  char path[CURRENT_DIR_SIZE + 1];
  int length = std::snprintf(path, sizeof path, "\\%s", saved);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return;
  select_disk(drive);
  change_dir(path);
}

bool resolve(const char* text, ResolvedDirectory* out) {
  char copy[TEXT_COPY_SIZE];
  std::size_t n = std::strlen(text);
  if (n >= sizeof copy) return false;
  std::memcpy(copy, text, n + 1);
  if (n > 1 && copy[n - 1] == '\\' && copy[n - 2] != ':') copy[--n] = '\0';

  char saved[CURRENT_DIR_SIZE];
  bool changed = false;
  bool ok = true;
  int drive;
  if (n == 2 && copy[1] == ':') {
    // A bare drive: its current directory.
    drive = drive_of_letter(copy[0]);
    if (drive < 0) return false;
    select_disk(drive);
  } else if (n > 2 && copy[1] == ':') {
    drive = drive_of_letter(copy[0]);
    if (drive < 0) return false;
    select_disk(drive);
    ok = get_current_dir(drive, saved) == 0;
    changed = ok;
    ok = ok && change_dir(copy + 2) == 0;
  } else {
    drive = current_drive();
    ok = get_current_dir(drive, saved) == 0;
    changed = ok;
    ok = ok && n > 0 && copy[n - 1] != ':' && change_dir(copy) == 0;
  }
  ok = ok && get_current_dir(drive, out->path) == 0;
  out->drive = drive;
  if (changed) change_back(drive, saved);
  restore_drive_dir();
  return ok;
}

}  // namespace

int same_directory(char* text_a, char* text_b) {
  upcase(text_a);
  upcase(text_b);
  ResolvedDirectory a;
  ResolvedDirectory b;
  if (!resolve(text_a, &a)) return -1;
  if (!resolve(text_b, &b)) return -2;
  // DOS names do not tell case apart.
  return a.drive == b.drive && strcasecmp(a.path, b.path) == 0 ? 1 : 0;
}

}  // namespace kvr
