// DOS file calls over host files: handles, open and create, transfers, seek,
// delete, rename, attributes and the existence test. The read-only attribute
// is the host file's write permission, and the layer enforces it itself: the
// program may run as root, where the kernel would let every write through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

// DOS keeps handles 0 to 4 for its devices; 20 handles in all.
constexpr int FIRST_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;

struct OpenFile {
  int fd = -1;
  int access = DOS_READ;
};

OpenFile handles[HANDLE_COUNT];

OpenFile* open_file(int handle) {
  if (handle < FIRST_HANDLE || handle >= HANDLE_COUNT || handles[handle].fd < 0) return nullptr;
  return &handles[handle];
}

int free_handle() {
  for (int h = FIRST_HANDLE; h < HANDLE_COUNT; ++h) {
    if (handles[h].fd < 0) return h;
  }
  return -1;
}

int fault_error(const FileFault& fault) { return -(fault.error != 0 ? fault.error : DOSERR_ACCESS_DENIED); }

int error_of_errno(int err, int missing) {
  switch (err) {
    case ENOENT:
      return -missing;
    case ENOTDIR:
      return -DOSERR_PATH_NOT_FOUND;
    case EEXIST:
      return -DOSERR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return -DOSERR_TOO_MANY_FILES;
    default:
      return -DOSERR_ACCESS_DENIED;
  }
}

int flags_of(int access) {
  switch (access) {
    case DOS_READ:
      return O_RDONLY;
    case DOS_WRITE:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

// Takes an opened host descriptor into a handle; it must be a regular file.
int take_handle(int handle, int fd, int access) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -DOSERR_ACCESS_DENIED;
  }
  handles[handle].fd = fd;
  handles[handle].access = access;
  return handle;
}

// An existing entry the call may not touch as a file.
int refuse_non_file(const DosLocation& loc) {
  if (loc.leaf.empty()) return -DOSERR_ACCESS_DENIED;  // the path names a directory
  switch (loc.kind) {
    case EntryKind::missing:
      return -DOSERR_NOT_FOUND;
    case EntryKind::file:
      return 0;
    default:
      return -DOSERR_ACCESS_DENIED;
  }
}

// Writable bits of a file made read-write again: the owner's read and write.
int apply_attribute(const std::string& host_path, mode_t mode, int attr) {
  mode_t wanted = (attr & 0x80) ? (mode | S_IRUSR | S_IWUSR) : (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  if (::chmod(host_path.c_str(), wanted & 07777) != 0) return error_of_errno(errno, DOSERR_NOT_FOUND);
  return 0;
}

}  // namespace

void close_all_handles() {
  for (OpenFile& f : handles) {
    if (f.fd >= 0) ::close(f.fd);
    f = OpenFile{};
  }
}

