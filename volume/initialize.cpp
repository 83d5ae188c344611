// Disc initialisation: F1 of the main menu and the INITIALIZE command. Every
// track gets sixteen 256-byte sectors in interleaved order and is read back;
// then the empty volume is written.
#include "volume/initialize.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/counts.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/labels.h"
#include "console/screen.h"
#include "platform/dos.h"
#include "console/notices.h"
#include "core/state.h"
#include "volume/bios_disc.h"
#include "volume/disc_directory.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace kvr {

std::uint8_t interleave_table[16];
std::uint8_t format_fields[16 * 4];

namespace {

inline constexpr int SECTORS_PER_TRACK = 16;

struct MediumGeometry {
  int cylinders;
  int heads;
  std::uint32_t last_sector;  // read back at the end
};

// By medium kind 1, 2, 3.
const MediumGeometry GEOMETRY[3] = {
    {40, 2, 1279},  // 5.25-inch double-sided
    {70, 1, 1119},  // 3.5-inch single-sided
    {77, 2, 2463},  // 3.5-inch double-sided
};

// Media types for a format on a 3.5-inch medium, by BIOS disc type.
void set_format_media_type(int disc_type) {
  if (medium_kind == 1) return;
  if (disc_type == 1) {
    bios_disc().set_media_type(drive_number, 4);  // 720K disc in a 720K drive
  } else if (disc_type == 2) {
    bios_disc().set_media_type(drive_number, 2);
  }
}

}  // namespace

void build_interleave() {
  int step = 2;
  if (interleave > 0) {
    step = interleave % 16;
    if (step == 0) step = 1;
    interleave = step;
    if (cmd_mode && !quiet_mode) con_printf("interleave is set at %d\n", step);
  }
  bool taken[16] = {};
  int p = 0;
  int first_id = medium_kind == 3 ? 1 : 0;
  for (int i = 0; i < 16; ++i) {
    while (taken[p]) p = (p + 1) % 16;
    interleave_table[p] = static_cast<std::uint8_t>(i + first_id);
    taken[p] = true;
    p = (p + step) % 16;
  }
}

int format_track(int head, int cylinder) {
  for (int i = 0; i < SECTORS_PER_TRACK; ++i) {
    std::uint8_t* field = format_fields + i * 4;
    field[0] = static_cast<std::uint8_t>(cylinder);
    field[1] = static_cast<std::uint8_t>(head);
    field[2] = interleave_table[i];
    field[3] = 1;  // 256 bytes
  }
  return format_flex(drive_number, SECTORS_PER_TRACK, head, cylinder, format_fields);
}

// Formats the first tracks once with nine 512-byte sectors before the real
// pass, as a 3.5-inch drive needs; the results do not matter.
void prime_drive() {
  std::uint8_t fields[9 * 4];
  for (int t = 0; t < 2; ++t) {
    if (t == 1 && medium_kind == 2) break;  // a single-sided medium has no head 1
    for (int i = 0; i < 9; ++i) {
      fields[i * 4] = static_cast<std::uint8_t>(t);
      fields[i * 4 + 1] = static_cast<std::uint8_t>(t);
      fields[i * 4 + 2] = static_cast<std::uint8_t>(i + 1);
      fields[i * 4 + 3] = 2;
    }
    format_flex(drive_number, 9, t, t, fields);
  }
}

int format_disc() {
  // The disc is this run's until the new one is in its file.
  if (!claim_disc(drive_number, true)) return -1;
  if (drive_number >= 2 && detect_medium(drive_number) == 0) {
    show_message("ERROR: you can't format a harddisc or external floppy.\n");
    return -1;
  }
  if (medium_kind < 1 || medium_kind > 3) {
    show_message("Formatting failed.\n");
    return -1;
  }
  const MediumGeometry& geometry = GEOMETRY[medium_kind - 1];
  int cursor_row = 0, cursor_col = 0;
  if (cmd_mode) get_cursor(0, &cursor_row, &cursor_col);

  int disc_type = bios_disc().disc_type(drive_number);
  if (medium_kind != 1) {
    set_format_media_type(disc_type);
    prime_drive();
  }
  set_medium(drive_number, medium_kind);
  const void* saved_parameters = get_vector(VECTOR_DISKETTE_PARAMETERS);
  build_interleave();

  // The read-back goes through the work buffer; a program without one reads
  // into a buffer of its own.
  static std::uint8_t fallback[SECTORS_PER_TRACK * SECTOR_SIZE];
  std::uint8_t* buffer = work_buffer ? work_buffer : fallback;
  int buffer_sectors = work_buffer ? work_buffer_size / SECTOR_SIZE : SECTORS_PER_TRACK;
  int read_back = std::max(1, std::min(SECTORS_PER_TRACK, buffer_sectors));

  for (int cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (int head = 0; head < geometry.heads; ++head) {
      set_vector(VECTOR_DISKETTE_PARAMETERS, diskette_parameters);
      set_format_media_type(disc_type);
      int result = format_track(head, cylinder);
      if (result != 0) {
        show_message(result == BIOS_NOT_READY * 256 ? "No disc drive present!\n" : "Formatting failed.\n");
        set_vector(VECTOR_DISKETTE_PARAMETERS, saved_parameters);
        return -1;
      }
      if (cmd_mode) {
        set_cursor(0, cursor_row, cursor_col);
      } else {
        set_cursor(0, 2, 0);
      }
      if (!quiet_mode) {
        con_printf("Formatting track %d side %d        \n", cylinder, head);
        con_printf("Verifying track %d\n", cylinder);
      }
      set_vector(VECTOR_DISKETTE_PARAMETERS, saved_parameters);
      std::uint32_t first = static_cast<std::uint32_t>((cylinder * geometry.heads + head) * SECTORS_PER_TRACK);
      if (vtd_rsector(drive_number, buffer, first, read_back) < read_back * SECTOR_SIZE) {
        std::snprintf(scratch_text, SCRATCH_TEXT_SIZE,
                      "Bad sector(s) on track %d: this disc can't be used as a VTD disc.\r\n"
                      "You may be able to use it as a DOS disc.\n",
                      cylinder);
        show_message(scratch_text);
        return -1;
      }
    }
  }
  if (!cmd_mode) set_cursor(0, 3, 0);
  detect_medium(drive_number);  // records the kind the new disc answers as
  if (vtd_rsector(drive_number, buffer, geometry.last_sector, 1) < 0) {
    show_message("Formatting failed.\n");
    set_vector(VECTOR_DISKETTE_PARAMETERS, saved_parameters);
    return -1;
  }
  if (!quiet_mode) con_printf("Creating a VTD directory.\n");
  if (make_empty_volume(1, drive_number, medium_kind) != 0) return -1;
  // The disc is complete only once the new image is whole in its file.
  const int flushed = flush_changed_disc(drive_number);
  if (flushed != 0) {
    if (flushed != BIOS_NOT_DURABLE) show_message("Formatting failed.\n");
    return -1;
  }
  if (!quiet_mode) con_printf("Formatting is completed.\n");
  return 0;
}

