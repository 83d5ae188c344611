// The transfers of check in on a source file from the input: the first byte
// chooses the transfer, the next bytes its figures, the rest is the source.
#include "checkio/checkin_convert.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  std::uint8_t choice = in.byte();
  std::uint32_t figure = in.dword();
  std::uint16_t record_size = in.word();
  kvrfuzz::Bytes source = in.rest();
  kvrfuzz::begin_input({});
  kvrfuzz::write_host_file(kvrfuzz::host("SOURCE"), source);
  auto size32 = static_cast<std::uint32_t>(source.size());
  kvrfuzz::run([&] {
    switch (choice % 5) {
      case 0:
      case 1: {
        int src = kvr::dos_open("C:\\SOURCE", choice % 5 == 1 ? kvr::DOS_READ_WRITE : kvr::DOS_READ);
        int dest = kvr::dos_create("C:\\DEST", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
        if (src <= 0 || dest <= 0) kvrfuzz::fail("cannot open the files of a transfer");
        if (choice % 5 == 0) {
          kvr::text_to_ascii(src, dest);
        } else {
          kvr::copy_systm_file(src, dest, figure, size32, (choice >> 3) & 1);
        }
        kvr::dos_close(src);
        kvr::dos_close(dest);
        break;
      }
      case 2: {
        int src = kvr::dos_open("C:\\SOURCE", kvr::DOS_READ);
        if (src <= 0) kvrfuzz::fail("cannot open the source");
        kvr::check_bdat_size(src, size32, record_size);
        kvr::dos_close(src);
        break;
      }
      case 3: {
        // Lengths around the source's: up to 1 KiB more, or (bit 3) up to
        // 512 bytes less.
        std::uint32_t length = size32 + figure % 1024;
        if ((choice >> 3) & 1) length = length > 512 ? length - 512 : 0;
        kvr::copy_and_pad("C:\\SOURCE", "C:\\DEST", length);
        break;
      }
      default:
        kvr::pad_file("C:\\SOURCE", static_cast<long>(figure % 4096) - 64);
        break;
    }
  });
  return 0;
}
