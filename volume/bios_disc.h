// The BIOS disc services (reset, read and write one sector by cylinder, head and
// sector ID, format a track, disc type, media type). The host provides them over
// the disc image in each floppy drive; tests may put their own in place.
#pragma once

#include <cstdint>

namespace kvr {

// BIOS status values.
inline constexpr int BIOS_OK = 0x00;
inline constexpr int BIOS_BAD_COMMAND = 0x01;   // a request the drive cannot carry out
inline constexpr int BIOS_WRITE_PROTECTED = 0x03;
inline constexpr int BIOS_SECTOR_NOT_FOUND = 0x04;
inline constexpr int BIOS_DATA_ERROR = 0x10;
inline constexpr int BIOS_CONTROLLER_FAILURE = 0x20;  // the host could not read or write the image file
inline constexpr int BIOS_NOT_READY = 0x80;

// The interrupt vector that points at the diskette parameter table in force
// (byte 3 the sector size code, byte 4 the sectors per track, byte 8 the
// format fill byte).
inline constexpr int VECTOR_DISKETTE_PARAMETERS = 0x1E;

class BiosDisc {
 public:
  virtual ~BiosDisc() = default;
  virtual void reset(int drive) = 0;
  // One sector of the size given by the installed diskette parameter table.
  virtual int read_sector(int drive, int head, int cylinder, int sector_id, std::uint8_t* buffer) = 0;
  virtual int write_sector(int drive, int head, int cylinder, int sector_id, const std::uint8_t* buffer) = 0;
  // fields: 4 bytes per sector (cylinder, head, sector ID, size code).
  virtual int format_track(int drive, int head, int cylinder, int sector_count, const std::uint8_t* fields) = 0;
  // 0 no drive, 1 diskette without change line, 2 with change line, 3 fixed disc.
  virtual int disc_type(int drive) = 0;
  virtual void set_media_type(int drive, int type) = 0;
};

BiosDisc& bios_disc();
void set_bios_disc(BiosDisc* disc);  // nullptr: the disc images of the drives

// Writes every change the host disc services hold for the disc images into
// the image files, durably: 0, or the BIOS status of the first failure (the
// image in question is then as it was before the changes, and the failure
// has been reported on standard error in command-line mode). Runs by itself
// before every wait for a key or a line and before the program ends; an
// operation calls it where it must report a failure itself.
int flush_disc_images();

// The host disc services keep what they learnt of each image file (its format,
// its parsed tracks, the layout of a raw image being formatted) while the file
// stays as they left it; this forgets all of it, changes not yet written too
// (tests: a fresh start of the program).
void forget_disc_images();

}  // namespace kvr
