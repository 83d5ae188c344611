// Linked into the test programs of the disc layer and above: their tests start
// with the disc layer at its start too.
#include "support/harness.h"
#include "volume/sector_io.h"

namespace {

[[maybe_unused]] const bool registered = kvrtest::add_layer_reset(kvr::reset_volume);

}  // namespace
