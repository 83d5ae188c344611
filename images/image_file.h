// A disc image file on the host and the safe ways to change it: the file kept
// open while an operation uses it, sectors written where they stand, and a
// whole new image written beside the old one, made durable and renamed over
// it, so that the file is at every moment the old image or the new one. A new
// file that a killed program left beside an image is removed the next time
// the image is taken up. Every host call goes through image_file_io().
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();

  // Takes up the image at path (any earlier one is let go).
  void bind(const std::string& path);

  // The file the operation locked (device and inode), or no file at all (the
  // lock stands on the directory, where the image is yet to be made); or
  // neither known (no lock). A file opened by the path that is not the one
  // locked is not used, and the rename of a new image over the path is made
  // only while the path still names the file locked (or, with no file, names
  // nothing): otherwise the call fails with errno ESTALE. A new image this
  // program renamed into place is the file expected from then on.
  void expect_file(dev_t device, ino_t inode);
  void expect_no_file();
  void expect_anything();
  // Whether st (of the path, or of a descriptor) is what the operation locked.
  bool is_expected(const struct stat& st) const;
  void release();
  const std::string& path() const { return path_; }

  // stat of the image's path, links followed: 0, or -1 with errno.
  int stat(struct stat* st);

  // The file kept open for the operation, for writing too when asked: 0, or
  // -1 with errno.
  int open_kept(bool writable);
  bool is_open() const { return fd_ >= 0; }
  // Written in place since the last sync.
  bool written() const { return written_; }
  // Whole transfers at an offset of the kept file. A read that meets the end
  // of the file fails with errno 0.
  bool read(void* into, std::size_t count, std::uint64_t at);
  bool write(const void* from, std::size_t count, std::uint64_t at);
  int stat_kept(struct stat* st);
  // Writes made in place reach the disc: fsync, then the file is let go.
  // False (errno set) when either fails, or (ESTALE) when the path no longer
  // names the file written: the changes reached a file that is not the image.
  bool finish_kept();
  // The last finish_kept, replace or create failed after the new bytes had
  // reached the file at the path (a sync or close that failed, a check after
  // them that could not be made): the file holds them, but they may not last.
  bool changed_not_durable() const { return changed_not_durable_; }
  // The kept file let go without a sync (an operation given up).
  void drop_kept();

  // New contents for the whole file, with the mode given: written beside the
  // image, synced, renamed over it, and the rename synced. On failure (errno
  // set) the image is as it was and nothing is left beside it, unless only
  // the sync of the rename failed (changed_not_durable).
  bool replace(const std::vector<std::uint8_t>& bytes, mode_t mode);
  // A new file at the path, made the same way but never in the place of
  // anything there (errno EEXIST then).
  bool create(const std::vector<std::uint8_t>& bytes, mode_t mode);

  // Removes the new files a killed program left beside the image: hidden
  // files named after it that no running program holds.
  void sweep_leftovers();
  // Whether a name is one this program gives a new file beside the image.
  bool is_leftover_name(const std::string& name) const;

 private:
  bool open_dir();
  bool write_beside(const std::vector<std::uint8_t>& bytes, mode_t mode, bool over_old);
  std::string temp_prefix() const;
  // The path still names what is expected: 0, or -1 with errno (ESTALE).
  int path_names_expected();

  enum class Expect { anything, file, nothing };
  Expect expect_ = Expect::anything;
  dev_t expected_device_ = 0;
  ino_t expected_inode_ = 0;

  std::string path_;
  std::string name_;  // the image's own name in its directory (a link's target)
  int dir_fd_ = -1;
  int fd_ = -1;
  bool fd_writable_ = false;
  bool written_ = false;  // written in place since the last sync
  bool reached_ = false;  // and bytes of it reached the file
  bool changed_not_durable_ = false;
};

}  // namespace kvr

namespace kvr {

// A new image file at path holding bytes: written beside, durable, and only
// then given its name, never in the place of a file there. 0, or the errno of
// the failure (EEXIST: the name is taken); nothing is left beside on failure.
// *not_durable (when given) tells a failure after the file took its name: it
// is there, whole, but its name may not last.
int create_image_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool* not_durable = nullptr);

}  // namespace kvr
