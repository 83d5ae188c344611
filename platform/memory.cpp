// Memory blocks as DOS hands them out: the work buffer, and a limit tests set
// to make allocations fail.
#include <cstdlib>

#include "platform/dos.h"
#include "platform/host.h"

namespace kvr {

namespace {

// Held in a plain table so that blocks stay reachable until they are released.
constexpr int BLOCK_SLOTS = 256;
void* blocks[BLOCK_SLOTS];
int block_count = 0;
long allocation_limit = -1;

}  // namespace

std::uint8_t* alloc_block(unsigned size) {
  if (allocation_limit >= 0 && static_cast<unsigned long>(size) > static_cast<unsigned long>(allocation_limit)) {
    return nullptr;
  }
  if (block_count >= BLOCK_SLOTS) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  blocks[block_count++] = block;
  return static_cast<std::uint8_t*>(block);
}

void set_allocation_limit(long limit) { allocation_limit = limit < 0 ? -1 : limit; }

void free_all_blocks() {
  for (int i = 0; i < block_count; ++i) {
    std::free(blocks[i]);
    blocks[i] = nullptr;
  }
  block_count = 0;
}

}  // namespace kvr
