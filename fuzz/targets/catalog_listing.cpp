// A directory file listed by the catalog of a KVR directory.
#include <cstring>

#include "catalog/catalog.h"
#include "core/state.h"
#include "fuzz/fuzz_support.h"

// Writes the raw input as D's directory file, adds DOS files for its entries, and runs the catalog
// over them; the request variables are set after begin_input, which resets them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::begin_input({});
  kvrfuzz::make_host_directory(kvrfuzz::host("D"));
  kvrfuzz::Bytes dir_file(data, data + size);
  kvrfuzz::write_host_file(kvrfuzz::host("D/KVRVTD.DIR"), dir_file);
  kvrfuzz::make_entry_files(kvrfuzz::host("D"), dir_file);
  kvr::verify_mode = 0;
  std::strcpy(kvr::catalog_target, "C:\\D\\");
  kvrfuzz::run([] { kvr::catalog_volume(0); });
  return 0;
}
