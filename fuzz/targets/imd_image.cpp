// An ImageDisk image parsed, then put in drive A: for the medium detection and
// a few sector reads; with bit 0 of the first byte one sector is written back
// changed and the image flushed. An image that loads serializes to one that
// loads to the same bytes, and a flushed image loads again.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "volume/bios_disc.h"
#include "images/imd_image.h"
#include "volume/sector_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  std::uint8_t flags = in.byte();
  kvrfuzz::Bytes image = in.rest();

  kvr::ImdImage model;
  if (model.load(image).empty()) {
    kvrfuzz::Bytes serialized = model.serialize();
    kvr::ImdImage again;
    if (!again.load(serialized).empty()) kvrfuzz::fail("a loaded image serializes to one that does not load");
    if (again.serialize() != serialized) kvrfuzz::fail("serializing a loaded image is not stable");
  }

  // The drive takes a file for an ImageDisk image by its first four bytes.
  const bool imd = image.size() >= 4 && std::memcmp(image.data(), "IMD ", 4) == 0;
  kvrfuzz::begin_input({});
  kvrfuzz::insert_image(image);
  kvrfuzz::run([flags, imd] {
    int kind = kvr::detect_medium(0);
    if (kind <= 0) return;
    std::uint8_t sector[256];
    for (std::uint32_t s = 0; s < 4; ++s) {
      if (kvr::vtd_rsector(0, sector, s, 1) != 256) continue;
      if ((flags & 1) == 0) continue;
      sector[flags % 256] ^= 0x5A;
      kvr::vtd_wsector(0, sector, s, 1);
      if (kvr::flush_disc_images() == 0 && imd) {
        kvr::ImdImage written;
        if (!written.load(kvrfuzz::read_host_file(kvrfuzz::host("disc.img"))).empty()) {
          kvrfuzz::fail("a flushed image does not load");
        }
      }
      break;
    }
  });
  return 0;
}
