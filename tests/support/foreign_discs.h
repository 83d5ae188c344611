// VTD discs as other machines make them, drawn from a seed: the directory
// anywhere from sector 1 to 4 and 1 to 32 sectors long, a label whose
// geometry fields hold zeros, garbage or the right figures (and garbage in
// the fields nobody reads), raw and ImageDisk images (interleaved), images
// that end after the last used sector, names with blanks, "/" and lower
// case, purged entries (their sectors still there, or their fields zeroed),
// files of no sectors, gaps between files, files out of the directory's
// order, files that reach past this program's own layout up to the medium's
// end, empty discs, full discs, full directories without an end marker, and
// garbage in the slots after the end marker. Every data sector holds its own
// pattern (sector_pattern), so that a byte moved or lost shows. Built on the
// tests' own volume builder and image writers only; the same seed gives the
// same disc on every machine.
#pragma once

#include <cstdint>
#include <string>

#include "support/volume_builder.h"

namespace kvrtest {

// A small deterministic generator (splitmix64): the same numbers everywhere,
// unlike the standard distributions.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // 0 to n - 1 (n > 0).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  bool chance(std::uint32_t one_in) { return below(one_in) == 0; }

 private:
  std::uint64_t state_;
};

struct ForeignDisc {
  std::uint32_t seed = 0;
  int kind = 1;        // medium kind 1-3
  int interleave = 0;  // 0: a raw image; 1-4: an ImageDisk image with that step
  int dir_start = 2;
  int dir_length = 1;
  int entries = 0;     // entries before the end marker (every slot when there is none)
  // The sectors the image holds: the medium's, or fewer (an image that ends
  // after the sectors that were used, a whole number of tracks for
  // ImageDisk), never before the end of the directory or of a file.
  int image_sectors = 0;
  // Every sector the image holds, as a raw image holds them; for ImageDisk
  // every sector of the medium, the ones it does not hold zeros.
  Bytes raw;

  // The image file's bytes (raw, or ImageDisk), and its name's extension.
  Bytes image() const;
  std::string extension() const { return interleave == 0 ? ".img" : ".imd"; }
  // What the disc is, for a failure message.
  std::string summary() const;
};

ForeignDisc foreign_disc(std::uint32_t seed);

}  // namespace kvrtest
