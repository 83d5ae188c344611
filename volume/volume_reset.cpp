/*
 * Returns disc images and sector I/O state to their start together, images first.
 */
#include "images/bios_disc.h"
#include "volume/sector_io.h"

namespace kvr {

void reset_volume() {
  reset_images();
  reset_sector_io();
}

}  // namespace kvr
