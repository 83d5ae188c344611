// A directory file checked by verify, its questions answered by keys from the
// input: one byte of key count, the keys, then the directory file.
#include <cstring>

#include "catalog/catalog.h"
#include "core/state.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  kvrfuzz::Bytes keys = in.take(in.byte());
  kvrfuzz::Bytes dir_file = in.rest();
  kvrfuzz::begin_input(keys);
  kvrfuzz::make_host_directory(kvrfuzz::host("D"));
  kvrfuzz::write_host_file(kvrfuzz::host("D/KVRVTD.DIR"), dir_file);
  kvrfuzz::make_entry_files(kvrfuzz::host("D"), dir_file);
  kvr::verify_mode = 1;
  std::strcpy(kvr::catalog_target, "C:\\D\\");
  kvrfuzz::run([] { kvr::catalog_volume(0); });
  return 0;
}
