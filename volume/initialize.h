// Disc initialisation: formatting a floppy disc as an empty VTD volume (F1 of
// the main menu and the INITIALIZE command).
#pragma once

#include <cstdint>

namespace kvr {

extern std::uint8_t interleave_table[16];
extern std::uint8_t format_fields[16 * 4];

void initialize_disc();
int choose_medium();
int format_disc();
// Before the question whether to format: when the disc in the drive holds a
// VTD volume, a line that says what formatting erases (its label and how many
// files); nothing for a blank or unreadable disc.
void show_volume_to_erase(int drive);
void build_interleave();
int format_track(int head, int cylinder);
void prime_drive();

}  // namespace kvr
