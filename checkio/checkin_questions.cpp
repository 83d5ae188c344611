// The questions of check in: the source file, the file type with its figures,
// the KVR name and whether to replace a KVR file of the same name.
#include <cstdio>
#include <cstring>

#include "checkio/check_in.h"
#include "checkio/path_name.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/labels.h"
#include "console/screen.h"
#include "core/file_types.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

namespace {

// Holds the dialogue steps of check in, each of which reports its outcome through its return
// value. ask_source_file settles source_path, fills src_dir and leaves the opened file in
// source_fd. ask_file_type turns function keys into a type code and fetches the figures that type
// needs. default_kvr_name builds a proposal in kvr_name, which ask_kvr_name then shows and may
// overwrite. Typed answers pass through the shared line_buffer, so each must be used before the
// next question. With cmd_mode set, the source, name and replace steps use preset values instead
// of asking.
constexpr const char FKEYS[] = ";<=>?@AB";  // F1 to F8

// src_dir := the directory part of source_path up to its last "\" (or "/")
// or ":", or ".\" when it has none. false when it does not fit.
bool set_source_directory() {
  const char* name = path_name_part(source_path);
  // The length includes the separator: "C:\DATA\A.TXT" gives 8, so src_dir becomes "C:\DATA\".
  std::size_t length = static_cast<std::size_t>(name - source_path);
  if (length == 0) {
    std::strcpy(src_dir, ".\\");
    return true;
  }
  // A length equal to SRC_DIR_SIZE is refused too, because the terminating zero needs a byte.
  if (length >= SRC_DIR_SIZE) return false;
  std::memcpy(src_dir, source_path, length);
  src_dir[length] = '\0';
  return true;
}

int open_source() {
  // A file that refuses read/write access is tried again for reading only, so a write-protected
  // source can still be checked in.
  int fd = dos_open(source_path, DOS_READ_WRITE);
  if (fd < 0) fd = dos_open(source_path, DOS_READ);
  return fd;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

int ask_source_file() {
  // Repeats until a file opens or the user gives up with an empty answer. In cmd_mode there is a
  // single attempt, since asking again would find the same path.
  for (;;) {
    if (!cmd_mode &&
        read_line("Please type the full pathname of the DOS file you want to check in.\n", source_path,
                  SOURCE_PATH_SIZE) == 0) {
      return -1;
    }
    // Placing the source upper-cases its name part; the message shows the
    // path as it was typed.
    char typed[SOURCE_PATH_SIZE];
    std::memcpy(typed, source_path, sizeof typed);
    int fd = open_source();
    bool placed = set_source_directory();
    // A file that opened but whose directory does not fit src_dir counts as a failure, and its
    // handle is closed so that it does not leak.
    if (fd >= 0 && !placed) {
      best_effort(dos_close(fd));
      fd = -1;
    }
    if (fd < 0) {
      show_message_with("Cannot access %s.\n", typed);
      if (cmd_mode) return -1;
    } else {
      source_fd = fd;
      return 0;
    }
    read_line("Do you want to do DIR of the directory? (Y/N)\n", line_buffer);
    // When the directory was not placed, src_dir does not describe this source, so no listing is
    // drawn even after a Y.
    if (!placed || !key_in_set("Yy", line_buffer[0])) continue;
    screen(0, attr_work, 1, 24);
    set_cursor(0, 2, 0);
    if (list_source_directory() != 0) show_message("DIR failed.\n");
    con_write("\n");
    wait_key();
    clear_screen(0, attr_work);
    show_title(SCAN_F5);
  }
}

int ask_file_type(int* record_size, std::uint32_t* load_address, std::uint32_t* exec_address) {
  clear_input_area(attr_work);
  clear_list_area(attr_work);
  set_cursor(0, 2, 0);
  con_write("This file is to be checked in as what file type? Please specify.\n");
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(file_type_labels(1), attr_key_label);
  set_cursor(0, 3, 0);
  con_write("If it is a DOS text file, it will be converted into an ASCII file.\n");
  con_write("Any other file type will be incorporated into the KVR system unchanged.\n");
  hide_cursor(0);

  for (int page = 1; page <= 2; ++page) {
    if (page == 2) {
      draw_key_bar(attr_key_number, attr_key_label);
      draw_label_set(file_type_labels(2), attr_key_label);
    }
    const int key = read_fkey(FKEYS);
    // Only on the first page does F6 turn the page; on the second it selects a type like the other
    // keys.
    if (page == 1 && key == SCAN_F6) continue;  // More types
    // Keys become positions counted from 1, so F3 looks up position 3 on the current page.
    const FileType* type = key >= SCAN_F1 && key <= SCAN_F8 ? file_type_of_key(page, key - SCAN_F1 + 1) : nullptr;
    if (type == nullptr) return 0;  // blank keys, Don't know and Exit
    if (type->figures == CheckinFigures::record_size) {
      read_line("What is the logical record size. Press [Enter] if default size (256).\n", line_buffer);
      // An empty buffer means the question was abandoned, while a lone "\r" is a plain Enter.
      // Enter leaves *record_size untouched, so the caller must have put the default there.
      if (line_buffer[0] == '\0') return 0;
      if (std::strcmp(line_buffer, "\r") != 0) {
        *record_size = parse_number(line_buffer);
        if (*record_size == 0) *record_size = 256;
      }
    } else if (type->figures == CheckinFigures::addresses) {
      *load_address = DEFAULT_SYSTM_ADDRESS;
      // The default is stored beforehand because ask_hex_address leaves the value alone on a plain
      // Enter.
      if (ask_hex_address("Please type 8-digit hex load address. Hit [Enter] if it is FFFBCEE2.\n", load_address) !=
          0) {
        return 0;
      }
      *exec_address = DEFAULT_SYSTM_ADDRESS;
      if (ask_hex_address("Please type 8-digit hex execution address. Hit [Enter] if it is FFFBCEE2.\n",
                          exec_address) != 0) {
        return 0;
      }
    }
    return type->code;
  }
  return 0;
}

// Gives 0 when an address was typed or Enter kept the present one, and -1 when the question was
// abandoned. Input longer than 8 characters is judged by its first 8.
int ask_hex_address(const char* prompt, std::uint32_t* value) {
  for (;;) {
    int n = read_line(prompt, line_buffer);
    if (n == 0) return line_buffer[0] == '\0' ? -1 : 0;
    if (n < 8) {
      show_message("Must be an 8-digit hex number.\n");
      continue;
    }
    std::uint32_t v = parse_hex8(line_buffer);
    // Zero is the failure value of parse_hex8, so typing 00000000 is refused as well.
    if (v != 0) {
      *value = v;
      return 0;
    }
    show_message("Invalid input.\n");
  }
}

std::uint32_t parse_hex8(const char* text) {
  std::uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    char c = text[i];
    // Stopping at the first character that is no hex digit, the terminating zero included, keeps
    // short text from being read past its end.
    if (!is_hex_digit(c)) return 0;
    // Setting bit 0x20 folds capitals to small letters: "B" becomes "b", giving 1 + 10 = 11.
    unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0')
                              : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * 16 + digit;
  }
  return value;
}

void default_kvr_name(const char* name, int suffix, int type) {
  // Works on a copy because the extension may be cut off below.
  char copy[SOURCE_PATH_SIZE];
  std::snprintf(copy, sizeof copy, "%s", name);
  std::memset(kvr_name, ' ', KVR_NAME_LENGTH);
  kvr_name[KVR_NAME_LENGTH] = '\0';
  int count = 0;
  const FileType* row = find_file_type(static_cast<std::uint16_t>(type));
  const char* prefix = row != nullptr ? row->name_prefix : nullptr;
  // A name that already begins with the prefix does not get it twice.
  if (prefix != nullptr && std::strncmp(copy, prefix, std::strlen(prefix)) != 0) {
    count = static_cast<int>(std::strlen(prefix));
    std::memcpy(kvr_name, prefix, static_cast<std::size_t>(count));
    kvr_name[count++] = '_';
  }
  if (checkin_conversion(type) == CheckinConversion::dos_text) {
    // The extension TXT does not enter the KVR name.
    char* dot = std::strchr(copy, '.');
    if (dot != nullptr && std::strncmp(dot + 1, "TXT", 3) == 0) *dot = '\0';
  }
  for (const char* p = copy; *p != '\0' && count < KVR_NAME_LENGTH; ++p) {
    if (*p == '.') continue;
    kvr_name[count++] = dos_name_char(static_cast<unsigned char>(*p));
  }
  // Suffix 1 gives "_A", 2 gives "_B". After 6 characters the pair goes to positions 6 and 7; a
  // full name of 10 has its last two characters overwritten, as p never exceeds 8.
  if (suffix != 0) {
    int p = count < 8 ? count : 8;
    kvr_name[p] = '_';
    kvr_name[p + 1] = static_cast<char>(64 + suffix);
  }
}

// Trailing blanks are padding and are ignored, but a blank inside the name, or a name of blanks
// alone, is refused.
int valid_kvr_name(const char* text, int length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length <= 0) return -1;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              (c >= 0xA1 && c <= 0xFE);
    if (!ok) return -1;
  }
  return 0;
}

