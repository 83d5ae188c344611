// A raw disc image in drive A:, found by the medium detection and listed by
// the disc catalog.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::begin_input({});
  kvrfuzz::insert_image(kvrfuzz::Bytes(data, data + size));
  kvrfuzz::run_command({"VTDCAT", "A:"});
  return 0;
}
