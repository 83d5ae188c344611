/*
 * Decides whether a disc is a VTD volume and words the refusal. The medium kind comes from
 * drive_medium, so detection must run first. read_volume_label rejects kind 0 before any read,
 * then checks the label's directory against the kind's capacity.
 */
#include "volume/vtd_volume.h"

#include <cstdio>

#include "console/screen.h"
#include "volume/sector_io.h"

namespace kvr {

bool label_holds_volume(const std::uint8_t* label, std::uint32_t capacity) {
  const std::uint32_t start = get_be16(label + LABEL_DIR_START + 2);
  const std::uint32_t length = get_be16(label + LABEL_DIR_LENGTH + 2);
  // Both values are at most 65535, so the sum cannot wrap. With capacity 1056, start 1 and length
  // 1055 just fit.
  return start >= 1 && length >= 1 && start + length <= capacity;
}

namespace {

int medium_of(int drive) { return drive >= 0 && drive < MEDIUM_DRIVES ? drive_medium[drive] : 1; }

}  // namespace

bool drive_label_holds_volume(int drive, const std::uint8_t* label) {
  const int kind = medium_of(drive);
  return kind != 0 && label_holds_volume(label, disc_capacity(kind));
}

LabelCheck read_volume_label(int drive, std::uint8_t label[SECTOR_SIZE]) {
  if (medium_of(drive) == 0) return LabelCheck::not_vtd;
  if (vtd_rsector(drive, label, 0, 1) != SECTOR_SIZE) return LabelCheck::unreadable;
  return drive_label_holds_volume(drive, label) ? LabelCheck::vtd : LabelCheck::not_vtd;
}

void not_vtd_text(int drive, char* out, std::size_t size) {
  std::snprintf(out, size, "The disc in drive %c is not an KV vtd disc.\n", 'A' + drive);
}

void show_not_vtd(int drive) {
  char text[64];
  not_vtd_text(drive, text, sizeof text);
  show_message(text);
}

}  // namespace kvr
