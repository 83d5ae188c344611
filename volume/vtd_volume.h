// What makes the disc in a drive a VTD volume: a medium of one of the three
// kinds (detected: a 256-byte sector 1 on the first track), and a label whose
// directory lies behind the label and within the disc. An image of another
// machine's disc, or one never written (all zeros), is no VTD volume: every
// command that reads or changes a disc asks here before it trusts the label,
// and says so in the same words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/records.h"

namespace kvr {

// The label's directory (the low 16 bits of its start and length) begins
// after sector 0, has a sector at least, and ends within capacity sectors.
bool label_holds_volume(const std::uint8_t* label, std::uint32_t capacity);

// The same for the label of the disc in the drive, read already: against
// the capacity of the medium detected (kind 0 holds no VTD volume).
bool drive_label_holds_volume(int drive, const std::uint8_t* label);

enum class LabelCheck { vtd, not_vtd, unreadable };

// Reads sector 0 of the disc in the drive (its medium detected before: kind
// 0 is no VTD disc) into label and checks it against the medium's capacity.
LabelCheck read_volume_label(int drive, std::uint8_t label[SECTOR_SIZE]);

// "The disc in drive A is not an KV vtd disc.\n" for the drive, into out;
// and the same shown as the message.
void not_vtd_text(int drive, char* out, std::size_t size);
void show_not_vtd(int drive);

}  // namespace kvr