// Gives 1 when kvr_name was replaced, 0 when the proposal stands, and -1 when the user left or the
// preset name is invalid.
int ask_kvr_name() {
  if (cmd_mode) {
    if (preset_kvr_name[0] == '\0') return 0;
    // All KVR_NAME_LENGTH characters are checked and copied, so a shorter preset must be padded
    // with blanks.
    if (valid_kvr_name(preset_kvr_name, KVR_NAME_LENGTH) != 0) {
      show_message("Invalid KVBASIC file name.\n");
      return -1;
    }
    std::memcpy(kvr_name, preset_kvr_name, KVR_NAME_LENGTH);
    return 1;
  }
  char prompt[256];
  std::snprintf(prompt, sizeof prompt,
                "Do you want to give an KVR file name different from \"%s\"?\r\n"
                "If this name is OK hit [Enter], otherwise please type a new name.\r\n",
                kvr_name);
  for (;;) {
    screen(0, attr_work, 1, 24);
    clear_list_area(attr_work);
    set_cursor(0, 2, 0);
    int n = read_line(prompt, line_buffer);
    if (n == 0) return line_buffer[0] == '\0' ? -1 : 0;
    if (valid_kvr_name(line_buffer, n) != 0) {
      show_message("Invalid KVBASIC file name.\n");
      wait_key();
      continue;
    }
    // Only the first KVR_NAME_LENGTH characters are kept, though the whole line had to be valid.
    int keep = n < KVR_NAME_LENGTH ? n : KVR_NAME_LENGTH;
    std::memset(kvr_name, ' ', KVR_NAME_LENGTH);
    std::memcpy(kvr_name, line_buffer, static_cast<std::size_t>(keep));
    return 1;
  }
}

int ask_replace(const char* name) {
  if (cmd_mode) {
    if (preset_replace) return 1;
    show_message_with("Duplicate KV BASIC file name: \"%s\"!\n", name);
    return 0;
  }
  screen(0, attr_work, 1, 24);
  clear_list_area(attr_work);
  set_cursor(0, 11, 0);
  con_printf("KVR file \"%s\" already exists in the destination directory.\n", name);
  con_write("Do you want to replace it with the new file or exit this utility?\n");
  hide_cursor(0);
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(REPLACE_FILE_LABELS, attr_key_label);
  // The set admits F1 and F8; anything but F1 keeps the existing file.
  int key = read_fkey(";B");
  clear_list_area(attr_work);
  return key == SCAN_F1 ? 1 : 0;
}

}  // namespace kvr
