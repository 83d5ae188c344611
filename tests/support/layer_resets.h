// The one list of layer resets the test programs, the benchmarks and the fuzz
// targets put the program back to its start with. The core and the platform
// are always there; a layer above registers its reset from the support code
// of the programs that link it (support/harness.cpp for the console,
// support/volume_layer.cpp for the disc layer, support/kvrdir_layer.cpp for
// the KVR directory layer), so that a program never links
// a layer for its reset's sake.
#pragma once

namespace kvrtest {

// Where a registered reset runs: the resets run from the lowest layer up.
enum class LayerRank { images = 1, console = 2, volume = 3, kvrdir = 4 };

// Registers the reset of a layer above the platform (from a static object).
// False when the list is full.
bool add_layer_reset(LayerRank rank, void (*reset)());

// Every layer back at its start: the shared state, the platform, then the
// registered layers from the lowest up.
void reset_layers();

}  // namespace kvrtest