void show_volume_to_erase(int drive) {
  if (detect_medium(drive) <= 0) return;
  static DiscDirectory disc;
  if (disc.load(drive) != DiscLoad::loaded) return;
  int files = 0;
  for (int i = 0; i < disc.entry_count(); ++i) {
    if (entry_type(disc.entry(i)) != TYPE_PURGED) ++files;
  }
  // The label as the catalog shows it: trailing blanks dropped, a byte that is
  // no printable character as \xHH.
  const std::uint8_t* name = disc.label() + LABEL_VOLUME_NAME;
  int length = LABEL_VOLUME_NAME_LENGTH;
  while (length > 0 && name[length - 1] == ' ') --length;
  char label[LABEL_VOLUME_NAME_LENGTH * 4 + 1] = "";
  for (int i = 0; i < length; ++i) {
    const std::size_t at = std::strlen(label);
    if (name[i] >= 0x20 && name[i] < 0x7F && name[i] != '\\') {
      label[at] = static_cast<char>(name[i]);
      label[at + 1] = '\0';
    } else {
      std::snprintf(label + at, sizeof label - at, "\\x%02X", name[i]);
    }
  }
  const std::string count = files == 0 ? "no files" : counted(static_cast<std::uint64_t>(files), "file", "files");
  con_printf("Formatting erases the VTD volume %s in drive %c: %s.\n", label, 'A' + drive, count.c_str());
}

int choose_medium() {
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(MEDIUM_MENU_LABELS, attr_key_label);
  set_cursor(0, 3, 0);
  con_printf("Please select a disc medium type.\n");
  con_printf("You need a built-in 3.5 inch drive to format a micro floppy.\n");
  con_printf("(F1) 3.5 inch single-sided micro floppy.\n");
  con_printf("(F3) 3.5 inch double-sided micro floppy.\n");
  con_printf("(F5) 5.25 inch double-sided mini floppy (360K).\n");
  con_printf("(F8) To exit this utility function.\n");
  static const char allowed[] = {SCAN_F1, SCAN_F3, SCAN_F5, SCAN_F8, 0};
  int key = read_fkey(allowed);
  clear_list_area(attr_work);
  switch (key) {
    case SCAN_F1:
      return 2;
    case SCAN_F3:
      return 3;
    case SCAN_F5:
      return 1;
    default:
      return -1;
  }
}

void initialize_disc() {
  show_vtd_warning();
  if (read_drive("Please type the drive name to use to initialize a disc.\n") != 0) return;
  if (drive_type == 2 || drive_type == 3) {
    show_message("You can not format a hard disc or external floppy!\n");
    return;
  }
  con_printf("Please insert a floppy disc you want to format into drive %c.\n", drive_letter);
  con_printf("Press [Enter] when you are ready, hit any other key to quit.\n");
  show_volume_to_erase(drive_number);
  if (!wait_enter()) return;
  // A disc DOS can read tells what it is by its media byte.
  if (read_media_byte() == 0) {
    if (media_byte == 0xF8) {
      show_message("You can not format a hard disc!\n");
      return;
    }
    if (media_byte == 0xFC || media_byte == 0xFE) {
      show_message("You can not format a single sided disc!\n");
      return;
    }
  }
  screen(0, attr_work, 1, 24);
  medium_kind = choose_medium();
  if (medium_kind > 0) format_disc();
}

}  // namespace kvr
