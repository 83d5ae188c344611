// DOS file calls over host files: handles, open and create, transfers, seek,
// delete, rename, attributes and the existence test. The read-only attribute
// is the host file's write permission, and the layer enforces it itself: the
// program may run as root, where the kernel would let every write through.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

// DOS keeps handles 0 to 4 for its devices; 20 handles in all.
constexpr int FIRST_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;

struct OpenFile {
  int fd = -1;
  int access = DOS_READ;
  HostDirRef created_in;  // the directory of a file this handle created
  std::uint64_t unstarted = 0;  // bytes written since the host was last told to start writing
};

// A file written in large amounts has its writing started every so many
// bytes, so that the disc works while the program goes on, and a commit at
// the end waits for the last piece only.
constexpr std::uint64_t START_WRITING_EVERY = 8u << 20;
constexpr std::uint64_t START_WRITING_AT_CLOSE = 1u << 20;

OpenFile handles[HANDLE_COUNT];

// Files closed for a later commit: their host descriptors, still open.
struct KeptFile {
  int fd = -1;
  HostDirRef created_in;
};

KeptFile kept[COMMIT_LATER_LIMIT];
int kept_count = 0;

// Every kept file holds a host descriptor until its commit, so no more are
// kept than half of what the process may open beside the ones the program
// needs for itself; a lower limit (ulimit -n) makes the commits come sooner,
// never a file fail to open.
constexpr rlim_t DESCRIPTORS_FOR_THE_REST = 32;

int kept_limit() {
  static const int limit = [] {
    struct rlimit open_files {};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur == RLIM_INFINITY) {
      return COMMIT_LATER_LIMIT;
    }
    if (open_files.rlim_cur <= DESCRIPTORS_FOR_THE_REST + 2) return 1;
    const rlim_t half = (open_files.rlim_cur - DESCRIPTORS_FOR_THE_REST) / 2;
    return half >= static_cast<rlim_t>(COMMIT_LATER_LIMIT) ? COMMIT_LATER_LIMIT : static_cast<int>(half);
  }();
  return limit;
}
int closed_since_commit = 0;   // files closed for commit since the last dos_commit_closed
int durable_since_commit = 0;  // the first ones of them that are durable for certain
int commit_failure = 0;        // the first failure among them (negated error), or 0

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

// Takes an opened regular file into a handle.
int take_handle(int handle, int fd, int access, HostDirRef created_in = nullptr) {
  handles[handle].fd = fd;
  handles[handle].access = access;
  handles[handle].created_in = std::move(created_in);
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

// Mode bits a change of attribute asks for: read-write again gives the owner
// read and write.
mode_t wanted_mode(mode_t mode, int attr) {
  mode_t wanted = (attr & 0x80) ? (mode | S_IRUSR | S_IWUSR) : (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  return wanted & 07777;
}

// Changes the mode of the file a directory handle holds under name, only when
// it is a regular file and still the one looked at (st). An attribute that is
// already right is left alone, so that its change time keeps its meaning.
int change_mode_at(const HostDir& dir, const std::string& name, const struct stat& seen, int attr) {
  mode_t wanted = wanted_mode(seen.st_mode, attr);
  if ((seen.st_mode & 07777) == wanted) return 0;
  int fd = ::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error_of_errno(errno, DOSERR_NOT_FOUND);
  struct stat st;
  int rc = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
    rc = -DOSERR_ACCESS_DENIED;
  } else {
    // A handle that opens nothing (O_PATH) cannot take fchmod; the host's own
    // name of the handle reaches exactly that file, never a link.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::chmod(self, wanted) != 0) {
      int readable = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat again;
      if (readable < 0 || ::fstat(readable, &again) != 0 || again.st_ino != st.st_ino || ::fchmod(readable, wanted) != 0) {
        rc = error_of_errno(errno, DOSERR_NOT_FOUND);
      }
      if (readable >= 0) ::close(readable);
    }
  }
  ::close(fd);
  return rc;
}

// Opens a regular file of a directory handle, never through a link; a
// non-blocking open, so that a pipe swapped in cannot make it wait.
int open_regular_at(const HostDir& dir, const std::string& name, int flags, struct stat& st) {
  int fd = ::openat(dir.fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ELOOP ? -DOSERR_ACCESS_DENIED : error_of_errno(errno, DOSERR_NOT_FOUND);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -DOSERR_ACCESS_DENIED;
  }
  return fd;
}

