// One floppy drive holding a disc image file: what the BIOS disc services do to
// it. The image is taken from the file afresh whenever the file is not as this
// drive last left it, and every change reaches the file before the call returns:
// in place when a record keeps its size, otherwise as a whole new file renamed
// over the old one, so that each sector is always either old or new.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "volume/disc_image.h"

namespace kvr {

class ImageDrive {
 public:
  ImageDrive() = default;
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;
  ~ImageDrive();
  int read(const std::string& path, int head, int cylinder, int sector_id, int size_code, std::uint8_t* buffer);
  int write(const std::string& path, int head, int cylinder, int sector_id, int size_code, const std::uint8_t* data);
  int format(const std::string& path, int head, int cylinder, int count, const std::uint8_t* fields,
             std::uint8_t fill);
  void forget();

 private:
  // blank: no file, or an empty one (an unformatted disc); unusable: a file
  // that cannot be read as an image (reported once on standard error in
  // command-line mode).
  enum class State { blank, raw, imd, unusable };
  struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    mode_t mode = 0;
    bool operator==(const FileKey&) const = default;
  };

  void refresh(const std::string& path);
  void note_taken_in();
  void watch_file();
  bool drain_events();
  bool changed_beside();
  void load_file(off_t size);
  void take_key_from(int fd);
  int apply(ImageEdit& edit);
  int apply_patch(const ImageEdit& edit);
  int apply_replace(const ImageEdit& edit);
  int host_failure(const char* what, int error);
  void report(const std::string& text);

  std::string path_;
  bool known_ = false;  // key_ describes the file as the models hold it
  FileKey key_;
  // File times are coarse: a change made within the same tick as the one the
  // model holds leaves the times as they were. A watch on the file tells of
  // every change made beside the program; where there is no watch, an
  // ImageDisk model (which holds the contents) is taken in afresh at every
  // call until the file's last change lies well before it was taken in.
  int watch_fd_ = -1;
  bool watching_ = false;
  bool settled_ = false;
  bool exists_ = false;
  bool write_protected_ = false;
  State state_ = State::blank;
  RawImage raw_;
  ImdImage imd_;
  std::string reported_;
};

}  // namespace kvr
