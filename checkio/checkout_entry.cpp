// The entry that check out exports: finding it by name, the statistics shown
// for it, the text options of an ASCII or TEXT file, and purging it from its
// directory file.
#include <cstring>

#include "catalog/listing_support.h"
#include "checkio/check_out.h"
#include "console/keys.h"
#include "console/labels.h"
#include "console/screen.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/source_entries.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace kvr {

// Finds one directory entry by name, shows its figures, asks how a text file is to be exported and
// marks the entry purged. The steps share checkout_entry: find_kvr_entry fills it with the entry,
// its position and the directory sector around it. show_file_statistics reads the entry copy, and
// purge_entry edits and writes back the sector image without reading it again. A successful search
// must therefore come before both, and the image must not change before the purge.
CheckoutEntry checkout_entry;

namespace {

constexpr int BDAT_HEADER_BYTES = 16;
// Reported as the record count when the file's header cannot be read.
constexpr std::int32_t UNKNOWN_RECORD_COUNT = 256;
// F1, F5, F6, F8.
constexpr char TEXT_OPTION_KEYS[] = {SCAN_F1, SCAN_F5, SCAN_F6, SCAN_F8, 0};

bool read_sector(int handle, std::uint32_t sector, std::uint8_t* buffer) {
  const long offset = static_cast<long>(sector) * SECTOR_SIZE;
  // A short read counts as a failure, so callers never work on a partly filled sector.
  return dos_seek(handle, offset, DOS_SEEK_SET) == offset && dos_read(handle, buffer, SECTOR_SIZE) == SECTOR_SIZE;
}

std::int32_t bdat_record_count(int source) {
  std::uint8_t header[BDAT_HEADER_BYTES];
  if (dos_seek(source, 0, DOS_SEEK_SET) != 0) return UNKNOWN_RECORD_COUNT;
  if (dos_read(source, header, sizeof header) != BDAT_HEADER_BYTES) return UNKNOWN_RECORD_COUNT;
  return static_cast<std::int32_t>(get_be32(header + BDAT_RECORD_COUNT));
}

}  // namespace

int find_kvr_entry(int handle, const char* name) {
  std::uint8_t label[SECTOR_SIZE];
  if (!read_sector(handle, 0, label)) return -1;
  const std::uint32_t first = static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_START));
  EntrySource entries;
  entries.attach_directory(handle, static_cast<std::uint16_t>(first),
                           static_cast<std::uint16_t>(get_be32(label + LABEL_DIR_LENGTH)), false);
  SourceEntry e;
  for (;;) {
    if (entries.next(e) != SourceRead::entry) return -1;
    const std::uint16_t type = entry_type(e.entry);
    if (type == TYPE_PURGED) continue;
    if (std::memcmp(e.entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) != 0) continue;
    checkout_entry.index = e.index;
    checkout_entry.sector = first + static_cast<std::uint32_t>(e.index / ENTRIES_PER_SECTOR);
    // The image of the entry's sector, which purge_entry writes back.
    if (!read_sector(handle, checkout_entry.sector, checkout_entry.sector_image)) return -1;
    std::memcpy(checkout_entry.entry, e.entry, ENTRY_SIZE);
    checkout_entry.sector_count = get_be32(e.entry + ENTRY_SECTOR_COUNT);
    return type;
  }
}

void show_file_statistics(int source) {
  const std::uint8_t* entry = checkout_entry.entry;
  const std::uint16_t type = entry_type(entry);
  con_write("Please note the following statistics of the source KVR file.\n");
  con_printf("File type: %s\n", statistics_type_text(type));
  con_printf("File size: %ld blocks\n", static_cast<long>(checkout_entry.sector_count));
  if (!has_record_header(type)) return;
  // The entry holds the record size in 16-bit words, so a stored 128 is shown as 256 bytes.
  con_printf("Record Size: %d\n", 2 * get_be16(entry + ENTRY_RECORD_WORDS));
  con_printf("Number of logical records: %ld.\n", static_cast<long>(bdat_record_count(source)));
}

int ask_text_options(int* purge) {
  clear_input_area(attr_work);
  clear_list_area(attr_work);
  set_cursor(0, 3, 0);
  con_write("The source file is an ASCII or TEXT type file.  Your options are:\n");
  con_write("(F1) Export without format change.\n");
  con_write("(F5) Convert to DOS text format and delete the original from the KVR system.\n");
  con_write("(F6) Convert to DOS text format and keep the original in the KVR system.\n");
  con_write("(F8) Exit this utility.\n");
  draw_key_bar(attr_key_number, attr_key_label);
  draw_label_set(CHECKOUT_OPTION_LABELS, attr_key_label);
  const int key = read_fkey(TEXT_OPTION_KEYS);
  *purge = key == SCAN_F6 ? 0 : 1;
  if (key == SCAN_F8) return -1;
  // F1 asks for an unchanged export (0), F5 and F6 for conversion (1); F8 has already left with
  // -1.
  return key == SCAN_F1 ? 0 : 1;
}

// Sector and index must be those of the entry last found, because the sector image in
// checkout_entry is what gets written.
int purge_entry(int handle, std::uint32_t sector, int index) {
  std::uint8_t* image = checkout_entry.sector_image;
  std::uint8_t* type = image + (index % ENTRIES_PER_SECTOR) * ENTRY_SIZE + ENTRY_FILE_TYPE;
  const std::uint8_t old_type[2] = {type[0], type[1]};
  const long offset = static_cast<long>(sector) * SECTOR_SIZE;
  auto write_sector = [&]() {
    return dos_seek(handle, offset, DOS_SEEK_SET) == offset && dos_write(handle, image, SECTOR_SIZE) == SECTOR_SIZE;
  };
  // The entry's name record, read first so that a purge cut short can put it
  // back. A table that would lie over the label or the directory is not written.
  const bool has_record = name_table_after_directory(name_table_sector);
  std::uint8_t record[NAME_RECORD_SIZE] = {};
  // Name records are addressed by the directory-wide index, unlike the entry, which is addressed
  // by its slot within the sector.
  const long record_at = static_cast<long>(name_table_sector) * SECTOR_SIZE + static_cast<long>(index) * NAME_RECORD_SIZE;
  if (has_record && dos_seek(handle, record_at, DOS_SEEK_SET) == record_at) {
    const int got = dos_read(handle, record, NAME_RECORD_SIZE);
    // Reading nothing is accepted and leaves the record all zeros. Failures up to here return
    // before the image or the file has been changed.
    if (got != 0 && got != NAME_RECORD_SIZE) return -1;  // none beyond the end of the file
  } else if (has_record) {
    return -1;
  }
  put_be16(type, TYPE_PURGED);
  bool ok = write_sector();
  // The name record is touched only once the purged entry is on disc.
  if (ok && has_record) ok = store_plain_name_record(handle, nullptr, index, 1) == 0;
  if (ok) return 0;
  // Either both changes are made or neither: the entry stays live under the
  // name it had.
  type[0] = old_type[0];
  type[1] = old_type[1];
  // The result is not checked, since the purge is reported as failed either way.
  write_sector();
  if (has_record && dos_seek(handle, record_at, DOS_SEEK_SET) == record_at) {
    best_effort(dos_write(handle, record, NAME_RECORD_SIZE));
  }
  return -1;
}

}  // namespace kvr