bool same_entry(const DosLocation& a, const DosLocation& b) {
  return a.dir->dev == b.dir->dev && a.dir->ino == b.dir->ino && a.leaf_host == b.leaf_host;
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

// fsync of a directory through its O_PATH handle, so that a change of names
// survives a crash: a host call of its own (DirCall::sync). A directory the
// program may not read cannot be opened for it and is left to the host, as
// everywhere. 0, or the negated DOS error.
int fsync_directory(const HostDir& dir) {
  CallHit hit = take_host_call(DirCall::sync);
  if (hit.failed) return -(hit.error != 0 ? hit.error : DOSERR_ACCESS_DENIED);
  int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int rc = fsync_fd(fd);
  if (rc == 0) report_host_effect({.kind = HostEffect::sync_dir, .fd = fd});
  ::close(fd);
  return rc == 0 ? 0 : -DOSERR_ACCESS_DENIED;
}

bool same_host_dir(const HostDirRef& a, const HostDirRef& b) { return a->dev == b->dev && a->ino == b->ino; }

// From this many kept files on, one syncfs replaces an fsync each.
constexpr int SYNCFS_FROM = 4;

// Takes the commit fault of each kept file in turn: the number of files before
// the first that fails (all of them when none does); rc gets its error.
int take_commit_faults(int& rc) {
  for (int i = 0; i < kept_count; ++i) {
    FaultHit fault = take_file_fault(FileCall::commit);
    if (fault.hit && fault.fault.kind == FileFault::fail) {
      rc = fault_error(fault.fault);
      return i;
    }
  }
  return kept_count;
}

bool one_file_system() {
  // Files made in one directory are on its file system: no look at each.
  bool one_directory = static_cast<bool>(kept[0].created_in);
  for (int i = 1; i < kept_count && one_directory; ++i) {
    one_directory = kept[i].created_in && same_host_dir(kept[i].created_in, kept[0].created_in);
  }
  if (one_directory) return true;
  struct stat first;
  if (::fstat(kept[0].fd, &first) != 0) return false;
  for (int i = 1; i < kept_count; ++i) {
    struct stat st;
    if (::fstat(kept[i].fd, &st) != 0 || st.st_dev != first.st_dev) return false;
  }
  return true;
}

int syncfs_of(int fd) {
  while (::syncfs(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

// Makes the kept files durable and lets them go. Their writing was started as
// each was closed, so the host writes them out together and one journal
// commit covers them all. Returns 0 or the negated error; the durable files so
// far are counted in durable_since_commit.
int commit_kept_files(int syncfs_from = SYNCFS_FROM) {
  int rc = 0;
  int done = 0;
  // Several files of one file system: one syncfs writes them and the names
  // of their directories out in a single device flush, where an fsync each
  // would flush the device once per file. syncfs also flushes what other
  // programs wrote there, and its error may be theirs (it reports any
  // writeback error of the file system): on any failure the files are
  // fsynced one by one, which reports only errors of their own.
  const int faulted = take_commit_faults(rc);
  bool names_durable = false;  // syncfs wrote the directories too
  if (faulted == kept_count && kept_count >= syncfs_from && one_file_system() && syncfs_of(kept[0].fd) == 0) {
    report_host_effect({.kind = HostEffect::sync_all, .fd = kept[0].fd});
    done = kept_count;
    names_durable = true;
  } else {
    for (; done < faulted; ++done) {
      if (fsync_fd(kept[done].fd) != 0) {
        rc = -DOSERR_ACCESS_DENIED;
        break;
      }
      report_host_effect({.kind = HostEffect::sync_file, .fd = kept[done].fd});
    }
  }
  // The new names: each directory once, and a file counts as durable only
  // once its directory is.
  for (int i = 0; i < done && !names_durable; ++i) {
    const HostDirRef& dir = kept[i].created_in;
    if (!dir) continue;
    bool synced = false;
    for (int j = 0; j < i && !synced; ++j) synced = kept[j].created_in && same_host_dir(kept[j].created_in, dir);
    if (!synced && fsync_directory(*dir) != 0) {
      done = i;
      if (rc == 0) rc = -DOSERR_ACCESS_DENIED;
      break;
    }
  }
  for (int i = 0; i < kept_count; ++i) {
    ::close(kept[i].fd);
    kept[i] = KeptFile{};
  }
  if (commit_failure == 0) durable_since_commit += done;
  if (rc != 0 && commit_failure == 0) commit_failure = rc;
  kept_count = 0;
  return rc;
}

}  // namespace

void close_all_handles() {
  for (OpenFile& f : handles) {
    if (f.fd >= 0) ::close(f.fd);
    f = OpenFile{};
  }
  for (int i = 0; i < kept_count; ++i) {
    ::close(kept[i].fd);
    kept[i] = KeptFile{};
  }
  kept_count = 0;
  closed_since_commit = durable_since_commit = commit_failure = 0;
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
  struct stat st;
  int fd = open_regular_at(*loc.data_dir, loc.data_name, flags_of(access), st);
  if (fd < 0) return fd;
  // The file opened is the one judged, even if it changed in between.
  if (access != DOS_READ && mode_is_read_only(st.st_mode)) {
    ::close(fd);
    return -DOSERR_ACCESS_DENIED;
  }
  return take_handle(handle, fd, access);
}

namespace {

// walked_anew: the path was walked again after its kept directory proved
// removed.
int create_file(const char* path, int how, int attr, bool walked_anew) {
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc, walked_anew)) return rc;
  if (loc.leaf.empty()) return -DOSERR_ACCESS_DENIED;
  int handle = free_handle();
  if (loc.kind == EntryKind::file) {
    // An existing read-only file is refused before the file is said to exist.
    if (mode_is_read_only(loc.st.st_mode)) return -DOSERR_ACCESS_DENIED;
    if (how == DOS_CREATE_EXCLUSIVE) return -DOSERR_FILE_EXISTS;
    if (handle < 0) return -DOSERR_TOO_MANY_FILES;
    struct stat st;
    int fd = open_regular_at(*loc.data_dir, loc.data_name, O_RDWR, st);
    if (fd < 0) return fd;
    // Emptied only once the file opened is known to be writable.
    if (mode_is_read_only(st.st_mode) || ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return -DOSERR_ACCESS_DENIED;
    }
    report_host_effect({.kind = HostEffect::truncate, .fd = fd, .at = 0});
    if (!(attr & 0x80)) ::fchmod(fd, wanted_mode(st.st_mode, attr));
    return take_handle(handle, fd, DOS_READ_WRITE);
  }
  if (loc.kind != EntryKind::missing) return -DOSERR_ACCESS_DENIED;
  std::string name = dos_form_of(loc.leaf);
  if (name.empty()) return -DOSERR_INVALID_NAME;
  if (handle < 0) return -DOSERR_TOO_MANY_FILES;
  mode_t mode = (attr & 0x80) ? 0666 : 0444;  // the host's umask still applies
  int fd = ::openat(loc.dir->fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    const int err = errno;
    // No directory where the kept handle was: the one there now is walked to.
    if (err == ENOENT && !walked_anew && kept_directory_removed(loc)) return create_file(path, how, attr, true);
    if (err == EEXIST && how == DOS_CREATE_TRUNCATE) return -DOSERR_ACCESS_DENIED;
    return error_of_errno(err, DOSERR_PATH_NOT_FOUND);
  }
  note_entry_added(*loc.dir, name);
  report_host_effect({.kind = HostEffect::create, .fd = fd, .dir = loc.dir->fd, .name = name.c_str()});
  return take_handle(handle, fd, DOS_READ_WRITE, loc.dir);
}

}  // namespace

int dos_create(const char* path, int how, int attr) {
  FaultHit fault = take_file_fault(FileCall::create);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  if (how != DOS_CREATE_TRUNCATE && how != DOS_CREATE_EXCLUSIVE) return -DOSERR_INVALID_FUNCTION;
  return create_file(path, how, attr, false);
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
  if (done > 0 && host_effects_watched()) {
    const off_t end = ::lseek(f->fd, 0, SEEK_CUR);
    report_host_effect({.kind = HostEffect::write, .fd = f->fd, .at = static_cast<unsigned long long>(end) - done,
                        .bytes = buffer, .count = done});
  }
  f->unstarted += done;
  if (f->unstarted >= START_WRITING_EVERY) {
    // Only a hint: what it does not start, the commit writes.
    ::sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    f->unstarted = 0;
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

int dos_truncate(int handle) {
  FaultHit fault = take_file_fault(FileCall::write);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  if (f->access == DOS_READ) return -DOSERR_ACCESS_DENIED;
  const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(f->fd, at) != 0) return -DOSERR_ACCESS_DENIED;
  report_host_effect({.kind = HostEffect::truncate, .fd = f->fd, .at = static_cast<unsigned long long>(at)});
  return 0;
}

int dos_commit(int handle) {
  FaultHit fault = take_file_fault(FileCall::commit);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  while (::fsync(f->fd) != 0) {
    if (errno != EINTR) return -DOSERR_ACCESS_DENIED;
  }
  report_host_effect({.kind = HostEffect::sync_file, .fd = f->fd});
  return 0;
}

int dos_commit_later_limit() { return kept_limit(); }

int dos_close_for_commit(int handle) {
  FaultHit fault = take_file_fault(FileCall::close);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  ++closed_since_commit;
  int rc = kept_count >= kept_limit() ? commit_kept_files() : 0;
  if (rc != 0) {
    ::close(f->fd);
  } else {
    // The writing of a large rest starts now, while the caller goes on to the
    // next file; small files are written together by the commit, which asks
    // the device once for all of them where a start each would ask it once per
    // file.
    if (f->unstarted >= START_WRITING_AT_CLOSE) ::sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    kept[kept_count++] = KeptFile{f->fd, std::move(f->created_in)};
  }
  *f = OpenFile{};
  return rc;
}

int dos_commit_closed(int* durable, bool one_flush) {
  FaultHit fault = take_file_fault(FileCall::commit_closed);
  if (fault.hit && fault.fault.kind == FileFault::fail) {
    for (int i = 0; i < kept_count; ++i) {
      ::close(kept[i].fd);
      kept[i] = KeptFile{};
    }
    kept_count = 0;
    if (commit_failure == 0) commit_failure = fault_error(fault.fault);
  } else {
    commit_kept_files(one_flush ? 2 : SYNCFS_FROM);
  }
  int rc = commit_failure;
  if (durable != nullptr) *durable = rc == 0 ? closed_since_commit : durable_since_commit;
  closed_since_commit = durable_since_commit = commit_failure = 0;
  return rc;
}

int dos_delete(const char* path) {
  FaultHit fault = take_file_fault(FileCall::remove);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (int rc = refuse_non_file(loc)) return rc;
  if (mode_is_read_only(loc.st.st_mode)) return -DOSERR_ACCESS_DENIED;
  // The entry itself goes (a link, not what it leads to).
  if (::unlinkat(loc.dir->fd, loc.leaf_host.c_str(), 0) != 0) return error_of_errno(errno, DOSERR_NOT_FOUND);
  report_host_effect({.kind = HostEffect::remove, .dir = loc.dir->fd, .name = loc.leaf_host.c_str()});
  note_entry_removed(*loc.dir, loc.leaf_host);
  return 0;
}

// The file a rename or a replace moves: 0, or the error. Only files move: no
// operation moves a directory, so a name taken from a damaged directory file
// cannot rearrange the user's directories.
static int resolve_file_to_move(const char* from, DosLocation& source) {
  if (int rc = resolve_dos_path(from, source)) return rc;
  if (source.leaf.empty()) return -DOSERR_ACCESS_DENIED;
  if (source.kind == EntryKind::missing) return -DOSERR_NOT_FOUND;
  if (source.kind != EntryKind::file) return -DOSERR_ACCESS_DENIED;
  return 0;
}

// Moves a file to a new name that no entry holds, in any case; with
// make_durable the new name is written out with its directory before this
// returns. 0, or the error.
// walked_anew: the target was walked again after its kept directory proved
// removed.
static int move_without_replacing(const char* from, const char* to, bool make_durable, bool walked_anew = false) {
  DosLocation source;
  if (int rc = resolve_file_to_move(from, source)) return rc;
  DosLocation target;
  if (int rc = resolve_dos_path(to, target, walked_anew)) return rc == -DOSERR_NOT_FOUND ? -DOSERR_PATH_NOT_FOUND : rc;
  if (target.drive != source.drive) return -DOSERR_NOT_SAME_DEVICE;
  if (target.leaf.empty() || target.kind != EntryKind::missing) return -DOSERR_ACCESS_DENIED;
  std::string name = dos_form_of(target.leaf);
  if (name.empty()) return -DOSERR_INVALID_NAME;
  HostDir& from_dir = *source.dir;
  HostDir& to_dir = *target.dir;
  const char* old_name = source.leaf_host.c_str();
  if (::renameat2(from_dir.fd, old_name, to_dir.fd, name.c_str(), RENAME_NOREPLACE) != 0) {
    // No directory where the target's kept handle was: the one there now is
    // walked to.
    if (errno == ENOENT && !walked_anew && kept_directory_removed(target)) {
      return move_without_replacing(from, to, make_durable, true);
    }
    if (errno == EEXIST) return -DOSERR_ACCESS_DENIED;
    if (errno == EXDEV) return -DOSERR_NOT_SAME_DEVICE;
    if (errno != EINVAL) return -DOSERR_ACCESS_DENIED;
    // A file system without no-replace renames: a new link cannot replace either.
    if (::linkat(from_dir.fd, old_name, to_dir.fd, name.c_str(), 0) != 0) return -DOSERR_ACCESS_DENIED;
    if (::unlinkat(from_dir.fd, old_name, 0) != 0) {
      ::unlinkat(to_dir.fd, name.c_str(), 0);
      return -DOSERR_ACCESS_DENIED;
    }
  }
  report_host_effect(
      {.kind = HostEffect::rename, .dir = from_dir.fd, .name = old_name, .to_dir = to_dir.fd, .to_name = name.c_str()});
  note_entry_removed(from_dir, source.leaf_host);
  note_entry_added(to_dir, name);
  if (make_durable && fsync_directory(to_dir) != 0) return -DOSERR_ACCESS_DENIED;
  return 0;
}

int dos_rename(const char* from, const char* to) {
  FaultHit fault = take_file_fault(FileCall::rename);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  // Never replaces: any entry of the new name, in any case, refuses.
  return move_without_replacing(from, to, false);
}

int dos_publish(const char* from, const char* to) {
  FaultHit fault = take_file_fault(FileCall::publish);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  return move_without_replacing(from, to, true);
}

int dos_replace(const char* from, const char* to) {
  FaultHit fault = take_file_fault(FileCall::replace);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation source;
  if (int rc = resolve_file_to_move(from, source)) return rc;
  DosLocation target;
  if (int rc = resolve_dos_path(to, target)) return rc;
  if (target.drive != source.drive) return -DOSERR_NOT_SAME_DEVICE;
  if (target.leaf.empty() || target.kind != EntryKind::file) return -DOSERR_ACCESS_DENIED;
  if (same_entry(source, target)) return -DOSERR_ACCESS_DENIED;
  // The entry of the old file is replaced (a link, not what it leads to).
  if (::renameat(source.dir->fd, source.leaf_host.c_str(), target.dir->fd, target.leaf_host.c_str()) != 0) {
    return error_of_errno(errno, DOSERR_ACCESS_DENIED);
  }
  report_host_effect({.kind = HostEffect::rename, .dir = source.dir->fd, .name = source.leaf_host.c_str(),
                      .to_dir = target.dir->fd, .to_name = target.leaf_host.c_str()});
  note_entry_removed(*source.dir, source.leaf_host);
  // The new file is in place whatever the sync gives: a failed one is told
  // apart from a failed replacement, which the caller undoes.
  return fsync_directory(*target.dir) == 0 ? 0 : DOS_REPLACED_NOT_DURABLE;
}

int dos_set_attr(const char* path, int attr) {
  FaultHit fault = take_file_fault(FileCall::set_attr);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  // The layer never changes the permissions of a host directory.
  if (int rc = refuse_non_file(loc)) return rc;
  return change_mode_at(*loc.data_dir, loc.data_name, loc.st, attr);
}

int dos_set_handle_attr(int handle, int attr) {
  FaultHit fault = take_file_fault(FileCall::set_attr);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  OpenFile* f = open_file(handle);
  if (f == nullptr) return -DOSERR_BAD_HANDLE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return -DOSERR_ACCESS_DENIED;
  const mode_t wanted = wanted_mode(st.st_mode, attr);
  if ((st.st_mode & 07777) == wanted) return 0;
  return ::fchmod(f->fd, wanted) == 0 ? 0 : error_of_errno(errno, DOSERR_NOT_FOUND);
}

int dos_file_info(const char* path, DosFileInfo* info) {
  FaultHit fault = take_file_fault(FileCall::stat);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc)) return rc;
  if (int rc = refuse_non_file(loc)) return rc;
  // The look that found the name (its target for a link) is the answer.
  info->size = static_cast<std::uint64_t>(loc.st.st_size);
  info->read_only = mode_is_read_only(loc.st.st_mode);
  return 0;
}

namespace {

int exists_at(const char* path, bool check_missing) {
  FaultHit fault = take_file_fault(FileCall::exists);
  if (fault.hit && fault.fault.kind == FileFault::fail) return fault_error(fault.fault);
  DosLocation loc;
  if (int rc = resolve_dos_path(path, loc, check_missing)) return rc;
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

}  // namespace

int dos_exists(const char* path) { return exists_at(path, true); }

int dos_exists_before_making(const char* path) { return exists_at(path, false); }

}  // namespace kvr
