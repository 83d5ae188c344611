// The FUSE file system of a mount: the root lists one file per live KVR file,
// the text folder one LF text view per ASCII and TEXT file; every file carries
// the attributes of its entry. One request is served at a time (the layers
// below keep state of their own), each with the shared lock of the source
// held only while it reads.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <unordered_set>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "catalog/catalog.h"
#include "catalog/file_list.h"
#include "kvrdir/source_entries.h"
#include "console/place_lock.h"
#include "console/screen.h"
#include "core/state.h"
#include "mount/mount.h"
#include "mount/mount_source.h"
#include "mount/text_view.h"

namespace kvr {

namespace {

constexpr ino_t TEXT_FOLDER_INO = 2;
constexpr ino_t FIRST_ENTRY_INO = 16;
constexpr ino_t FIRST_VIEW_INO = (ino_t{1} << 32) + FIRST_ENTRY_INO;
constexpr char TEXT_SUFFIX[] = ".txt";

bool has_text_view(const MountEntry& entry) {
  return text_conversion(entry.type()) != TextConversion::none;
}

// ---- Entry attributes ---------------------------------------------------------

// The created stamp as a host time (local, as DOS kept it); 0 for a stamp
// that is no date.
time_t created_time(const MountEntry& entry) {
  char text[20];
  if (!iso_time(entry.record + ENTRY_CREATED, text)) return 0;
  struct tm t {};
  if (std::sscanf(text, "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) != 6) {
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const time_t when = std::mktime(&t);
  return when == static_cast<time_t>(-1) ? 0 : when;
}

// The created stamp in ISO 8601, empty when it is no valid date (as LIST
// shows it).
std::string created_text(const MountEntry& entry) {
  char text[20];
  return iso_time(entry.record + ENTRY_CREATED, text) ? std::string(text) : std::string();
}

struct Attribute {
  const char* name;
  std::string value;
};

std::vector<Attribute> attributes_of(const MountEntry& entry, bool directory) {
  std::vector<Attribute> list = {
      {"user.kvr.type", type_name(entry.type())},
      {"user.kvr.type_code", std::to_string(entry.type())},
      {"user.kvr.start", std::to_string(entry.start())},
      {"user.kvr.sectors", std::to_string(entry.sectors())},
      {"user.kvr.created", created_text(entry)},
  };
  if (directory) list.push_back({"user.kvr.dos_name", entry.dos_name});
  return list;
}

// ---- The file system ------------------------------------------------------------

struct OpenFile {
  MountEntry entry;
  std::unique_ptr<TextView> view;  // the text folder's files
};

struct TextSize {
  MountEntry entry;
  long long size;
};

class MountedVolume {
 public:
  explicit MountedVolume(std::unique_ptr<MountSource> source) : source_(std::move(source)) {}
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;
  // Files still open when the mount ends (a signal ends the loop before
  // their readers close them) go with the mount.
  ~MountedVolume() {
    for (OpenFile* file : open_files_) delete file;
  }
  MountSource& source() { return *source_; }
  // Held by every request and by the watcher while they use the volume and
  // the layers below it.
  std::mutex& serving() { return serving_; }

  // The open files are the mount's own until they are released.
  std::uint64_t adopt(std::unique_ptr<OpenFile> file) {
    OpenFile* raw = file.release();
    open_files_.insert(raw);
    return reinterpret_cast<std::uint64_t>(raw);
  }
  void release(std::uint64_t handle) {
    OpenFile* file = reinterpret_cast<OpenFile*>(handle);
    if (open_files_.erase(file) != 0) delete file;
  }

  // Brings the entries up to date under the source's shared lock, which the
  // request keeps while it reads: 0 or -errno.
  int begin(HostLock& lock) { return source_->begin(lock); }
  // The request is answered: its locks go.
  void end(HostLock& lock) { source_->end(lock); }

  SourceReader reader_of(const MountEntry& entry) {
    return [this, &entry](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
      return source_->read(entry, offset, buffer, count, true);
    };
  }

  static std::uint64_t ascii_limit(const MountEntry& entry) { return entry.size; }

  TextView make_view(const MountEntry& entry) {
    return TextView(text_conversion(entry.type()) == TextConversion::ascii_records ? TextKind::ascii : TextKind::text,
                    ascii_limit(entry));
  }

  // The length of an entry's text view, kept while the entry stays the same.
  long long text_size(const MountEntry& entry) {
    auto found = text_sizes_.find(entry.host_name);
    if (found != text_sizes_.end() && found->second.entry.same_as(entry) &&
        found->second.entry.dos_file_size == entry.dos_file_size) {
      return found->second.size;
    }
    TextView view = make_view(entry);
    const long long size = view.size(reader_of(entry));
    if (size >= 0) text_sizes_[entry.host_name] = TextSize{entry, size};
    return size;
  }

  // What a path names: the root, the text folder, an entry or its text view.
  enum class Node { none, root, text_folder, file, text_file };
  // begin, then resolve: what a path names now, under the lock the request
  // holds. 0, or the -errno of begin.
  int look_up(const char* path, HostLock& lock, Node* node, const MountEntry** entry) {
    *entry = nullptr;
    *node = Node::none;
    if (int r = begin(lock); r < 0) return r;
    *node = resolve(path, entry);
    return 0;
  }
  Node resolve(const char* path, const MountEntry** entry) {
    *entry = nullptr;
    if (std::strcmp(path, "/") == 0) return Node::root;
    const std::string p(path + 1);
    if (p == TEXT_FOLDER) return Node::text_folder;
    const std::string folder = std::string(TEXT_FOLDER) + "/";
    if (p.compare(0, folder.size(), folder) == 0) {
      std::string name = p.substr(folder.size());
      const std::size_t suffix = std::strlen(TEXT_SUFFIX);
      if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, TEXT_SUFFIX) != 0) return Node::none;
      name.resize(name.size() - suffix);
      const MountEntry* e = source_->find(name);
      if (e == nullptr || !has_text_view(*e)) return Node::none;
      *entry = e;
      return Node::text_file;
    }
    if (p.find('/') != std::string::npos) return Node::none;
    const MountEntry* e = source_->find(p);
    if (e == nullptr) return Node::none;
    *entry = e;
    return Node::file;
  }

  int fill_stat(Node node, const MountEntry* entry, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = uid_;
    st->st_gid = gid_;
    switch (node) {
      case Node::none:
        return -ENOENT;
      case Node::root:
      case Node::text_folder:
        st->st_ino = node == Node::root ? 1 : TEXT_FOLDER_INO;
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = node == Node::root ? 3 : 2;
        st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = mounted_at_;
        return 0;
      case Node::file:
        st->st_ino = FIRST_ENTRY_INO + static_cast<ino_t>(entry->index);
        st->st_size = static_cast<off_t>(entry->size);
        break;
      case Node::text_file: {
        const long long size = text_size(*entry);
        if (size < 0) return static_cast<int>(size);
        st->st_ino = FIRST_VIEW_INO + static_cast<ino_t>(entry->index);
        st->st_size = static_cast<off_t>(size);
        break;
      }
    }
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_blksize = 4096;
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = created_of(*entry);
    return 0;
  }

  // The host time of a created stamp; the local-time conversion looks at the
  // host's time zone file each time, so a stamp met before is not converted
  // again.
  time_t created_of(const MountEntry& entry) {
    const std::string stamp(reinterpret_cast<const char*>(entry.record + ENTRY_CREATED), VTD_TIME_SIZE);
    auto found = created_times_.find(stamp);
    if (found != created_times_.end()) return found->second;
    const time_t when = created_time(entry);
    created_times_.emplace(stamp, when);
    return when;
  }

 private:
  std::unique_ptr<MountSource> source_;
  std::mutex serving_;
  std::unordered_set<OpenFile*> open_files_;
  std::unordered_map<std::string, TextSize> text_sizes_;
  std::unordered_map<std::string, time_t> created_times_;
  time_t mounted_at_ = std::time(nullptr);  // the folders' times
  uid_t uid_ = ::getuid();
  gid_t gid_ = ::getgid();
};

// How long the kernel keeps names and attributes on its own. The watcher
// drops every one that changed long before; this only bounds how long a stale
// one could stand should the watcher not get to look.
constexpr double KERNEL_KEEPS_SECONDS = 10.0;

MountedVolume* volume() { return static_cast<MountedVolume*>(fuse_get_context()->private_data); }

void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // Every listing hands over the attributes with the names, not only its
  // first part.
  if ((conn->capable & FUSE_CAP_READDIRPLUS) != 0) conn->want |= FUSE_CAP_READDIRPLUS;
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  cfg->use_ino = 1;
  // The kernel keeps names and attributes; the watcher drops the ones that
  // changed as soon as it sees the change. A name not there is asked for
  // again each time, so a new file shows at once.
  cfg->entry_timeout = KERNEL_KEEPS_SECONDS;
  cfg->attr_timeout = KERNEL_KEEPS_SECONDS;
  cfg->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

// The source's shared lock for one request, given back, with every lock its
// reads took, once the request is answered: an idle mount holds no lock.
struct SourceHold {
  explicit SourceHold(MountedVolume* volume) : v(volume) {}
  SourceHold(const SourceHold&) = delete;
  SourceHold& operator=(const SourceHold&) = delete;
  ~SourceHold() { v->end(lock); }
  MountedVolume* v;
  HostLock lock;
};

// A request on a path: the volume held for it, the source's shared lock while
// it reads and what the path names now; error is 0 or -errno.
struct PathRequest {
  explicit PathRequest(const char* path) : error(v->look_up(path, hold.lock, &node, &entry)) {}

