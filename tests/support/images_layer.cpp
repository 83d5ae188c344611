// Linked into the programs of the disc images alone (above them the volume's
// reset takes the images back to their start too).
#include "images/bios_disc.h"
#include "support/layer_resets.h"

namespace {

[[maybe_unused]] const bool registered = kvrtest::add_layer_reset(kvrtest::LayerRank::images, kvr::reset_images);

}  // namespace
