// Linked into the programs of the console and above: they start with the
// console at its start too.
#include "console/pc_console.h"
#include "support/layer_resets.h"

namespace {

[[maybe_unused]] const bool registered = kvrtest::add_layer_reset(kvrtest::LayerRank::console, kvr::reset_console);

}  // namespace