  MountedVolume* v = volume();
  std::lock_guard<std::mutex> serving{v->serving()};
  SourceHold hold{v};
  MountedVolume::Node node = MountedVolume::Node::none;
  const MountEntry* entry = nullptr;
  int error;
};

int fs_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  PathRequest r(path);
  if (r.error < 0) return r.error;
  return r.v->fill_stat(r.node, r.entry, st);
}

// Every name of a listing carries an offset of its own, so that a long
// listing is handed over a piece at a time and each name comes with its node:
// the kernel then keeps the names and their attributes from the listing
// rather than looking each one up again. An entry's offset follows its slot,
// which stays its own while the source changes between two pieces.
constexpr off_t DOT_OFFSET = 1;
constexpr off_t DOT_DOT_OFFSET = 2;
constexpr off_t TEXT_FOLDER_OFFSET = 3;
constexpr off_t FIRST_ENTRY_OFFSET = 16;

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info*,
               enum fuse_readdir_flags) {
  PathRequest r(path);
  if (r.error < 0) return r.error;
  if (r.node != MountedVolume::Node::root && r.node != MountedVolume::Node::text_folder) {
    return r.node == MountedVolume::Node::none ? -ENOENT : -ENOTDIR;
  }
  struct stat st {};
  const auto add = [&](const char* name, const struct stat* attributes, off_t at) {
    return fill(buffer, name, attributes, at, attributes != nullptr ? FUSE_FILL_DIR_PLUS
                                                                     : static_cast<fuse_fill_dir_flags>(0)) != 0;
  };
  if (offset < DOT_OFFSET) {
    r.v->fill_stat(r.node, nullptr, &st);
    if (add(".", &st, DOT_OFFSET)) return 0;
  }
  if (offset < DOT_DOT_OFFSET && add("..", nullptr, DOT_DOT_OFFSET)) return 0;
  const bool root = r.node == MountedVolume::Node::root;
  if (root && offset < TEXT_FOLDER_OFFSET) {
    r.v->fill_stat(MountedVolume::Node::text_folder, nullptr, &st);
    if (add(TEXT_FOLDER, &st, TEXT_FOLDER_OFFSET)) return 0;
  }
  const std::vector<MountEntry>& entries = r.v->source().entries();
  // The entries stand in slot order: the piece goes on after the last slot
  // handed over.
  auto from = entries.begin();
  if (offset >= FIRST_ENTRY_OFFSET) {
    from = std::upper_bound(entries.begin(), entries.end(), offset - FIRST_ENTRY_OFFSET,
                            [](off_t slot, const MountEntry& e) { return slot < e.index; });
  }
  std::string name;
  for (auto e = from; e != entries.end(); ++e) {
    if (!root && !has_text_view(*e)) continue;
    const auto kind = root ? MountedVolume::Node::file : MountedVolume::Node::text_file;
    if (r.v->fill_stat(kind, &*e, &st) != 0) continue;
    name = e->host_name;
    if (!root) name += TEXT_SUFFIX;
    if (add(name.c_str(), &st, FIRST_ENTRY_OFFSET + e->index)) break;
  }
  return 0;
}

