// The BIOS disc services of the host: each floppy drive's disc image, through
// the drive mappings of the DOS layer.
#include "images/bios_disc.h"

#include "core/state.h"
#include "images/disc_lock.h"
#include "images/image_drive.h"
#include "images/image_faults.h"
#include "platform/dos.h"
#include "platform/end_hooks.h"
#include "platform/host.h"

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
    if (!hold(drive, *m, intent_[drive])) return BIOS_NOT_READY;
    return drives_[drive].read(m->host_path, head, cylinder, sector_id, parameter_table()[3], buffer);
  }

  int write_sector(int drive, int head, int cylinder, int sector_id, const std::uint8_t* buffer) override {
    int status;
    const DriveMapping* m = image_in(drive, BIOS_SECTOR_NOT_FOUND, status);
    if (m == nullptr) return status;
    if (!hold(drive, *m, LockMode::exclusive)) return BIOS_NOT_READY;
    int result = drives_[drive].write(m->host_path, head, cylinder, sector_id, parameter_table()[3], buffer);
    note_pending();
    return result;
  }

  int read_runs(int drive, const TrackRun* runs, int count, std::uint8_t* buffer) override {
    int status;
    const DriveMapping* m = image_in(drive, BIOS_SECTOR_NOT_FOUND, status);
    if (m == nullptr) return status;
    if (!hold(drive, *m, intent_[drive])) return BIOS_NOT_READY;
    return drives_[drive].read_runs(m->host_path, runs, count, parameter_table()[3], buffer);
  }

  int write_runs(int drive, const TrackRun* runs, int count, const std::uint8_t* buffer) override {
    int status;
    const DriveMapping* m = image_in(drive, BIOS_SECTOR_NOT_FOUND, status);
    if (m == nullptr) return status;
    if (!hold(drive, *m, LockMode::exclusive)) return BIOS_NOT_READY;
    int result = drives_[drive].write_runs(m->host_path, runs, count, parameter_table()[3], buffer);
    note_pending();
    return result;
  }

  int format_track(int drive, int head, int cylinder, int sector_count, const std::uint8_t* fields) override {
    int status;
    // Nothing of a DOS disc's directory is ever overwritten.
    const DriveMapping* m = image_in(drive, BIOS_WRITE_PROTECTED, status);
    if (m == nullptr) return status;
    if (sector_count < 0 || (sector_count > 0 && fields == nullptr)) return BIOS_BAD_COMMAND;
    if (!hold(drive, *m, LockMode::exclusive)) return BIOS_NOT_READY;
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

  bool claim(int drive, bool rewrite) override {
    int status;
    const DriveMapping* m = image_in(drive, BIOS_OK, status);
    if (m == nullptr) return true;  // no image: nothing of it to lock
    intent_[drive] = LockMode::exclusive;
    if (!hold(drive, *m, LockMode::exclusive)) return false;
    std::string notice;
    if (!drives_[drive].may_write(m->host_path, &notice)) {
      disc_reports().read_only_disc(notice);
      return false;
    }
    if (rewrite && !drives_[drive].begin_rewrite(m->host_path)) {
      disc_reports().cannot_read_disc();
      return false;
    }
    return true;
  }

  bool read_disc(int drive, DiscImage* disc, std::string* why) {
    int status;
    const DriveMapping* m = image_in(drive, BIOS_OK, status);
    if (m == nullptr) {
      *why = status == BIOS_NOT_READY ? "there is no disc in the drive" : "the drive holds a DOS disc";
      return false;
    }
    if (!hold(drive, *m, intent_[drive])) return false;
    return drives_[drive].read_disc(m->host_path, disc, why);
  }

  int commit(int drive) override {
    if (!in_range(drive)) return BIOS_OK;
    return drives_[drive].commit();
  }

  void gave_up(int drive) override {
    if (in_range(drive)) drives_[drive].report_failure();
  }

  void forget_all() {
    for (int d = 0; d < DRIVE_COUNT; ++d) {
      drives_[d].forget();
      let_go(d);
    }
    note_pending();
  }

  // finish_rewrites: an operation's own flush, which ends its rewrite; the
  // flush points of key waits and of the end give an unfinished one up.
  int flush_all(bool finish_rewrites) {
    int result = BIOS_OK;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
      if (!finish_rewrites) drives_[d].give_up_rewrite();
      int status = drives_[d].flush();
      if (result == BIOS_OK) result = status;
      // Everything of the operation is in the file, or never will be.
      let_go(d);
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

  // The image in the drive locked for the operation under way: shared for
  // reading (unless the operation claimed the disc), exclusive for writing.
  // The drive hears of the first lock of an operation only: what it read
  // came from that file, and a lock that moved on to a file put in its place
  // later (a shared lock made exclusive) does not make that file its own.
  bool hold(int drive, const DriveMapping& m, LockMode mode) {
    if (!locks_[drive].hold(m.host_path, static_cast<char>('A' + drive), mode)) return false;
    if ((!told_[drive] || told_path_[drive] != m.host_path) && locks_[drive].held()) {
      dev_t device = 0;
      ino_t inode = 0;
      const bool on_file = locks_[drive].on_image(&device, &inode);
      drives_[drive].lock_taken(m.host_path, on_file, device, inode);
      told_[drive] = true;
      told_path_[drive] = m.host_path;
    }
    return true;
  }

  void let_go(int drive) {
    locks_[drive].release();
    intent_[drive] = LockMode::shared;
    told_[drive] = false;
    drives_[drive].lock_given_back();
  }

  ImageDrive drives_[DRIVE_COUNT];
  DiscLock locks_[DRIVE_COUNT];
  LockMode intent_[DRIVE_COUNT] = {};
  bool told_[DRIVE_COUNT] = {};
  std::string told_path_[DRIVE_COUNT];
};

HostBiosDisc& host_disc();

// The flush point at the end, which no operation has to remember: a failure
// there is said at once.
int flush_before_end(int code) {
  const int status = host_disc().flush_all(false);
  if (status == 0) return code;
  disc_reports().cannot_write_at_end(status == BIOS_NOT_DURABLE);
  return code == 0 ? 1 : code;
}

DiscReports silent_reports;
DiscReports* reports = nullptr;

HostBiosDisc& host_disc() {
  static HostBiosDisc disc;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    disc_reports().started();
    add_end_hook(flush_before_end);
  }
  return disc;
}