int dos_open(const char* path, int access) {
  FaultHit fault = take_file_fault(FileCall::open);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  if (access != DOS_READ && access != DOS_WRITE && access != DOS_READ_WRITE) return -DOSERR_INVALID_ACCESS;
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (int rc = refuse_non_file(loc)) return rc;
  if (access != DOS_READ && mode_is_read_only(loc.st.st_mode)) return -DOSERR_ACCESS_DENIED;
  int handle = free_handle();
  if (handle < 0) return -DOSERR_TOO_MANY_FILES;
  int fd = ::open(loc.entry_host_path().c_str(), flags_of(access) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return error_of_errno(errno, DOSERR_NOT_FOUND);
  return take_handle(handle, fd, access);
}

int dos_create(const char* path, int how, int attr) {
  FaultHit fault = take_file_fault(FileCall::create);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  if (how != DOS_CREATE_TRUNCATE && how != DOS_CREATE_EXCLUSIVE) return -DOSERR_INVALID_FUNCTION;
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (loc.leaf.empty()) return -DOSERR_ACCESS_DENIED;
  int handle = free_handle();
  if (loc.kind == EntryKind::file) {
    // An existing read-only file is refused before the file is said to exist.
    if (mode_is_read_only(loc.st.st_mode)) return -DOSERR_ACCESS_DENIED;
    if (how == DOS_CREATE_EXCLUSIVE) return -DOSERR_FILE_EXISTS;
    if (handle < 0) return -DOSERR_TOO_MANY_FILES;
    std::string host = loc.entry_host_path();
    int fd = ::open(host.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return error_of_errno(errno, DOSERR_NOT_FOUND);
    if (!(attr & 0x80)) apply_attribute(host, loc.st.st_mode, attr);
    return take_handle(handle, fd, DOS_READ_WRITE);
  }
  if (loc.kind != EntryKind::missing) return -DOSERR_ACCESS_DENIED;
  std::string name = dos_form_of(loc.leaf);
  if (name.empty()) return -DOSERR_INVALID_NAME;
  if (handle < 0) return -DOSERR_TOO_MANY_FILES;
  mode_t mode = (attr & 0x80) ? 0666 : 0444;  // the host's umask still applies
  int fd = ::open(join_host_path(loc.dir_host_path(), name).c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    if (errno == EEXIST && how == DOS_CREATE_TRUNCATE) return -DOSERR_ACCESS_DENIED;
    return error_of_errno(errno, DOSERR_PATH_NOT_FOUND);
  }
  return take_handle(handle, fd, DOS_READ_WRITE);
}

int dos_read(int handle, void* buffer, unsigned count) {
  FaultHit fault = take_file_fault(FileCall::read);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  if (f->access == DOS_WRITE) return -DOSERR_ACCESS_DENIED;
  if (count > INT_MAX) count = INT_MAX;
  if (fault.hit && fault.fault.kind == FileFault::short_transfer && fault.fault.count < count) count = fault.fault.count;
  if (count > 0 && buffer == nullptr) return -DOSERR_INVALID_FUNCTION;
  unsigned done = 0;
  while (done < count) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int>(done) : -DOSERR_ACCESS_DENIED;
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

int dos_write(int handle, const void* buffer, unsigned count) {
  FaultHit fault = take_file_fault(FileCall::write);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  if (f->access == DOS_READ) return -DOSERR_ACCESS_DENIED;
  // A full disc takes nothing, as DOS reports it: a count of 0.
  if (disc_full_active()) return 0;
  if (count > INT_MAX) count = INT_MAX;
  if (fault.hit && fault.fault.kind == FileFault::short_transfer && fault.fault.count < count) count = fault.fault.count;
  if (count > 0 && buffer == nullptr) return -DOSERR_INVALID_FUNCTION;
  unsigned done = 0;
  while (done < count) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (n < 0) return done > 0 ? static_cast<int>(done) : -DOSERR_ACCESS_DENIED;
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

long dos_seek(int handle, long offset, int whence) {
  FaultHit fault = take_file_fault(FileCall::seek);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  int host_whence;
  switch (whence) {
    case DOS_SEEK_SET:
      host_whence = SEEK_SET;
      break;
    case DOS_SEEK_CUR:
      host_whence = SEEK_CUR;
      break;
    case DOS_SEEK_END:
      host_whence = SEEK_END;
      break;
    default:
      return -DOSERR_INVALID_FUNCTION;
  }
  off_t position = ::lseek(f->fd, static_cast<off_t>(offset), host_whence);
  if (position < 0) return -DOSERR_INVALID_FUNCTION;
  return static_cast<long>(position);
}

int dos_close(int handle) {
  FaultHit fault = take_file_fault(FileCall::close);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  int rc = ::close(f->fd);
  *f = OpenFile{};
  return rc == 0 || errno == EINTR ? 0 : -DOSERR_ACCESS_DENIED;
}

int dos_commit(int handle) {
  FaultHit fault = take_file_fault(FileCall::commit);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  while (::fsync(f->fd) != 0) {
    if (errno != EINTR) return -DOSERR_ACCESS_DENIED;
  }
  return 0;
}

int dos_delete(const char* path) {
  FaultHit fault = take_file_fault(FileCall::remove);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (int rc = refuse_non_file(loc)) return rc;
  if (mode_is_read_only(loc.st.st_mode)) return -DOSERR_ACCESS_DENIED;
  if (::unlink(loc.entry_host_path().c_str()) != 0) return error_of_errno(errno, DOSERR_NOT_FOUND);
  return 0;
}

int dos_rename(const char* from, const char* to) {
  FaultHit fault = take_file_fault(FileCall::rename);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation source;
  if (int rc = resolve_dos_path(from, source)) return rc;
  if (source.leaf.empty()) return -DOSERR_ACCESS_DENIED;
  if (source.kind == EntryKind::missing) return -DOSERR_NOT_FOUND;
  // Only files are renamed: no operation moves a directory, so a name taken
  // from a damaged directory file cannot rearrange the user's directories.
  if (source.kind != EntryKind::file) return -DOSERR_ACCESS_DENIED;
  DosLocation target;
  if (int rc = resolve_dos_path(to, target)) return rc == -DOSERR_NOT_FOUND ? -DOSERR_PATH_NOT_FOUND : rc;
  if (target.drive != source.drive) return -DOSERR_NOT_SAME_DEVICE;
  // Never replaces: any entry of the new name, in any case, refuses.
  if (target.leaf.empty() || target.kind != EntryKind::missing) return -DOSERR_ACCESS_DENIED;
  std::string name = dos_form_of(target.leaf);
  if (name.empty()) return -DOSERR_INVALID_NAME;
  std::string old_path = source.entry_host_path();
  std::string new_path = join_host_path(target.dir_host_path(), name);
  if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return -DOSERR_ACCESS_DENIED;
  if (errno == EXDEV) return -DOSERR_NOT_SAME_DEVICE;
  if (errno != EINVAL) return -DOSERR_ACCESS_DENIED;
  // A file system without no-replace renames: a new link cannot replace either.
  if (::link(old_path.c_str(), new_path.c_str()) != 0) return -DOSERR_ACCESS_DENIED;
  if (::unlink(old_path.c_str()) != 0) {
    ::unlink(new_path.c_str());
    return -DOSERR_ACCESS_DENIED;
  }
  return 0;
}

int dos_replace(const char* from, const char* to) {
  FaultHit fault = take_file_fault(FileCall::replace);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation source;
  if (int rc = resolve_dos_path(from, source)) return rc;
  if (source.leaf.empty()) return -DOSERR_ACCESS_DENIED;
  if (source.kind == EntryKind::missing) return -DOSERR_NOT_FOUND;
  if (source.kind != EntryKind::file) return -DOSERR_ACCESS_DENIED;
  DosLocation target;
  if (int rc = resolve_dos_path(to, target)) return rc;
  if (target.drive != source.drive) return -DOSERR_NOT_SAME_DEVICE;
  if (target.leaf.empty() || target.kind != EntryKind::file) return -DOSERR_ACCESS_DENIED;
  std::string old_path = source.entry_host_path();
  std::string new_path = target.entry_host_path();
  if (old_path == new_path) return -DOSERR_ACCESS_DENIED;
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) return error_of_errno(errno, DOSERR_ACCESS_DENIED);
  // The directory entry itself is made durable, so that the swap survives a crash.
  int dir = ::open(target.dir_host_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

int dos_set_attr(const char* path, int attr) {
  FaultHit fault = take_file_fault(FileCall::set_attr);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  // The layer never changes the permissions of a host directory.
  if (int rc = refuse_non_file(loc)) return rc;
  return apply_attribute(loc.entry_host_path(), loc.st.st_mode, attr);
}

int dos_exists(const char* path) {
  FaultHit fault = take_file_fault(FileCall::exists);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (loc.leaf.empty()) return 0;
  switch (loc.kind) {
    case EntryKind::missing:
      return -DOSERR_NOT_FOUND;
    case EntryKind::blocked:
      return -DOSERR_ACCESS_DENIED;
    default:
      return 0;
  }
}

}  // namespace kvr
