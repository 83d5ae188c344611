// A directory file checked by verify, its questions answered by keys from the
// input: one byte of key count, the keys, then the directory file. Whatever
// it repairs, verify changes no byte of a DOS file it found (only the
// directory file itself), and leaves no file of a repair behind.
#include <cstring>

#include "catalog/catalog.h"
#include "core/state.h"
#include "fuzz/fuzz_support.h"
#include "kvrdir/directory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  kvrfuzz::Bytes keys = in.take(in.byte());
  kvrfuzz::Bytes dir_file = in.rest();
  kvrfuzz::begin_input(keys);
  const std::string dir = kvrfuzz::host("D");
  kvrfuzz::make_host_directory(dir);
  kvrfuzz::write_host_file(dir + "/KVRVTD.DIR", dir_file);
  kvrfuzz::make_entry_files(dir, dir_file);
  const auto before = kvrfuzz::snapshot(dir);
  kvr::verify_mode = 1;
  std::strcpy(kvr::catalog_target, "C:\\D\\");
  kvrfuzz::run([] { kvr::catalog_volume(0); });

  const auto after = kvrfuzz::snapshot(dir);
  for (const auto& [name, bytes] : before) {
    if (name == kvr::DIR_FILE_NAME || bytes.empty()) continue;
    auto found = after.find(name);
    if (found == after.end() || found->second != bytes) kvrfuzz::fail(("verify changed " + name).c_str());
  }
  if (after.count(kvr::REPAIR_FILE_NAME) != 0) kvrfuzz::fail("verify left the file of a repair");
  return 0;
}
