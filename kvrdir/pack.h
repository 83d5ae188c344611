// Pack: rewrites a directory file without its purged entries.
#pragma once

namespace kvr {

int pack_directory();

}  // namespace kvr
