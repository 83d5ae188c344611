// A directory file packed while one file call fails: the first three bytes
// choose the call, which one of its kind, and how it fails; the rest is the
// directory file. Whether the pack succeeds or fails, once the next operation
// has put right what it left, no byte of any file that was there is lost (the
// old directory file lives on as the backup after a pack), and neither the
// journal nor the backup being written is left beside the directory file. (A
// pack whose last swap fails keeps its packed copy for the user, and says so.)
#include <cstring>
#include <string>

#include "core/state.h"
#include "fuzz/fuzz_support.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/pack.h"
#include "platform/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  const int kinds = static_cast<int>(kvr::FileCall::count);
  const int call = in.byte() % (kinds + 1);  // kinds: no fault at all
  const int nth = 1 + in.byte() % 32;
  const std::uint8_t how = in.byte();
  kvrfuzz::Bytes dir_file = in.rest();

  kvrfuzz::begin_input({});
  const std::string dir = kvrfuzz::host("D");
  kvrfuzz::make_host_directory(dir);
  kvrfuzz::write_host_file(dir + "/KVRVTD.DIR", dir_file);
  kvrfuzz::make_entry_files(dir, dir_file);
  const auto before = kvrfuzz::snapshot(dir);

  if (call < kinds) {
    kvr::FileFault fault{static_cast<kvr::FileCall>(call), nth, static_cast<kvr::FileFault::Kind>(how % 3)};
    fault.count = how / 3;  // bytes a short transfer moves
    kvr::inject_file_fault(fault);
  }
  std::strcpy(kvr::src_dir, "C:\\D\\");
  kvrfuzz::run([] { kvr::pack_directory(); });
  kvr::clear_file_faults();
  kvrfuzz::run([] { kvr::recover_directory("C:\\D\\"); });

  const auto after = kvrfuzz::snapshot(dir);
  for (const auto& [name, bytes] : before) {
    bool kept = false;
    for (const auto& [later_name, later_bytes] : after) kept = kept || later_bytes == bytes;
    if (!kept) kvrfuzz::fail(("the bytes of " + name + " were lost").c_str());
  }
  for (const char* name : {kvr::BACKUP_COPY_NAME, kvr::PACK_JOURNAL_NAME}) {
    if (after.count(name) != 0) kvrfuzz::fail("a file of the pack was left beside the directory file");
  }
  return 0;
}
