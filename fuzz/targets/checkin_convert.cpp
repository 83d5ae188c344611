// The transfers of check in on a source from the input: the first byte
// chooses the transfer and the sizes of the pieces the codecs are fed in, the
// next bytes its figures, the rest is the source.
#include "checkio/checkin_convert.h"
#include "checkio/codecs.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  std::uint8_t choice = in.byte();
  std::uint32_t figure = in.dword();
  std::uint16_t record_size = in.word();
  kvrfuzz::Bytes source = in.rest();
  auto size32 = static_cast<std::uint32_t>(source.size());
  const std::size_t piece = 1 + (figure >> 16) % 700;
  const std::size_t room = 1 + (figure & 0xFFFF) % 1500;
  bool broken = false;
  switch (choice % 5) {
    case 0: {
      kvr::TextEncoder codec((choice >> 3) & 1);
      const kvrfuzz::Bytes out = kvrfuzz::run_codec(codec, source, piece, room, &broken);
      if (broken || out.size() % 256 != 0 || out.size() != kvr::sectors_for(codec.bytes_made()) * 256u) {
        kvrfuzz::fail("ASCII data does not fill its sectors exactly");
      }
      return 0;
    }
    case 1: {
      kvr::SystmEncoder codec(figure);
      const kvrfuzz::Bytes out = kvrfuzz::run_codec(codec, source, piece, room, &broken);
      std::uint8_t address[4];
      kvr::put_be32(address, figure);
      if (broken || out.size() < 4 || !std::equal(address, address + 4, out.begin()) || out.size() % 256 != 0) {
        kvrfuzz::fail("a SYSTM copy without its address or its fill");
      }
      return 0;
    }
    case 3: {
      // Lengths around the source's: up to 1 KiB more, or (bit 3) up to
      // 512 bytes less.
      std::uint32_t length = size32 + figure % 1024;
      if ((choice >> 3) & 1) length = length > 512 ? length - 512 : 0;
      kvr::PadEncoder codec(length);
      const kvrfuzz::Bytes out = kvrfuzz::run_codec(codec, source, piece, room, &broken);
      if (broken != (size32 > length) || (!broken && out.size() != length)) kvrfuzz::fail("a padded copy of the wrong length");
      return 0;
    }
    default:
      break;
  }
  kvrfuzz::begin_input({});
  kvrfuzz::write_host_file(kvrfuzz::host("SOURCE"), source);
  kvrfuzz::run([&] {
    if (choice % 5 == 2) {
      int src = kvr::dos_open("C:\\SOURCE", kvr::DOS_READ);
      if (src <= 0) kvrfuzz::fail("cannot open the source");
      kvr::check_bdat_size(src, size32, record_size);
      kvr::best_effort(kvr::dos_close(src));
    } else {
      kvr::pad_file("C:\\SOURCE", static_cast<long>(figure % 4096) - 64);
    }
  });
  return 0;
}
