// The validated prompts: a directory (three attempts) and a drive letter.
#include <cstring>

#include "console/input.h"
#include "console/screen.h"
#include "platform/dos.h"

namespace kvr {

int drive_letter = 0;
int drive_number = 0;
int drive_type = 0;
int media_byte = 0;

namespace {

constexpr int DIRECTORY_ATTEMPTS = 3;

}  // namespace

int read_directory(const char* prompt, char* buffer, int allow_empty, int size) {
  if (buffer == nullptr || size < 4) return -1;
  for (int attempts_left = DIRECTORY_ATTEMPTS;;) {
    // Two places stay free for the "\" and "." of the existence test.
    int length = read_line(prompt, buffer, size - 2);
    if (length == 0) {
      if (buffer[0] == '\0') return -1;
      return allow_empty ? 0 : -1;
    }
    bool added_backslash = false;
    if (buffer[length - 1] != '\\') {
      buffer[length++] = '\\';
      added_backslash = true;
    }
    buffer[length++] = '.';
    buffer[length] = '\0';
    if (dos_exists(buffer) != 0) {
      if (--attempts_left == 0) {
        show_message("Repeated input errors. Returning to the main menu.\n");
        return -1;
      }
      show_message("Invalid directory name or directory can not be accessed.\n");
      continue;
    }
    // A bare drive such as A: stays bare: it names that drive's current directory.
    if (added_backslash && length > 3 && buffer[length - 3] == ':') {
      buffer[length - 2] = '\0';
    } else {
      buffer[length - 1] = '\0';
    }
    return 0;
  }
}

int read_drive(const char* prompt) {
  for (;;) {
    if (read_line(prompt, line_buffer, LINE_BUFFER_SIZE) == 0) return -1;
    const char* p = line_buffer;
    while (*p == ' ') ++p;
    char ch = *p;
    if (ch >= 'a' && ch <= 'p') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'P') {
      show_message("invalid drive name\n");
      continue;
    }
    drive_letter = ch;
    drive_number = ch - 'A';
    drive_type = drive_kind(drive_number);
    if (drive_type == 0) {
      show_message("No disc drive present!\n");
      continue;
    }
    return 0;
  }
}

}  // namespace kvr