int fs_open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
  PathRequest r(path);
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  if (r.node != MountedVolume::Node::file && r.node != MountedVolume::Node::text_file) return -EISDIR;
  auto file = std::make_unique<OpenFile>();
  file->entry = *r.entry;
  if (r.node == MountedVolume::Node::text_file) file->view = std::make_unique<TextView>(r.v->make_view(*r.entry));
  fi->fh = r.v->adopt(std::move(file));
  return 0;
}

int fs_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  MountedVolume* v = volume();
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (offset < 0) return -EINVAL;
  const std::lock_guard<std::mutex> serving(v->serving());
  SourceHold hold(v);
  if (int r = v->begin(hold.lock); r < 0) return r;
  // A file that went away, or whose entry now says something else, is gone
  // for its reader too: never the bytes of what took its place.
  const MountEntry* now = v->source().current(file->entry);
  if (now == nullptr) return -ENOENT;
  auto* out = reinterpret_cast<std::uint8_t*>(buffer);
  long got;
  if (file->view) {
    got = file->view->read(v->reader_of(*now), static_cast<std::uint64_t>(offset), out, size);
  } else {
    got = v->source().read(*now, static_cast<std::uint64_t>(offset), out, size, false);
  }
  return static_cast<int>(got);
}

int fs_release(const char*, struct fuse_file_info* fi) {
  MountedVolume* v = volume();
  const std::lock_guard<std::mutex> serving(v->serving());
  v->release(fi->fh);
  return 0;
}

