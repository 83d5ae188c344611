// Linked into the programs of the disc layer and above: they start with the
// disc layer at its start too.
#include "support/layer_resets.h"
#include "volume/sector_io.h"

namespace {

[[maybe_unused]] const bool registered = kvrtest::add_layer_reset(kvrtest::LayerRank::volume, kvr::reset_volume);

}  // namespace
