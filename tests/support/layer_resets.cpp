/*
 * Keeps the registered resets in a fixed array sorted by rank, which reset_layers runs through
 * after the core and platform.
 */
#include "support/layer_resets.h"

#include "core/state.h"
#include "platform/host.h"

namespace kvrtest {

namespace {

struct Registered {
  LayerRank rank;
  void (*reset)();
};

constexpr int MAX_LAYER_RESETS = 8;
Registered layer_resets[MAX_LAYER_RESETS];
int layer_reset_count = 0;

}  // namespace

bool add_layer_reset(LayerRank rank, void (*reset)()) {
  if (layer_reset_count == MAX_LAYER_RESETS) return false;
  // Kept in rank order whatever order the static objects register in.
  int at = layer_reset_count;
  // With volume (3) held, images (1) moves it to slot 1 and takes slot 0; equal ranks keep their
  // order of registration.
  while (at > 0 && layer_resets[at - 1].rank > rank) {
    layer_resets[at] = layer_resets[at - 1];
    --at;
  }
  layer_resets[at] = Registered{rank, reset};
  ++layer_reset_count;
  return true;
}

void reset_layers() {
  kvr::reset_shared_state();
  kvr::reset_platform();
  for (int i = 0; i < layer_reset_count; ++i) layer_resets[i].reset();
}

}  // namespace kvrtest