BiosDisc* installed = nullptr;

}  // namespace

BiosDisc& bios_disc() { return installed ? *installed : host_disc(); }

void set_bios_disc(BiosDisc* disc) { installed = disc; }

void forget_disc_images() { host_disc().forget_all(); }

int flush_disc_images() { return host_disc().flush_all(true); }

int flush_disc_images_at_wait() { return host_disc().flush_all(false); }

int commit_disc(int drive) { return bios_disc().commit(drive); }

bool claim_disc(int drive, bool rewrite) { return bios_disc().claim(drive, rewrite); }

bool read_whole_disc(int drive, DiscImage* disc, std::string* why) {
  if (drive < 0 || drive >= DRIVE_COUNT) {
    *why = "there is no such drive";
    return false;
  }
  return host_disc().read_disc(drive, disc, why);
}

void DiscReports::image_problem(const std::string&, const std::string&) {}

bool DiscReports::lock_place(const std::string& host_path, const std::string&, LockMode mode, HostLock& out) {
  return lock_host_path(host_path, mode, out, nullptr) == LockTry::taken;
}

void DiscReports::place_busy(const std::string&) {}

void set_disc_reports(DiscReports* given) { reports = given; }

DiscReports& disc_reports() { return reports != nullptr ? *reports : silent_reports; }

void reset_images() {
  clear_image_faults();
  reset_image_call_counts();
  set_bios_disc(nullptr);
  forget_disc_images();
}

}  // namespace kvr
