// The host file calls the disc-image files are made with, behind one
// interface: the drives never call the host directly, so that every call can
// be counted and made to fail (images/image_faults.h). Each call answers as
// the host call of the same name: -1 with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kvr {

class ImageFileIo {
 public:
  virtual ~ImageFileIo() = default;
  // openat; with O_CREAT it counts as a create.
  [[nodiscard]] virtual int open_at(int dir, const char* name, int flags, mode_t mode) = 0;
  // fstatat (dir may be AT_FDCWD), or fstat of an open file when name is null.
  [[nodiscard]] virtual int stat_at(int dir, const char* name, struct stat* st, int flags) = 0;
  [[nodiscard]] virtual ssize_t read_at(int fd, void* into, std::size_t count, off_t at) = 0;
  [[nodiscard]] virtual ssize_t write_at(int fd, const void* from, std::size_t count, off_t at) = 0;
  [[nodiscard]] virtual int sync(int fd) = 0;
  [[nodiscard]] virtual int change_mode(int fd, mode_t mode) = 0;
  // The descriptor is released even when the call reports a failure.
  [[nodiscard]] virtual int close(int fd) = 0;
  [[nodiscard]] virtual int rename_at(int dir, const char* from, const char* to) = 0;
  // renameat2 with RENAME_NOREPLACE (counted as a rename): fails with EEXIST
  // when the name is taken.
  [[nodiscard]] virtual int rename_new_at(int dir, const char* from, const char* to) = 0;
  [[nodiscard]] virtual int remove_at(int dir, const char* name) = 0;
  // The names in an open directory (without "." and ".."); false on failure.
  [[nodiscard]] virtual bool list(int dir, std::vector<std::string>* names) = 0;
};

// The host's calls, counted and open to the injected faults.
ImageFileIo& image_file_io();

}  // namespace kvr
