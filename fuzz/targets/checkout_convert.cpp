// The conversions of check out on a KVR file from the input: the first byte
// chooses ASCII or TEXT, the next two the sectors the entry claims, the rest
// is the file.
#include "checkio/check_out.h"
#include "checkio/checkout_convert.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  std::uint8_t choice = in.byte();
  std::uint16_t sectors = in.word();
  kvrfuzz::Bytes source = in.rest();
  kvrfuzz::begin_input({});
  kvrfuzz::write_host_file(kvrfuzz::host("SOURCE"), source);
  kvrfuzz::run([&] {
    kvr::checkout_entry.sector_count = sectors;
    int src = kvr::dos_open("C:\\SOURCE", kvr::DOS_READ);
    int dest = kvr::dos_create("C:\\DEST.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
    if (src <= 0 || dest <= 0) kvrfuzz::fail("cannot open the files of a conversion");
    auto length = static_cast<std::int32_t>(source.size());
    if (choice & 1) {
      kvr::text_to_dos_text(src, dest, length);
    } else {
      kvr::ascii_to_dos_text(src, dest, length);
    }
    kvr::dos_close(src);
    kvr::dos_close(dest);
  });
  return 0;
}
