#include "volume/sector_io.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"
#include "volume/bios_disc.h"
#include "volume/records.h"

namespace kvr {

namespace {

inline constexpr int VECTOR_BREAK = 0x23;
inline constexpr int SECTORS_PER_TRACK = 16;
inline constexpr int TRIES = 3;
// A result is a signed 16-bit number, so one call moves at most 127 sectors.
inline constexpr int MAX_TRANSFER_SECTORS = 127;

constexpr std::uint8_t START_PARAMETERS[DISKETTE_PARAMETER_BYTES] = {
    0xCF,  // step rate, head unload time
    0x02,  // head load time, DMA mode
    0x25,  // motor-off delay
    0x01,  // sector size code: 256 bytes
    0x10,  // last sector number on a track
    0x18,  // gap length for read and write
    0xFF,  // data length
    0x32,  // gap length for formatting
    0xFF,  // fill byte for formatting
    0x0F,  // head settle time
    0x08,  // motor start time
};

// What vector 0x23 points at while a detection runs: a break given then is
// taken by the detection after its current trial instead of ending the program.
const std::uint8_t detection_break_exit = 0;

// 0xFF00 + status as a signed 16-bit number.
int failure_code(int status) { return (status & 0xFF) - 256; }

// Puts the vectors an operation replaced back whichever way it ends.
class SavedVector {
 public:
  explicit SavedVector(int number) : number_(number), saved_(get_vector(number)) {}
  ~SavedVector() { set_vector(number_, saved_); }
  SavedVector(const SavedVector&) = delete;
  SavedVector& operator=(const SavedVector&) = delete;

