// The listing of the source's directory offered when a source path cannot be
// opened: drawn by the program itself in the form of DIR /W /P, five names to
// a row, paused at every full screen. Nothing is ever run as a command.
#include <cstdio>
#include <cstring>

#include "checkio/check_in.h"
#include "console/keys.h"
#include "console/screen.h"
#include "platform/dos.h"

namespace kvr {

namespace {

constexpr int NAMES_PER_ROW = 5;
constexpr int CELL_WIDTH = 16;
constexpr int ROWS_PER_PAGE = 20;  // the listing starts below the title
constexpr int CURRENT_DIR_SIZE = 65;

struct Listing {
  char row[SCREEN_COLS * 4];
  int names_in_row = 0;
  int rows_on_page = 0;
  int files = 0;
};

void print_line(Listing& l, const char* text) {
  con_write(text);
  con_write("\n");
  if (++l.rows_on_page == ROWS_PER_PAGE) {
    con_write("Strike a key when ready . . . ");
    if (get_key() == 0) get_key();
    con_write("\n");
    l.rows_on_page = 0;
  }
}

void flush_row(Listing& l) {
  if (l.names_in_row == 0) return;
  std::size_t n = std::strlen(l.row);
  while (n > 0 && l.row[n - 1] == ' ') l.row[--n] = '\0';
  print_line(l, l.row);
  l.row[0] = '\0';
  l.names_in_row = 0;
}

// A DOS name as DIR /W shows it: name in 8 columns, the extension in 3.
void format_name(const DosDirEntry& e, char* out, std::size_t size) {
  const char* dot = std::strchr(e.name, '.');
  if (!e.fits_8_3 || dot == nullptr || dot == e.name) {
    std::snprintf(out, size, "%-*s", CELL_WIDTH - 1, e.name);
    return;
  }
  std::snprintf(out, size, "%-8.*s %-3s", static_cast<int>(dot - e.name), e.name, dot + 1);
}

void list_one(const DosDirEntry& e, void* context) {
  Listing& l = *static_cast<Listing*>(context);
  char cell[sizeof e.name + 16];
  format_name(e, cell, sizeof cell);
  std::size_t n = std::strlen(l.row);
  std::snprintf(l.row + n, sizeof l.row - n, "%-*s", CELL_WIDTH, cell);
  ++l.files;
  if (++l.names_in_row == NAMES_PER_ROW) flush_row(l);
}

// The directory src_dir names: its drive and its full path from the root.
bool resolve_source_directory(int* drive, char path[CURRENT_DIR_SIZE]) {
  char text[SRC_DIR_SIZE];
  std::snprintf(text, sizeof text, "%s", src_dir);
  std::size_t n = std::strlen(text);
  const bool has_drive = n >= 2 && text[1] == ':';
  int d = has_drive ? ((text[0] | 0x20) - 'a') : current_drive();
  if (d < 0 || d >= 26) return false;
  char* rest = has_drive ? text + 2 : text;
  std::size_t rest_length = std::strlen(rest);
  if (rest_length > 1 && rest[rest_length - 1] == '\\') rest[rest_length - 1] = '\0';
  char saved[CURRENT_DIR_SIZE];
  select_disk(d);
  bool ok = current_drive() == d && get_current_dir(d, saved) == 0;
  bool changed = false;
  if (ok && rest[0] != '\0') {
    ok = change_dir(rest) == 0;
    changed = ok;
  }
  ok = ok && get_current_dir(d, path) == 0;
  if (changed) {
    char back[CURRENT_DIR_SIZE + 1];
    std::snprintf(back, sizeof back, "\\%s", saved);
    change_dir(back);
  }
  restore_drive_dir();
  *drive = d;
  return ok;
}

}  // namespace

int list_source_directory() {
  int drive = 0;
  char path[CURRENT_DIR_SIZE];
  if (!resolve_source_directory(&drive, path)) return -DOSERR_PATH_NOT_FOUND;
  Listing l;
  l.row[0] = '\0';
  char line[SCREEN_COLS + CURRENT_DIR_SIZE];
  std::snprintf(line, sizeof line, " Volume in drive %c has no label", 'A' + drive);
  print_line(l, line);
  std::snprintf(line, sizeof line, " Directory of  %c:\\%s", 'A' + drive, path);
  print_line(l, line);
  print_line(l, "");
  int rc = dos_list_directory(src_dir, list_one, &l);
  if (rc < 0) return rc;
  flush_row(l);
  std::int32_t free_bytes = free_disc_bytes(drive);
  restore_drive_dir();
  std::snprintf(line, sizeof line, "%9d File(s) %9ld bytes free", l.files,
                static_cast<long>(free_bytes < 0 ? 0 : free_bytes));
  print_line(l, line);
  return 0;
}

}  // namespace kvr
