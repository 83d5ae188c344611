// Linked into the test programs of the KVR directory layer and above: each
// test starts with no directory locked, as each operation of the program does.
#include "kvrdir/dir_lock.h"
#include "support/harness.h"

namespace {

[[maybe_unused]] const bool registered = kvrtest::add_layer_reset(kvr::release_directory_locks);

}  // namespace
