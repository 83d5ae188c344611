// One floppy drive holding a disc image file: what the BIOS disc services do
// to it. The image is taken in from the file afresh whenever the file is not
// as this drive last left it. Changes are held until the operation reaches a
// flush point (flush()): an ImageDisk image, and a raw image being made anew
// by formatting, wait in memory and are then written whole beside the old file
// and renamed over it, so that a program killed at any moment leaves the old
// image or the new one; sectors of an existing raw image are written where
// they stand (each one old or new) into the file kept open for the operation,
// and synced at the flush point. What the disc holds is the business of its
// format (images/image_format.h); the drive keeps the file, its watch and the
// failures, and hands its reports up (disc_reports()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/bios_disc.h"
#include "images/image_file.h"
#include "images/image_format.h"
#include "images/image_watch.h"

namespace kvr {

class ImageDrive : private ImageStore {
 public:
  ImageDrive() = default;
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;

  int read(const std::string& path, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer);
  int write(const std::string& path, int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data);
  // Runs of sectors in one go: one host call for each stretch of the runs
  // that lies in one piece in a raw image file, and none for an ImageDisk
  // image. The status of the first sector that fails.
  int read_runs(const std::string& path, const TrackRun* runs, int count, int size_code, std::uint8_t* buffer);
  int write_runs(const std::string& path, const TrackRun* runs, int count, int size_code, const std::uint8_t* data);
  int format(const std::string& path, int head, int cylinder, int count, const std::uint8_t* fields,
             std::uint8_t fill);
  // Makes every change durable in the file and lets the file go: BIOS_OK, or
  // the failure (the file then holds the image as it was before the changes,
  // and the drive takes it in afresh), or BIOS_NOT_DURABLE when the file holds
  // the changes but they could not be made durable.
  int flush();
  // Makes the sectors written in place so far durable and keeps the file for
  // the operation: BIOS_OK, or the failure (as for flush). Changes that reach
  // the file whole at the flush point (an ImageDisk image, a rewrite) wait
  // for it: the file then turns from the old disc to the new one at once.
  int commit();
  // Changes not durable in the file yet.
  bool pending() const { return holds_changes() || file_.written(); }
  // The disc is about to be written anew as a whole: an existing raw image
  // is taken into memory too, so that the new disc reaches the file whole at
  // the flush point, beside the old one and renamed over it. False when the
  // image cannot be read (reported).
  bool begin_rewrite(const std::string& path);
  // A rewrite that did not reach its end: its changes go, the file stays as
  // it was and is taken in afresh.
  void give_up_rewrite();
  // Whether the disc may be written: false for an image of a read-only
  // format, with *notice saying so (the file is taken in to tell).
  bool may_write(const std::string& path, std::string* notice);
  // The whole disc with every sector's state: false when it cannot be read
  // so (reported, or *why says why).
  bool read_disc(const std::string& path, DiscImage* disc, std::string* why);
  // Says why the last call failed, when the host was the cause and no call
  // has succeeded since (the sector layer gives up on a sector).
  void report_failure();
  // Forgets everything, pending changes too (a new start of the program).
  void forget();
  // The operation's lock of the image was taken: on the image file (its
  // device and inode), or on the directory that is to hold a new one. The
  // drive then reads and writes that file only (images/image_file.h).
  void lock_taken(const std::string& path, bool on_file, dev_t device, ino_t inode);
  // The lock was given back: the next lock says what the drive may use.
  void lock_given_back();

 private:
  // blank: no file, or an empty one (an unformatted disc); unusable: a file
  // that cannot be read as an image (reported once); loaded: format_ holds it.
  enum class State { blank, loaded, unusable };

  bool holds_changes() const { return format_ != nullptr && format_->holds_changes(); }
  std::uint64_t size_in_place() const { return format_ != nullptr ? format_->size_in_place() : 0; }

  void refresh(const std::string& path);
  int ready_to_read(const std::string& path);
  int ready_to_write(const std::string& path);
  void take_up(const std::string& path);
  void load_file(const struct stat& st);
  // The file's side of the formats (ImageStore).
  int read_in_place(std::uint64_t offset, std::uint8_t* into, std::size_t bytes) override;
  int write_in_place(std::uint64_t offset, const std::uint8_t* from, std::size_t bytes) override;
  bool read_all(std::vector<std::uint8_t>& bytes, int* error) override;
  void let_file_go() override { file_.drop_kept(); }
  int write_whole(const std::vector<std::uint8_t>& bytes) override;
  void settle_own_writes();
  void let_kept_go();
  int host_failure(const char* what, int error);
  int not_durable(int error);
  int report_late(int status);
  void report(const std::string& text);

  // The file_ is told what the lock stands on.
  void apply_lock();

  ImageFile file_;
  ImageWatch watch_;
  // What the operation's lock stands on, for the image at lock_path_.
  std::string lock_path_;
  bool lock_on_file_ = false;
  dev_t lock_device_ = 0;
  ino_t lock_inode_ = 0;
  bool taken_up_ = false;
  bool exists_ = false;
  bool write_protected_ = false;
  State state_ = State::blank;
  std::unique_ptr<ImageFormat> format_;
  const ImageFormatRow* row_ = nullptr;  // the row format_ was made from
  // A failure met while changes were pending, for the next flush to answer.
  int failure_ = 0;
  // Between begin_rewrite and the next flush.
  bool rewriting_ = false;
  std::string reported_;
  // Written in place since the file's times were last looked at: the next
  // look at the kept file takes its new times as the drive's own.
  bool own_writes_unseen_ = false;
  // The host's reason for the last failed call, not said yet.
  std::string unreported_;
};

}  // namespace kvr
