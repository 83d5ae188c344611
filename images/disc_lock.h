// The lock of the disc image in one floppy drive, for the operation under way.
// It stands on the image file; a drive whose image file is not there yet (a
// blank disc, which formatting makes) is locked by the directory that will
// hold it, so that two runs making one new image take turns too. A run that
// finds the image made while it waited for the directory locks the image
// instead.
#pragma once

#include <string>

#include "platform/host_lock.h"

namespace kvr {

class DiscLock {
 public:
  // Holds the image at image_path in at least mode (taken now, or held
  // already): true, or false after the message (another run holds it, or it
  // cannot be locked). After a refusal every hold fails at once until
  // release(), so that an operation hears it once.
  bool hold(const std::string& image_path, char drive_letter, LockMode mode);
  // Gives the lock back and forgets a refusal.
  void release();
  bool held() const { return lock_.held(); }
  // Whether the lock stands on the image file itself (not on the directory
  // that is to hold a new one), with the file's device and inode.
  bool on_image(dev_t* device, ino_t* inode) const { return on_image_ && lock_.place(device, inode); }

 private:
  bool take(const std::string& image_path, const std::string& shown, LockMode mode);

  HostLock lock_;
  std::string path_;  // the image the lock is for
  bool on_image_ = false;
  bool refused_ = false;
};

}  // namespace kvr
