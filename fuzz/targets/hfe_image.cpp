// An HFE image taken in, then put in drive A: for the medium detection and a
// few sector reads; with bit 0 of the first byte one sector is written back
// changed and the image flushed. A flushed image is taken in again and holds
// the sector as written; an image that is refused is never written.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "images/hfe_image.h"
#include "volume/bios_disc.h"
#include "volume/sector_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  std::uint8_t flags = in.byte();
  kvrfuzz::Bytes image = in.rest();

  bool unsupported = false;
  kvr::HfeFormat model;
  const bool sound = model.take(image, &unsupported).empty();

  kvrfuzz::begin_input({});
  kvrfuzz::insert_image(image);
  kvrfuzz::run([flags, sound, &image] {
    int kind = kvr::detect_medium(0);
    const bool hfe = kvr::is_hfe_image(image.data(), image.size());
    if (kind <= 0) {
      if (hfe && !sound && kvrfuzz::read_host_file(kvrfuzz::host("disc.img")) != image) {
        kvrfuzz::fail("a refused image changed");
      }
      return;
    }
    std::uint8_t sector[256];
    for (std::uint32_t s = 0; s < 4; ++s) {
      if (kvr::vtd_rsector(0, sector, s, 1) != 256) continue;
      if ((flags & 1) == 0) continue;
      sector[flags % 256] ^= 0x5A;
      if (kvr::vtd_wsector(0, sector, s, 1) != 256) break;
      if (kvr::flush_disc_images() == 0 && hfe) {
        bool refused = false;
        kvr::HfeFormat written;
        if (!written.take(kvrfuzz::read_host_file(kvrfuzz::host("disc.img")), &refused).empty()) {
          kvrfuzz::fail("a flushed image is not taken in");
        }
        kvr::forget_disc_images();
        std::uint8_t back[256];
        if (kvr::detect_medium(0) != kind || kvr::vtd_rsector(0, back, s, 1) != 256 ||
            std::memcmp(back, sector, 256) != 0) {
          kvrfuzz::fail("a written sector does not read back");
        }
      }
      break;
    }
  });
  return 0;
}