// Every attribute of the mount is a user attribute: a security label or an
// access list is not kept here at all, which tells a reader such as ls -l
// to stop asking for them.
constexpr char USER_ATTRIBUTES[] = "user.";

int fs_getxattr(const char* path, const char* name, char* value, size_t size) {
  if (std::strncmp(name, USER_ATTRIBUTES, sizeof USER_ATTRIBUTES - 1) != 0) return -EOPNOTSUPP;
  PathRequest r(path);
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  if (r.entry == nullptr) return -ENODATA;
  for (const Attribute& a : attributes_of(*r.entry, !r.v->source().is_disc())) {
    if (std::strcmp(a.name, name) != 0) continue;
    if (size == 0) return static_cast<int>(a.value.size());
    if (size < a.value.size()) return -ERANGE;
    std::memcpy(value, a.value.data(), a.value.size());
    return static_cast<int>(a.value.size());
  }
  return -ENODATA;
}

int fs_listxattr(const char* path, char* list, size_t size) {
  PathRequest r(path);
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  std::string names;
  if (r.entry != nullptr) {
    for (const Attribute& a : attributes_of(*r.entry, !r.v->source().is_disc())) {
      names += a.name;
      names += '\0';
    }
  }
  if (size == 0) return static_cast<int>(names.size());
  if (size < names.size()) return -ERANGE;
  std::memcpy(list, names.data(), names.size());
  return static_cast<int>(names.size());
}

