// The BIOS disc services of the host: each floppy drive's disc image, through
// the drive mappings of the DOS layer.
#include "volume/bios_disc.h"

#include "console/key_wait_hooks.h"
#include "console/screen.h"
#include "core/state.h"
#include "console/pc_console.h"
#include "platform/dos.h"
#include "platform/end_hooks.h"
#include "platform/host.h"
#include "volume/image_drive.h"

namespace kvr {

namespace {

inline constexpr int FLOPPY_DRIVES = 2;

// The BIOS's own diskette parameter table, in force when no program has put
// another in place: 512-byte sectors, fill byte 0xF6.
const std::uint8_t BIOS_DEFAULT_PARAMETERS[11] = {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x02};

const std::uint8_t* parameter_table() {
  const void* table = get_vector(VECTOR_DISKETTE_PARAMETERS);
  return table ? static_cast<const std::uint8_t*>(table) : BIOS_DEFAULT_PARAMETERS;
}

bool in_range(int drive) { return drive >= 0 && drive < DRIVE_COUNT; }

// The image in a drive, or (as status) what a drive without one answers:
// not ready when empty, and for a DOS disc the status the caller gives.
const DriveMapping* image_in(int drive, int dos_disc_status, int& status) {
  if (!in_range(drive) || drive_mapping(drive).kind == DriveKind::absent) {
    status = BIOS_NOT_READY;
    return nullptr;
  }
  const DriveMapping& m = drive_mapping(drive);
  if (m.kind == DriveKind::directory) {
    status = dos_disc_status;
    return nullptr;
  }
  return &m;
}

class HostBiosDisc : public BiosDisc {
 public:
  void reset(int) override {}

  int read_sector(int drive, int head, int cylinder, int sector_id, std::uint8_t* buffer) override {
    int status;
    // A DOS disc has no 256-byte sectors.
    const DriveMapping* m = image_in(drive, BIOS_SECTOR_NOT_FOUND, status);
    if (m == nullptr) return status;
    return drives_[drive].read(m->host_path, head, cylinder, sector_id, parameter_table()[3], buffer);
  }

  int write_sector(int drive, int head, int cylinder, int sector_id, const std::uint8_t* buffer) override {
    int status;
    const DriveMapping* m = image_in(drive, BIOS_SECTOR_NOT_FOUND, status);
    if (m == nullptr) return status;
    int result = drives_[drive].write(m->host_path, head, cylinder, sector_id, parameter_table()[3], buffer);
    note_pending();
    return result;
  }

  int format_track(int drive, int head, int cylinder, int sector_count, const std::uint8_t* fields) override {
    int status;
    // Nothing of a DOS disc's directory is ever overwritten.
    const DriveMapping* m = image_in(drive, BIOS_WRITE_PROTECTED, status);
    if (m == nullptr) return status;
    if (sector_count < 0 || (sector_count > 0 && fields == nullptr)) return BIOS_BAD_COMMAND;
    int result = drives_[drive].format(m->host_path, head, cylinder, sector_count, fields, parameter_table()[8]);
    note_pending();
    return result;
  }

  int disc_type(int drive) override {
    if (drive >= 0 && drive < FLOPPY_DRIVES) return 1;  // a built-in drive, whether or not it holds a disc
    if (!in_range(drive)) return 0;
    switch (drive_mapping(drive).kind) {
      case DriveKind::absent:
        return 0;
      case DriveKind::directory:
        return 3;
      case DriveKind::image:
        return 1;
    }
    return 0;
  }

  // The media type only tunes a real controller's data rate.
  void set_media_type(int, int) override {}

  void forget_all() {
    for (ImageDrive& d : drives_) d.forget();
    note_pending();
  }

  int flush_all() {
    int result = BIOS_OK;
    for (ImageDrive& d : drives_) {
      int status = d.flush();
      if (result == BIOS_OK) result = status;
    }
    note_pending();
    return result;
  }

 private:
  // A termination signal waits for the images to be written.
  void note_pending() {
    bool any = false;
    for (const ImageDrive& d : drives_) any = any || d.pending();
    set_end_work_pending(any);
  }

 public:

 private:
  ImageDrive drives_[DRIVE_COUNT];
};

constexpr char CANNOT_WRITE[] = "Cannot write the disc.\n";

// The flush points no operation has to remember: a failure there is said at
// once, on the screen or on standard error.
void flush_before_key_wait() {
  if (flush_disc_images() != 0) show_message(CANNOT_WRITE);
}

int flush_before_end(int code) {
  if (flush_disc_images() == 0) return code;
  output_streams().write_err(CANNOT_WRITE, sizeof CANNOT_WRITE - 1);
  return code == 0 ? 1 : code;
}

HostBiosDisc& host_disc() {
  static HostBiosDisc disc;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    add_key_wait_hook(flush_before_key_wait);
    add_end_hook(flush_before_end);
  }
  return disc;
}

BiosDisc* installed = nullptr;

}  // namespace

BiosDisc& bios_disc() { return installed ? *installed : host_disc(); }

void set_bios_disc(BiosDisc* disc) { installed = disc; }

void forget_disc_images() { host_disc().forget_all(); }

int flush_disc_images() { return host_disc().flush_all(); }

}  // namespace kvr
