/*
 * Writes a volume's bytes as KVRVTD.DIR with the given files beside it, taking write permission
 * away only once each file is written.
 */
#include "support/platform_harness.h"
#include "support/volume_builder.h"

namespace kvrtest {

void write_kvr_directory(const std::string& host_dir, const Volume& volume,
                         const std::map<std::string, std::vector<std::uint8_t>>& files) {
  make_directory(host_dir);
  write_file(host_dir + "/KVRVTD.DIR", volume.bytes());
  make_read_only(host_dir + "/KVRVTD.DIR");
  for (const auto& [name, bytes] : files) {
    write_file(host_dir + "/" + name, bytes);
    make_read_only(host_dir + "/" + name);
  }
}

}  // namespace kvrtest