// A disc's sectors and those free, as LIST counts them; nothing of a KVR
// directory. Never an error: a source another run holds just now shows what
// it showed last, one that cannot be read shows nothing.
int fs_statfs(const char* path, struct statvfs* st) {
  PathRequest r(path);
  std::memset(st, 0, sizeof *st);
  st->f_blocks = r.v->source().capacity();
  st->f_bfree = st->f_bavail = r.v->source().free_sectors();
  st->f_bsize = st->f_frsize = SECTOR_SIZE;
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

// Every change is refused: the mount is read only.
int refuse_path(const char*) { return -EROFS; }
int refuse_mode(const char*, mode_t) { return -EROFS; }
int refuse_two(const char*, const char*) { return -EROFS; }
int refuse_rename(const char*, const char*, unsigned int) { return -EROFS; }
int refuse_mknod(const char*, mode_t, dev_t) { return -EROFS; }
int refuse_chmod(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int refuse_chown(const char*, uid_t, gid_t, struct fuse_file_info*) { return -EROFS; }
int refuse_truncate(const char*, off_t, struct fuse_file_info*) { return -EROFS; }
int refuse_write(const char*, const char*, size_t, off_t, struct fuse_file_info*) { return -EROFS; }
int refuse_setxattr(const char*, const char*, const char*, size_t, int) { return -EROFS; }
int refuse_create(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int refuse_utimens(const char*, const struct timespec[2], struct fuse_file_info*) { return -EROFS; }

struct fuse_operations make_operations() {
  struct fuse_operations ops {};
  ops.init = fs_init;
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.release = fs_release;
  ops.getxattr = fs_getxattr;
  ops.listxattr = fs_listxattr;
  ops.statfs = fs_statfs;
  ops.mknod = refuse_mknod;
  ops.mkdir = refuse_mode;
  ops.unlink = refuse_path;
  ops.rmdir = refuse_path;
  ops.symlink = refuse_two;
  ops.rename = refuse_rename;
  ops.link = refuse_two;
  ops.chmod = refuse_chmod;
  ops.chown = refuse_chown;
  ops.truncate = refuse_truncate;
  ops.write = refuse_write;
  ops.setxattr = refuse_setxattr;
  ops.removexattr = refuse_two;
  ops.create = refuse_create;
  ops.utimens = refuse_utimens;
  return ops;
}

void say_with(const char* format, const char* text) {
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, format, text);
  show_message(scratch_text);
}

// ---- Keeping the kernel's copies true ------------------------------------------

// How often the watcher looks at the image or directory file.
constexpr std::chrono::milliseconds WATCH_INTERVAL{100};
// How often the watcher interrupts the loop's wait once the mount is to end.
constexpr std::chrono::milliseconds WAKE_INTERVAL{10};

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void note_stop(int) { stop_requested = 1; }

// A thread of its own that looks at the source ten times a second and tells
// the kernel to forget what it keeps of every file that went away or changed,
// so that a stat shows the change within a tenth of a second. It holds no lock
// while it tells the kernel (the kernel may first wait for a request the loop
// is answering), and it is the one that ends the loop on a signal: the loop
// goes on answering until the watcher is done with the kernel.
class Watcher {
 public:
  Watcher(MountedVolume& volume, struct fuse* fuse) : volume_(volume), fuse_(fuse), loop_thread_(::pthread_self()) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void start() { thread_ = std::thread([this] { run(); }); }
  // The loop has returned; the watcher ends.
  void finish() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      loop_returned_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!loop_returned_) {
      if (woken_.wait_for(hold, WATCH_INTERVAL, [this] { return loop_returned_; })) break;
      if (stop_requested != 0) {
        end_loop(hold);
        break;
      }
      hold.unlock();
      drop_changed();
      hold.lock();
    }
  }

  void drop_changed() {
    std::vector<std::string> names;
    {
      const std::lock_guard<std::mutex> serving(volume_.serving());
      // The lock is taken only when the source looks changed: a writer
      // should not meet the watcher ten times a second.
      if (!volume_.source().looks_unchanged()) {
        SourceHold hold(&volume_);
        // A source that cannot be read is told at the next request.
        (void)volume_.begin(hold.lock);
      }
      names = volume_.source().take_changed_names();
    }
    const std::string folder = std::string("/") + TEXT_FOLDER + "/";
    for (const std::string& name : names) {
      // A name the kernel does not keep answers -ENOENT: nothing to drop.
      (void)fuse_invalidate_path(fuse_, ("/" + name).c_str());
      (void)fuse_invalidate_path(fuse_, (folder + name + TEXT_SUFFIX).c_str());
    }
  }

  // The loop looks at its exit mark whenever its wait for the next request is
  // interrupted; the signal is sent again until it has returned.
  void end_loop(std::unique_lock<std::mutex>& hold) {
    fuse_exit(fuse_);
    while (!loop_returned_) {
      ::pthread_kill(loop_thread_, SIGTERM);
      woken_.wait_for(hold, WAKE_INTERVAL, [this] { return loop_returned_; });
    }
  }

  MountedVolume& volume_;
  struct fuse* fuse_;
  pthread_t loop_thread_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool loop_returned_ = false;
};

