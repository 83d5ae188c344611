// The BIOS disc services (reset, read and write one sector by cylinder, head and
// sector ID, format a track, disc type, media type). The host provides them over
// the disc image in each floppy drive; tests may put their own in place.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_lock.h"

namespace kvr {

struct DiscImage;

// BIOS status values.
inline constexpr int BIOS_OK = 0x00;
inline constexpr int BIOS_BAD_COMMAND = 0x01;   // a request the drive cannot carry out
inline constexpr int BIOS_NO_ADDRESS_MARK = 0x02;  // a sector ID without a data field
inline constexpr int BIOS_WRITE_PROTECTED = 0x03;
inline constexpr int BIOS_SECTOR_NOT_FOUND = 0x04;
inline constexpr int BIOS_DATA_ERROR = 0x10;
inline constexpr int BIOS_CONTROLLER_FAILURE = 0x20;  // the host could not read or write the image file
inline constexpr int BIOS_NOT_READY = 0x80;
// Not a BIOS value: what a flush gives when the changes are in the image file
// but could not be made durable there.
inline constexpr int BIOS_NOT_DURABLE = 0x1FE;

// The interrupt vector that points at the diskette parameter table in force
// (byte 3 the sector size code, byte 4 the sectors per track, byte 8 the
// format fill byte).
inline constexpr int VECTOR_DISKETTE_PARAMETERS = 0x1E;

// A run of sectors on one track: count sectors with IDs first_id onward.
struct TrackRun {
  int head;
  int cylinder;
  int first_id;
  int count;
};

// What a disc that moves single sectors only answers to a run.
inline constexpr int BIOS_RUNS_NOT_SERVED = -1;

class BiosDisc {
 public:
  virtual ~BiosDisc() = default;
  virtual void reset(int drive) = 0;
  // One sector of the size given by the installed diskette parameter table.
  virtual int read_sector(int drive, int head, int cylinder, int sector_id, std::uint8_t* buffer) = 0;
  virtual int write_sector(int drive, int head, int cylinder, int sector_id, const std::uint8_t* buffer) = 0;
  // Runs of sectors of the size the parameter table gives, moved in one go
  // (their sectors one after another in the buffer): BIOS_OK when every
  // sector was moved, else the status of the failed try, after which the
  // caller moves the sectors one by one; BIOS_RUNS_NOT_SERVED when the disc
  // moves single sectors only (nothing was tried).
  virtual int read_runs(int, const TrackRun*, int, std::uint8_t*) { return BIOS_RUNS_NOT_SERVED; }
  virtual int write_runs(int, const TrackRun*, int, const std::uint8_t*) { return BIOS_RUNS_NOT_SERVED; }
  // fields: 4 bytes per sector (cylinder, head, sector ID, size code).
  virtual int format_track(int drive, int head, int cylinder, int sector_count, const std::uint8_t* fields) = 0;
  // 0 no drive, 1 diskette without change line, 2 with change line, 3 fixed disc.
  virtual int disc_type(int drive) = 0;
  virtual void set_media_type(int drive, int type) = 0;
  // The disc is taken for an operation that begins (see claim_disc): true
  // when it may go on. A disc of the tests' own needs nothing.
  virtual bool claim(int, bool) { return true; }
  // The sectors written so far made durable, the disc kept (see commit_disc).
  virtual int commit(int) { return BIOS_OK; }
  // The transfer layer gives up on a sector after its tries: the host may
  // say now why the last try failed (a try that a later one mends says nothing).
  virtual void gave_up(int) {}
};

BiosDisc& bios_disc();
void set_bios_disc(BiosDisc* disc);  // nullptr: the disc images of the drives

// Takes the disc in a drive for an operation that writes it, before its first
// read: the image is locked against every other run until the operation's
// changes are in the file. rewrite: the operation writes the disc anew as a
// whole (formatting it, or a volume copied onto it); its changes reach the
// image file whole at the next flush_disc_images, so that the file holds the
// old disc or the new one whenever the program ends; a rewrite that reaches
// no flush_disc_images (the program ends first, or waits for a key) is given
// up and the disc stays as it was. False after the message when another run
// holds the disc or it cannot be locked; the operation must not go on.
// Reading needs no claim: the first read of an operation locks the image
// against writers, and the lock goes at the next flush point.
bool claim_disc(int drive, bool rewrite);

// Makes the sectors an operation has written to the disc in a drive durable
// in its image file while the operation keeps the disc (and its lock): the
// data a directory entry will name is on the disc before the entry is
// written. Changes that reach the file whole at the flush point (an ImageDisk
// image, a rewrite) stay for it, as the file then changes from the old disc
// to the new one at once. 0, or the BIOS status of the failure (reported).
int commit_disc(int drive);

// The whole disc in a drive, every sector with its ID and state, read under
// the drive's shared lock (kept to the next flush point): false when it
// cannot be read so, with *why saying why unless it was reported.
bool read_whole_disc(int drive, DiscImage* disc, std::string* why);

// Writes every change the host disc services hold for the disc images into
// the image files, durably: 0, or the BIOS status of the first failure (the
// image in question is then as it was before the changes, and the failure
// has been reported), or BIOS_NOT_DURABLE when the image holds the changes
// but they could not be made durable (reported too). Runs by itself before every wait for a key or a line
// (flush_disc_images_at_wait) and before the program ends, where it gives up
// a rewrite not finished yet; an operation calls it where it must report a
// failure itself. The locks of the images go once their changes are in the
// files: a menu waiting for a key holds none.
int flush_disc_images();
int flush_disc_images_at_wait();

// The host disc services keep what they learnt of each image file (its format,
// its parsed tracks, the layout of a raw image being formatted) while the file
// stays as they left it; this forgets all of it, changes not yet written too
// (tests: a fresh start of the program).
void forget_disc_images();

// What the host disc services tell the user goes up through the layer that
// talks to the user: the disc images say nothing themselves. Every report has
// a default that says nothing (and a lock that is waited for silently).
class DiscReports {
 public:
  virtual ~DiscReports() = default;
  // The host disc services come into use, once: the flush points of the
  // layers above are hooked here.
  virtual void started() {}
  // A problem with the image file at path, once for each problem ("could not
  // be written: ...", "cannot be used: ...").
  virtual void image_problem(const std::string& path, const std::string& text);
  // Takes the lock of the image of a drive (or of the directory that will
  // hold it) as lock_host_path does: true when taken; shown names the drive.
  virtual bool lock_place(const std::string& host_path, const std::string& shown, LockMode mode, HostLock& out);
  // The place kept being made and removed while it was being locked.
  virtual void place_busy(const std::string& shown);
  // A disc to be written anew as a whole whose image could not be read.
  virtual void cannot_read_disc() {}
  // The flush point at the end of the program failed; not_durable: the
  // images hold the changes, but they could not be made durable.
  virtual void cannot_write_at_end(bool) {}
  // An operation that writes met a disc whose image is of a read-only format.
  virtual void read_only_disc(const std::string&) {}
};

// nullptr: the defaults, which say nothing.
void set_disc_reports(DiscReports* reports);
DiscReports& disc_reports();

// Back at the start: no faults, no disc put in place of the host's, nothing
// learnt of any image.
void reset_images();

}  // namespace kvr
