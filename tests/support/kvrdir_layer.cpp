// Linked into the programs of the KVR directory layer and above: each starts
// with no directory locked, as each operation of the program does.
#include "kvrdir/dir_lock.h"
#include "support/layer_resets.h"

namespace {

[[maybe_unused]] const bool registered =
    kvrtest::add_layer_reset(kvrtest::LayerRank::kvrdir, kvr::release_directory_locks);

}  // namespace
