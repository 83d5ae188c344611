// A directory file packed. A pack that fails leaves the directory file as it
// was and nothing of its own beside it.
#include <cstring>

#include "core/state.h"
#include "fuzz/fuzz_support.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::begin_input({});
  kvrfuzz::make_host_directory(kvrfuzz::host("D"));
  kvrfuzz::Bytes dir_file(data, data + size);
  kvrfuzz::write_host_file(kvrfuzz::host("D/KVRVTD.DIR"), dir_file);
  kvrfuzz::make_entry_files(kvrfuzz::host("D"), dir_file);
  std::strcpy(kvr::src_dir, "C:\\D\\");
  int result = -1;
  kvrfuzz::run([&result] { result = kvr::pack_directory(); });
  if (result != 0) {
    if (kvrfuzz::read_host_file(kvrfuzz::host("D/KVRVTD.DIR")) != dir_file) {
      kvrfuzz::fail("a pack that failed changed the directory file");
    }
    for (const char* name : {kvr::PACKED_FILE_NAME, kvr::BACKUP_COPY_NAME, kvr::PACK_JOURNAL_NAME}) {
      if (kvrfuzz::host_file_exists(kvrfuzz::host(std::string("D/") + name))) {
        kvrfuzz::fail("a pack that failed left a file of its own");
      }
    }
  }
  return 0;
}