// The signals that end a mount mark it to end; they interrupt the loop's wait
// rather than restart it.
class EndingSignals {
 public:
  EndingSignals() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &action, &before_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &pipe_before_);
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
  ~EndingSignals() {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &before_[i], nullptr);
    ::sigaction(SIGPIPE, &pipe_before_, nullptr);
  }

  static constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};

 private:
  std::array<struct sigaction, 3> before_{};
  struct sigaction pipe_before_ {};
};

// Mounts and serves until the mount ends. ready_fd (when >= 0) hears one byte
// once the mount stands. 0, or 1 after the message.
int serve(std::unique_ptr<MountSource> source, const char* mount_point, int ready_fd) {
  MountedVolume mounted(std::move(source));
  mounted.source().keep_changed_names();
  const struct fuse_operations ops = make_operations();
  char program[] = "kvrutil";
  char option_flag[] = "-o";
  char options[] = "ro,default_permissions,fsname=kvrutil,subtype=kvrutil";
  char* argv[] = {program, option_flag, options, nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv);
  // A signal that comes once the mount stands, before its handlers do, must
  // still end the loop and unmount: the signals wait until then. The watcher
  // starts with them held, so that they always reach the loop's thread.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int signal : EndingSignals::SIGNALS) sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  stop_requested = 0;
  struct fuse* fuse = fuse_new(&args, &ops, sizeof ops, &mounted);
  fuse_opt_free_args(&args);
  if (fuse == nullptr || fuse_mount(fuse, mount_point) != 0) {
    if (fuse != nullptr) fuse_destroy(fuse);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    say_with("Cannot mount on %s.\n", mount_point);
    return 1;
  }
  {
    const EndingSignals signals;
    Watcher watcher(mounted, fuse);
    watcher.start();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ready_fd >= 0) {
      const char ready = 1;
      (void)!::write(ready_fd, &ready, 1);
      ::close(ready_fd);
      // The daemon keeps no terminal.
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
      }
    }
    // A signal met before the loop began is seen by the watcher.
    fuse_loop(fuse);
    watcher.finish();
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  }
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  return 0;
}

}  // namespace

int mount_volume(const char* source_text, const char* mount_point, bool foreground) {
  switch (mount_point_state(mount_point)) {
    case MountPointState::usable:
      break;
    case MountPointState::missing:
      say_with("The mount point %s does not exist.\n", mount_point);
      return 1;
    case MountPointState::not_directory:
      say_with("The mount point %s is not a directory.\n", mount_point);
      return 1;
    case MountPointState::not_empty:
      say_with("The mount point %s is not empty.\n", mount_point);
      return 1;
    case MountPointState::dead: {
      const std::string point = mount_point;
      const std::string text = "A dead mount stands on " + point + " (its program has ended); fusermount3 -u " +
                               point + " clears it.\n";
      show_message(text.c_str());
      return 1;
    }
  }
  std::unique_ptr<MountSource> source = open_mount_source(source_text);
  if (!source) return 1;
  if (foreground) return serve(std::move(source), mount_point, -1);

  int ready[2];
  if (::pipe(ready) != 0) {
    say_with("Cannot mount on %s.\n", mount_point);
    return 1;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    say_with("Cannot mount on %s.\n", mount_point);
    return 1;
  }
  if (pid == 0) {
    ::close(ready[0]);
    ::setsid();
    const int result = serve(std::move(source), mount_point, ready[1]);
    std::fflush(nullptr);
    ::_exit(result);
  }
  ::close(ready[1]);
  char byte = 0;
  ssize_t got;
  do {
    got = ::read(ready[0], &byte, 1);
  } while (got < 0 && errno == EINTR);
  ::close(ready[0]);
  if (got == 1) return 0;
  // The daemon gave up and said why.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 1;
}

}  // namespace kvr
