#include "volume/bios_disc.h"
#include "volume/sector_io.h"

namespace kvr {

void reset_volume() {
  set_bios_disc(nullptr);
  forget_disc_images();
  reset_sector_io();
}

}  // namespace kvr