 private:
  int number_;
  const void* saved_;
};

bool drive_served(int drive) { return drive >= 0 && drive < MEDIUM_DRIVES; }

// One sector with up to the tries given; the drive is reset after every
// failed try, and a drive that is not ready is not tried again.
int sector_with_tries(bool writing, int drive, int head, int cylinder, int sector_id, std::uint8_t* read_into,
                      const std::uint8_t* write_from, int tries = TRIES) {
  BiosDisc& bios = bios_disc();
  int status = BIOS_OK;
  for (int attempt = 0; attempt < tries; ++attempt) {
    status = writing ? bios.write_sector(drive, head, cylinder, sector_id, write_from)
                     : bios.read_sector(drive, head, cylinder, sector_id, read_into);
    if (status == BIOS_OK) return BIOS_OK;
    bios.reset(drive);
    if (status == BIOS_NOT_READY) break;
  }
  bios.gave_up(drive);
  return status;
}

// A transfer of 127 sectors touches at most nine tracks.
inline constexpr int MAX_TRANSFER_TRACKS = MAX_TRANSFER_SECTORS / SECTORS_PER_TRACK + 2;

int transfer(bool writing, int drive, std::uint8_t* read_into, const std::uint8_t* write_from, std::uint32_t sector,
             int count) {
  if (count == 0) return 0;
  if (!drive_served(drive) || count < 0 || count > MAX_TRANSFER_SECTORS) return failure_code(BIOS_BAD_COMMAND);
  SavedVector saved(VECTOR_DISKETTE_PARAMETERS);
  diskette_parameters[4] = SECTORS_PER_TRACK;
  set_vector(VECTOR_DISKETTE_PARAMETERS, diskette_parameters);

  const int kind = drive_medium[drive];
  TrackRun runs[MAX_TRANSFER_TRACKS];
  int run_count = 0;
  std::uint16_t s = static_cast<std::uint16_t>(sector);
  for (int left = count; left > 0;) {
    DiscAddress address = map_vtd_sector(kind, s);
    int chunk = std::min(left, SECTORS_PER_TRACK - s % SECTORS_PER_TRACK);
    runs[run_count++] = TrackRun{address.head, address.cylinder, address.sector_id, chunk};
    s = static_cast<std::uint16_t>(s + chunk);
    left -= chunk;
  }

  // The whole transfer in one go first; that try is the first of every
  // sector's tries, and a failure is then found sector by sector.
  BiosDisc& bios = bios_disc();
  int tries = TRIES;
  int status = writing ? bios.write_runs(drive, runs, run_count, write_from)
                       : bios.read_runs(drive, runs, run_count, read_into);
  if (status == BIOS_OK) return count * SECTOR_SIZE;
  if (status != BIOS_RUNS_NOT_SERVED) {
    bios.reset(drive);
    if (status == BIOS_NOT_READY) {
      bios.gave_up(drive);
      return failure_code(status);
    }
    tries = TRIES - 1;
  }

  int done = 0;  // bytes of the whole tracks transferred
  for (int r = 0; r < run_count; ++r) {
    const TrackRun& run = runs[r];
    status = BIOS_OK;
    for (int i = 0; i < run.count && status == BIOS_OK; ++i) {
      int offset = done + i * SECTOR_SIZE;
      status = sector_with_tries(writing, drive, run.head, run.cylinder, run.first_id + i,
                                 read_into ? read_into + offset : nullptr, write_from ? write_from + offset : nullptr,
                                 tries);
    }
    if (status != BIOS_OK) return done != 0 ? done : failure_code(status);
    done += run.count * SECTOR_SIZE;
  }
  return done;
}

// The disc has the sector: a read of it finds one, readable or not.
bool has_sector(int drive, std::uint32_t sector) {
  std::uint8_t buffer[SECTOR_SIZE];
  return vtd_rsector(drive, buffer, sector, 1) != failure_code(BIOS_SECTOR_NOT_FOUND);
}

}  // namespace

std::uint8_t drive_medium[MEDIUM_DRIVES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
std::uint8_t diskette_parameters[DISKETTE_PARAMETER_BYTES] = {
    START_PARAMETERS[0], START_PARAMETERS[1], START_PARAMETERS[2], START_PARAMETERS[3],
    START_PARAMETERS[4], START_PARAMETERS[5], START_PARAMETERS[6], START_PARAMETERS[7],
    START_PARAMETERS[8], START_PARAMETERS[9], START_PARAMETERS[10]};

DiscAddress map_vtd_sector(int kind, std::uint32_t sector) {
  unsigned s = sector & 0xFFFF;
  DiscAddress address;
  address.sector_id = static_cast<int>(s % 16) + (kind == 3 ? 1 : 0);
  if (kind == 2) {
    address.cylinder = static_cast<int>(s / 16);
    address.head = 0;
  } else {
    address.head = static_cast<int>((s / 16) % 2);
    address.cylinder = static_cast<int>(s / 32);
  }
  return address;
}

int vtd_rsector(int drive, std::uint8_t* buffer, std::uint32_t sector, int count) {
  return transfer(false, drive, buffer, nullptr, sector, count);
}

int vtd_wsector(int drive, const std::uint8_t* buffer, std::uint32_t sector, int count) {
  return transfer(true, drive, nullptr, buffer, sector, count);
}

int detect_medium(int drive) {
  if (!drive_served(drive)) return failure_code(BIOS_BAD_COMMAND);
  SavedVector saved_parameters(VECTOR_DISKETTE_PARAMETERS);
  SavedVector saved_break(VECTOR_BREAK);
  set_vector(VECTOR_BREAK, &detection_break_exit);
  set_vector(VECTOR_DISKETTE_PARAMETERS, diskette_parameters);
  while (take_break()) {
  }  // breaks left over from an earlier operation are not this one's

  BiosDisc& bios = bios_disc();
  std::uint8_t trial[SECTOR_SIZE];
  auto trial_read = [&](int head, int sector_id) {
    return sector_with_tries(false, drive, head, 0, sector_id, trial, nullptr);
  };
  // Every break given during the detection ends it, once.
  auto broken = [] {
    if (!take_break()) return false;
    while (take_break()) {
    }
    return true;
  };

  // A: a VTD disc of any kind has a 256-byte sector 1 on the first track.
  int status = trial_read(0, 1);
  if (broken()) return DETECTION_BROKEN;
  if (status == BIOS_NOT_READY) return failure_code(BIOS_NOT_READY);
  if (status == BIOS_SECTOR_NOT_FOUND) {
    drive_medium[drive] = 0;
    return 0;
  }
  // B: double-sided with IDs 0 to 15.
  status = trial_read(1, 0);
  if (broken()) return DETECTION_BROKEN;
  int kind = 0;
  if (status == BIOS_OK) {
    kind = 1;
  } else {
    // C: single-sided with IDs 0 to 15.
    bios.reset(drive);
    status = trial_read(0, 0);
    if (broken()) return DETECTION_BROKEN;
    if (status == BIOS_OK) {
      kind = 2;
    } else {
      // D: IDs 1 to 16.
      bios.reset(drive);
      status = trial_read(0, 1);
      if (broken()) return DETECTION_BROKEN;
      if (status != BIOS_OK) return failure_code(status);
      kind = 3;
    }
  }
  drive_medium[drive] = static_cast<std::uint8_t>(kind);
  return kind;
}

void set_medium(int drive, int kind) {
  if (drive_served(drive)) drive_medium[drive] = static_cast<std::uint8_t>(kind);
}

int format_flex(int drive, int sector_count, int head, int cylinder, const std::uint8_t* fields) {
  if (sector_count < 0 || (sector_count > 0 && fields == nullptr)) return BIOS_BAD_COMMAND * 256;
  return (bios_disc().format_track(drive, head, cylinder, sector_count, fields) & 0xFF) * 256;
}

std::uint32_t disc_capacity(int kind) { return kind == 3 ? DISC_CAPACITY_LARGE : DISC_CAPACITY_SMALL; }

std::uint32_t medium_sectors(int kind) {
  switch (kind) {
    case 2:
      return MEDIUM_SECTORS_SINGLE;
    case 3:
      return DISC_CAPACITY_LARGE;
    default:
      return MEDIUM_SECTORS_DOUBLE;
  }
}

namespace {

// The sectors of the disc up to limit: limit, or, when the disc ends sooner,
// the first sector it lacks, found by halving the range between sector 0
// (taken as there) and the last one of the limit.
std::uint32_t sectors_up_to(int drive, std::uint32_t limit) {
  if (has_sector(drive, limit - 1)) return limit;
  std::uint32_t there = 0;
  std::uint32_t missing = limit - 1;
  while (missing - there > 1) {
    const std::uint32_t middle = there + (missing - there) / 2;
    if (has_sector(drive, middle)) {
      there = middle;
    } else {
      missing = middle;
    }
  }
  return missing;
}

int recorded_kind(int drive) { return drive >= 0 && drive < MEDIUM_DRIVES ? drive_medium[drive] : 1; }

}  // namespace

std::uint32_t drive_capacity(int drive) { return sectors_up_to(drive, disc_capacity(recorded_kind(drive))); }

std::uint32_t drive_capacity(int drive, std::uint64_t used_end) {
  const std::uint32_t own = drive_capacity(drive);
  if (used_end <= own || own < disc_capacity(recorded_kind(drive))) return own;
  return sectors_up_to(drive, medium_sectors(recorded_kind(drive)));
}

void reset_sector_io() {
  std::memset(drive_medium, 1, sizeof drive_medium);
  std::memcpy(diskette_parameters, START_PARAMETERS, DISKETTE_PARAMETER_BYTES);
}

}  // namespace kvr
