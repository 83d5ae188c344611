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
void build_interleave();
int format_track(int head, int cylinder);
void prime_drive();

}  // namespace kvr
