#include "volume/bios_disc.h"
#include "volume/image_faults.h"
#include "volume/sector_io.h"

namespace kvr {

void reset_volume() {
  clear_image_faults();
  reset_image_call_counts();
  set_bios_disc(nullptr);
  forget_disc_images();
  reset_sector_io();
}

}  // namespace kvr
