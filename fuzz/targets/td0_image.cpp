// A Teledisk image put in drive A: for the medium detection and reads of the
// first sectors; every write to it is refused and the file keeps its bytes.
// An image whose every track reads converts to an ImageDisk image that loads
// and reads every sector as the Teledisk image does.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "images/imd_image.h"
#include "images/td0_image.h"
#include "platform/host_calls.h"
#include "volume/bios_disc.h"
#include "volume/sector_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  kvrfuzz::Bytes image = in.rest();

  kvr::Td0Image model;
  kvr::DiscImage disc;
  if (model.load(image).empty() && model.tracks_of_disc(&disc)) {
    kvr::ImdFormat imd;
    kvrfuzz::Bytes bytes;
    std::vector<std::string> not_held;
    std::string why;
    if (imd.make_image(disc, &bytes, &not_held, &why)) {
      kvr::ImdImage again;
      if (!again.load(bytes).empty()) kvrfuzz::fail("a converted image does not load");
      for (const kvr::DiscTrack& t : disc.tracks) {
        for (const kvr::DiscSector& s : t.sectors) {
          std::vector<std::uint8_t> a(static_cast<std::size_t>(128) << s.size_code), b(a.size());
          const int from_td0 = model.read(t.head, t.cylinder, s.id, s.size_code, a.data());
          const int from_imd = again.read(t.head, t.cylinder, s.id, s.size_code, b.data());
          if (s.cylinder != t.cylinder || s.head != t.head) continue;  // not where a read looks
          if ((from_td0 == kvr::BIOS_OK) != (from_imd == kvr::BIOS_OK) || (from_td0 == kvr::BIOS_OK && a != b)) {
            kvrfuzz::fail("a sector reads otherwise once converted");
          }
        }
      }
    }
  }

  kvrfuzz::begin_input({});
  kvrfuzz::insert_image(image);
  // The drive takes a file for a Teledisk image by its first two bytes.
  const bool td0 = kvr::is_td0_image(image.data(), image.size());
  kvrfuzz::run([&image, td0] {
    int kind = kvr::detect_medium(0);
    if (kind <= 0) return;
    std::uint8_t sector[256];
    for (std::uint32_t s = 0; s < 4; ++s) {
      if (kvr::vtd_rsector(0, sector, s, 1) != 256) continue;
      sector[0] ^= 0x5A;
      kvr::vtd_wsector(0, sector, s, 1);
      kvr::best_effort(kvr::flush_disc_images());
      if (td0 && kvrfuzz::read_host_file(kvrfuzz::host("disc.img")) != image) {
        kvrfuzz::fail("a Teledisk image was written");
      }
      break;
    }
  });
  return 0;
}
