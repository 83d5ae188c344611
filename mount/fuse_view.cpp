// The FUSE file system of a mount: the root lists one file per live KVR file,
// the text folder one LF text view per ASCII and TEXT file; every file carries
// the attributes of its entry. One request is served at a time (the layers
// below keep state of their own), each with the place open (its shared lock)
// only while it reads. An editable mount writes files through the staging
// area and commits each to the place when it is closed, with the place's
// exclusive lock held for that commit alone.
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
#include "catalog/host_name.h"
#include "kvrdir/source_entries.h"
#include "console/place_lock.h"
#include "console/screen.h"
#include "core/state.h"
#include "mount/mount.h"
#include "mount/mount_edits.h"
#include "mount/mounted_place.h"
#include "mount/staging.h"
#include "mount/text_view.h"

namespace kvr {

namespace {

constexpr ino_t TEXT_FOLDER_INO = 2;
constexpr ino_t FIRST_ENTRY_INO = 16;
constexpr ino_t FIRST_VIEW_INO = (ino_t{1} << 32) + FIRST_ENTRY_INO;
constexpr ino_t FIRST_STAGED_INO = ino_t{1} << 48;
constexpr char TEXT_SUFFIX[] = ".txt";

bool has_text_view(const MountEntry& entry) {
  return text_conversion(entry.type()) != TextConversion::none;
}

// ---- Entry attributes ---------------------------------------------------------

// The created stamp as a host time (local, as DOS kept it); 0 for a stamp
// that is no date.
time_t created_time(const std::uint8_t* stamp) {
  char text[20];
  if (!iso_time(stamp, text)) return 0;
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
std::string created_text(const std::uint8_t* stamp) {
  char text[20];
  return iso_time(stamp, text) ? std::string(text) : std::string();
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
      {"user.kvr.created", created_text(entry.record() + ENTRY_CREATED)},
  };
  if (directory) list.push_back({"user.kvr.dos_name", entry.dos_name()});
  return list;
}

// What a staged file has been given so far.
std::vector<Attribute> attributes_of(const Staged& staged) {
  std::vector<Attribute> list;
  if (staged.type_given) {
    list.push_back({"user.kvr.type", type_name(staged.type)});
    list.push_back({"user.kvr.type_code", std::to_string(staged.type)});
  }
  if (staged.created_given) list.push_back({"user.kvr.created", created_text(staged.created)});
  return list;
}

// ---- The file system ------------------------------------------------------------

struct OpenFile {
  MountEntry entry;
  std::unique_ptr<TextView> view;  // the text folder's files
  std::shared_ptr<Staged> staged;  // a file being written: its bytes are these
  bool writer = false;
};

struct TextSize {
  MountEntry entry;
  long long size;
};

// A path of the mount taken apart: the folder it stands in, its name there
// and, for a KVR file (in the text folder without ".txt"), the name it shows.
struct MountPath {
  bool root = false;         // "/"
  bool text_folder = false;  // "/_text_files"
  bool in_text = false;      // a name within the text folder
  bool nested = false;       // deeper than a folder's names
  std::string name;          // the name within its folder
  std::string host_name;     // the KVR file's shown name; empty for a text name without ".txt"
};

MountPath split_path(const char* path) {
  MountPath p;
  if (std::strcmp(path, "/") == 0) {
    p.root = true;
    return p;
  }
  std::string rest(path + 1);
  if (rest == TEXT_FOLDER) {
    p.text_folder = true;
    return p;
  }
  const std::string folder = std::string(TEXT_FOLDER) + "/";
  if (rest.compare(0, folder.size(), folder) == 0) {
    p.in_text = true;
    rest = rest.substr(folder.size());
  }
  if (rest.find('/') != std::string::npos) {
    p.nested = true;
    return p;
  }
  p.name = rest;
  if (!p.in_text) {
    p.host_name = rest;
  } else {
    const std::size_t suffix = std::strlen(TEXT_SUFFIX);
    if (rest.size() > suffix && rest.compare(rest.size() - suffix, suffix, TEXT_SUFFIX) == 0) {
      p.host_name = rest.substr(0, rest.size() - suffix);
    }
  }
  return p;
}

class MountedVolume {
 public:
  MountedVolume(std::unique_ptr<MountedPlace> source, bool editable)
      : source_(std::move(source)), editable_(editable) {}
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;
  // Files still open when the mount ends (a signal ends the loop before
  // their readers close them) go with the mount.
  ~MountedVolume() {
    for (OpenFile* file : open_files_) delete file;
  }
  MountedPlace& source() { return *source_; }
  bool editable() const { return editable_; }
  StagingArea& staging() { return staging_; }
  // The files this mount made with the default type, nothing having said
  // another: renamed over a file, they take its type.
  void note_default_type(const std::string& host_name, bool defaulted) {
    if (defaulted) {
      defaulted_.insert(host_name);
    } else {
      defaulted_.erase(host_name);
    }
  }
  bool has_default_type(const std::string& host_name) const { return defaulted_.count(host_name) != 0; }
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

  // Opens the place for the request and brings the entries up to date under
  // its shared lock, which the request keeps while it reads: 0 or -errno.
  int begin() { return source_->begin(); }
  // The request is answered: its locks go.
  void end() { source_->end(); }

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

  // What a path names: the root, the text folder, an entry or its text view,
  // or a file being written.
  enum class Node { none, root, text_folder, file, text_file, staged };
  // begin, then resolve: what a path names now, under the lock the request
  // holds. 0, or the -errno of begin.
  int look_up(const char* path, Node* node, const MountEntry** entry, std::shared_ptr<Staged>* staged) {
    *entry = nullptr;
    *node = Node::none;
    if (int r = begin(); r < 0) return r;
    *node = resolve(path, entry, staged);
    return 0;
  }
  Node resolve(const char* path, const MountEntry** entry, std::shared_ptr<Staged>* staged) {
    *entry = nullptr;
    const MountPath p = split_path(path);
    if (p.root) return Node::root;
    if (p.text_folder) return Node::text_folder;
    if (p.nested) return Node::none;
    if (editable_) {
      std::shared_ptr<Staged> s = staging_.find(path);
      if (s) {
        if (staged != nullptr) *staged = s;
        return Node::staged;
      }
    }
    if (p.host_name.empty()) return Node::none;
    const MountEntry* e = source_->find(p.host_name);
    if (e == nullptr || (p.in_text && !has_text_view(*e))) return Node::none;
    *entry = e;
    return p.in_text ? Node::text_file : Node::file;
  }

  int fill_stat(Node node, const MountEntry* entry, const Staged* staged, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = uid_;
    st->st_gid = gid_;
    const mode_t file_mode = editable_ ? 0644 : 0444;
    switch (node) {
      case Node::none:
        return -ENOENT;
      case Node::root:
      case Node::text_folder:
        st->st_ino = node == Node::root ? 1 : TEXT_FOLDER_INO;
        st->st_mode = S_IFDIR | (editable_ ? 0755 : 0555);
        st->st_nlink = node == Node::root ? 3 : 2;
        st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = mounted_at_;
        return 0;
      case Node::staged: {
        const std::int64_t size = staged->size();
        if (size < 0) return -EIO;
        st->st_ino = FIRST_STAGED_INO + static_cast<ino_t>(staged->serial);
        st->st_size = static_cast<off_t>(size);
        st->st_mode = S_IFREG | file_mode;
        st->st_nlink = 1;
        st->st_blksize = block_size();
        st->st_blocks = (st->st_size + 511) / 512;
        const time_t when = staged->created_given ? created_time(staged->created) : staged->made_at;
        st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = when;
        return 0;
      }
      case Node::file:
        st->st_ino = FIRST_ENTRY_INO + static_cast<ino_t>(entry->index());
        st->st_size = static_cast<off_t>(entry->size);
        break;
      case Node::text_file: {
        const long long size = text_size(*entry);
        if (size < 0) return static_cast<int>(size);
        st->st_ino = FIRST_VIEW_INO + static_cast<ino_t>(entry->index());
        st->st_size = static_cast<off_t>(size);
        break;
      }
    }
    st->st_mode = S_IFREG | file_mode;
    st->st_nlink = 1;
    st->st_blksize = block_size();
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = created_of(*entry);
    return 0;
  }

  // The unit of transfer a file asks of its readers and writers: an
  // editable mount takes a MiB in one write, where each request costs.
  blksize_t block_size() const { return editable_ ? blksize_t{1} << 20 : 4096; }

  // The host time of a created stamp; the local-time conversion looks at the
  // host's time zone file each time, so a stamp met before is not converted
  // again.
  time_t created_of(const MountEntry& entry) {
    const std::string stamp(reinterpret_cast<const char*>(entry.record() + ENTRY_CREATED), VTD_TIME_SIZE);
    auto found = created_times_.find(stamp);
    if (found != created_times_.end()) return found->second;
    const time_t when = created_time(entry.record() + ENTRY_CREATED);
    created_times_.emplace(stamp, when);
    return when;
  }

 private:
  std::unique_ptr<MountedPlace> source_;
  bool editable_;
  StagingArea staging_;
  std::mutex serving_;
  std::unordered_set<OpenFile*> open_files_;
  std::unordered_set<std::string> defaulted_;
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
  // Writes come in pieces of up to a MiB: a large file costs fewer requests.
  conn->max_write = 1u << 20;
  // An open that truncates comes as one request, so that the file is cut
  // only when the new bytes are committed.
  if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  cfg->use_ino = 1;
  // A file removed while it is open goes at once, as rm asked: hidden under
  // a temporary name instead, it would be a rename to a name no KVR file can
  // have, and the removal would fail.
  cfg->hard_remove = 1;
  // The kernel keeps names and attributes; the watcher drops the ones that
  // changed as soon as it sees the change. A name not there is asked for
  // again each time, so a new file shows at once.
  cfg->entry_timeout = KERNEL_KEEPS_SECONDS;
  cfg->attr_timeout = KERNEL_KEEPS_SECONDS;
  cfg->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

// The place opened for one request, closed again, with every lock its reads
// took, once the request is answered: an idle mount holds no lock.
struct SourceHold {
  explicit SourceHold(MountedVolume* volume) : v(volume) {}
  SourceHold(const SourceHold&) = delete;
  SourceHold& operator=(const SourceHold&) = delete;
  ~SourceHold() { v->end(); }
  MountedVolume* v;
};

// A request on a path: the volume held for it, the place's shared lock while
// it reads and what the path names now; error is 0 or -errno.
struct PathRequest {
  explicit PathRequest(const char* path) : error(v->look_up(path, &node, &entry, &staged)) {}

  MountedVolume* v = volume();
  std::lock_guard<std::mutex> serving{v->serving()};
  SourceHold hold{v};
  MountedVolume::Node node = MountedVolume::Node::none;
  const MountEntry* entry = nullptr;
  std::shared_ptr<Staged> staged;
  int error;
};

int fs_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  PathRequest r(path);
  if (r.error < 0) return r.error;
  return r.v->fill_stat(r.node, r.entry, r.staged.get(), st);
}

// Every name of a listing carries an offset of its own, so that a long
// listing is handed over a piece at a time and each name comes with its node:
// the kernel then keeps the names and their attributes from the listing
// rather than looking each one up again. An entry's offset follows its slot,
// which stays its own while the source changes between two pieces; the files
// being written follow the entries.
constexpr off_t DOT_OFFSET = 1;
constexpr off_t DOT_DOT_OFFSET = 2;
constexpr off_t TEXT_FOLDER_OFFSET = 3;
constexpr off_t FIRST_ENTRY_OFFSET = 16;
constexpr off_t FIRST_STAGED_OFFSET = off_t{1} << 40;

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
    r.v->fill_stat(r.node, nullptr, nullptr, &st);
    if (add(".", &st, DOT_OFFSET)) return 0;
  }
  if (offset < DOT_DOT_OFFSET && add("..", nullptr, DOT_DOT_OFFSET)) return 0;
  const bool root = r.node == MountedVolume::Node::root;
  if (root && offset < TEXT_FOLDER_OFFSET) {
    r.v->fill_stat(MountedVolume::Node::text_folder, nullptr, nullptr, &st);
    if (add(TEXT_FOLDER, &st, TEXT_FOLDER_OFFSET)) return 0;
  }
  const std::string folder = root ? std::string("/") : std::string("/") + TEXT_FOLDER + "/";
  const std::vector<MountEntry>& entries = r.v->source().entries();
  if (offset < FIRST_STAGED_OFFSET) {
    // The entries stand in slot order: the piece goes on after the last slot
    // handed over.
    auto from = entries.begin();
    if (offset >= FIRST_ENTRY_OFFSET) {
      from = std::upper_bound(entries.begin(), entries.end(), offset - FIRST_ENTRY_OFFSET,
                              [](off_t slot, const MountEntry& e) { return slot < e.index(); });
    }
    std::string name;
    for (auto e = from; e != entries.end(); ++e) {
      if (!root && !has_text_view(*e)) continue;
      name = e->host_name;
      if (!root) name += TEXT_SUFFIX;
      // A file being written under the name is listed with the staged ones.
      if (r.v->editable() && r.v->staging().find(folder + name)) continue;
      const auto kind = root ? MountedVolume::Node::file : MountedVolume::Node::text_file;
      if (r.v->fill_stat(kind, &*e, nullptr, &st) != 0) continue;
      if (add(name.c_str(), &st, FIRST_ENTRY_OFFSET + e->index())) return 0;
    }
  }
  if (!r.v->editable()) return 0;
  off_t at = FIRST_STAGED_OFFSET;
  for (const std::string& name : r.v->staging().names_in(root ? std::string() : std::string(TEXT_FOLDER))) {
    ++at;
    if (at <= offset) continue;
    const std::shared_ptr<Staged> staged = r.v->staging().find(folder + name);
    if (!staged || r.v->fill_stat(MountedVolume::Node::staged, nullptr, staged.get(), &st) != 0) continue;
    if (add(name.c_str(), &st, at)) break;
  }
  return 0;
}

// ---- Writing ------------------------------------------------------------------

// The bytes a host file may reach through the mount: what the place has free
// for it.
std::uint64_t room_bytes(MountedPlace& source) {
  const std::uint64_t free = source.room_for_a_file();
  return free > UINT64_MAX / SECTOR_SIZE ? UINT64_MAX : free * SECTOR_SIZE;
}

// The name a path gives a new file: 0, or -errno when no file can have it
// (a dot name is fine: it lives in the staging area).
int name_for(const MountPath& p, Staged& staged) {
  if (p.nested || p.root || p.text_folder) return -EPERM;
  staged.text = p.in_text;
  // In the text folder a name that is not NAME.txt can be no file's view:
  // it too lives only in the staging area (the temporary of sed -i).
  staged.dot = is_dot_name(p.name) || (p.in_text && p.host_name.empty());
  if (staged.dot) return 0;
  return kvr_name_field(p.host_name, staged.name);
}

// Commits a staged file when its bytes are not yet the place's; one a write
// was refused for is never committed (its writer was told).
int commit_if_dirty(MountedVolume* v, Staged& staged) {
  if (staged.refused) return -ENOSPC;
  if (!staged.dirty || staged.dot || staged.unlinked) return 0;
  // A file past the room it was given is never read through to find so.
  const std::int64_t size = staged.size();
  if (size >= 0 && static_cast<std::uint64_t>(size) > staged.room) return -ENOSPC;
  bool defaulted = false;
  const int result = commit_staged(v->source(), staged, &defaulted);
  if (result == 0) {
    staged.dirty = false;
    v->note_default_type(host_name_of(staged.name), defaulted);
  }
  return result;
}

// A staged file filled with the bytes a reader of the entry (or its text
// view) gets now: 0 or -errno.
int fill_from(MountedVolume* v, Staged& staged, MountedVolume::Node node, const MountEntry& entry) {
  std::vector<std::uint8_t> block(1 << 16);
  std::unique_ptr<TextView> view;
  if (node == MountedVolume::Node::text_file) view = std::make_unique<TextView>(v->make_view(entry));
  std::uint64_t at = 0;
  for (;;) {
    const long got = view ? view->read(v->reader_of(entry), at, block.data(), block.size())
                          : v->source().read(entry, at, block.data(), block.size(), false);
    if (got < 0) return static_cast<int>(got);
    if (got == 0) return 0;
    if (::pwrite(staged.fd, block.data(), static_cast<std::size_t>(got), static_cast<off_t>(at)) != got) {
      return errno == ENOSPC ? -ENOSPC : -EIO;
    }
    at += static_cast<std::uint64_t>(got);
  }
}

int fs_create(const char* path, mode_t, struct fuse_file_info* fi) {
  PathRequest r(path);
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::staged && r.staged->writers > 0) return -EBUSY;
  const MountPath p = split_path(path);
  Staged probe;
  if (int named = name_for(p, probe); named < 0) return named;
  const PlaceRoom place_room = r.v->source().place().room();
  if (r.node != MountedVolume::Node::file && r.node != MountedVolume::Node::text_file && !probe.dot &&
      place_room.free_slots == 0) {
    return -ENOSPC;
  }
  const std::uint64_t room = room_bytes(r.v->source());
  std::shared_ptr<Staged> staged = r.v->staging().add(path);
  if (!staged) return -EIO;
  staged->text = probe.text;
  staged->dot = probe.dot;
  std::memcpy(staged->name, probe.name, ENTRY_FILE_NAME_LENGTH);
  staged->dirty = true;
  staged->room = room;
  staged->writers = 1;
  staged->handles = 1;
  auto file = std::make_unique<OpenFile>();
  file->staged = staged;
  file->writer = true;
  fi->direct_io = 1;
  fi->fh = r.v->adopt(std::move(file));
  return 0;
}

int fs_open(const char* path, struct fuse_file_info* fi) {
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = (fi->flags & O_TRUNC) != 0;
  PathRequest r(path);
  if (!r.v->editable() && (writing || truncating)) return -EROFS;
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  if (r.node == MountedVolume::Node::root || r.node == MountedVolume::Node::text_folder) return -EISDIR;
  auto file = std::make_unique<OpenFile>();
  if (r.node == MountedVolume::Node::staged) {
    if (writing && r.staged->writers > 0) return -EBUSY;
    if (truncating) {
      if (::ftruncate(r.staged->fd, 0) != 0) return -EIO;
      r.staged->dirty = true;
      r.staged->refused = false;
    }
    file->staged = r.staged;
  } else if (writing || truncating) {
    // The bytes wait in the staging area until the file is closed.
    const MountPath p = split_path(path);
    const std::uint64_t room = room_bytes(r.v->source());
    std::shared_ptr<Staged> staged = r.v->staging().add(path);
    if (!staged) return -EIO;
    if (int named = name_for(p, *staged); named < 0) {
      r.v->staging().drop(path);
      return named;
    }
    staged->room = room;
    if (truncating) {
      staged->dirty = true;
    } else if (int filled = fill_from(r.v, *staged, r.node, *r.entry); filled < 0) {
      r.v->staging().drop(path);
      return filled;
    }
    file->staged = staged;
  } else {
    file->entry = *r.entry;
    if (r.node == MountedVolume::Node::text_file) file->view = std::make_unique<TextView>(r.v->make_view(*r.entry));
  }
  if (file->staged) {
    ++file->staged->handles;
    if (writing) {
      ++file->staged->writers;
      file->writer = true;
    }
  }
  // A file of an editable mount changes under the names the kernel keeps
  // (its own commits too): every read asks the mount, whatever size the
  // kernel last heard of.
  if (r.v->editable()) fi->direct_io = 1;
  fi->fh = r.v->adopt(std::move(file));
  return 0;
}

int fs_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  MountedVolume* v = volume();
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (offset < 0) return -EINVAL;
  const std::lock_guard<std::mutex> serving(v->serving());
  if (file->staged) {
    const ssize_t got = ::pread(file->staged->fd, buffer, size, offset);
    return got < 0 ? -EIO : static_cast<int>(got);
  }
  SourceHold hold(v);
  if (int r = v->begin(); r < 0) return r;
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

int fs_write(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  MountedVolume* v = volume();
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (!file->writer || !file->staged) return -EBADF;
  if (offset < 0) return -EINVAL;
  const std::lock_guard<std::mutex> serving(v->serving());
  Staged& staged = *file->staged;
  // The write that passes what the place has free is refused; nothing of it
  // is kept.
  if (static_cast<std::uint64_t>(offset) + size > staged.room) {
    staged.refused = true;
    return -ENOSPC;
  }
  const ssize_t put = ::pwrite(staged.fd, buffer, size, offset);
  if (put < 0) return errno == ENOSPC ? -ENOSPC : -EIO;
  staged.dirty = true;
  return static_cast<int>(put);
}

int fs_flush(const char*, struct fuse_file_info* fi) {
  MountedVolume* v = volume();
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (!file->writer || !file->staged) return 0;
  const std::lock_guard<std::mutex> serving(v->serving());
  return commit_if_dirty(v, *file->staged);
}

int fs_fsync(const char*, int, struct fuse_file_info* fi) { return fs_flush(nullptr, fi); }

int fs_release(const char*, struct fuse_file_info* fi) {
  MountedVolume* v = volume();
  const std::lock_guard<std::mutex> serving(v->serving());
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (file->staged) {
    Staged& staged = *file->staged;
    if (file->writer) --staged.writers;
    --staged.handles;
    if (staged.handles == 0) {
      // What a flush could not commit is tried once more; a file that still
      // cannot be committed is dropped, as its writer was told.
      (void)commit_if_dirty(v, staged);
      if (!staged.dot) v->staging().drop(staged.key, &staged);
    }
  }
  v->release(fi->fh);
  return 0;
}

int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  PathRequest r(path);
  if (!r.v->editable()) return -EROFS;
  if (size < 0) return -EINVAL;
  OpenFile* file = fi != nullptr ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
  std::shared_ptr<Staged> staged = file != nullptr && file->staged ? file->staged : nullptr;
  if (!staged) {
    if (r.error < 0) return r.error;
    if (r.node == MountedVolume::Node::none) return -ENOENT;
    if (r.node == MountedVolume::Node::staged) {
      staged = r.staged;
    } else if (r.node == MountedVolume::Node::file || r.node == MountedVolume::Node::text_file) {
      // A file cut by its path alone is changed at once; a size past the
      // room is refused before a byte is staged.
      const std::uint64_t room = room_bytes(r.v->source());
      if (static_cast<std::uint64_t>(size) > room) return -ENOSPC;
      std::shared_ptr<Staged> made = r.v->staging().add(path);
      if (!made) return -EIO;
      made->room = room;
      const MountPath p = split_path(path);
      int result = name_for(p, *made);
      if (result == 0) result = fill_from(r.v, *made, r.node, *r.entry);
      if (result == 0 && ::ftruncate(made->fd, size) != 0) result = -EIO;
      made->dirty = true;
      if (result == 0) result = commit_if_dirty(r.v, *made);
      r.v->staging().drop(path, made.get());
      return result;
    } else {
      return -EISDIR;
    }
  }
  if (static_cast<std::uint64_t>(size) > staged->room) return -ENOSPC;
  if (::ftruncate(staged->fd, size) != 0) return -EIO;
  staged->dirty = true;
  return staged->writers > 0 ? 0 : commit_if_dirty(r.v, *staged);
}

int fs_unlink(const char* path) {
  PathRequest r(path);
  if (!r.v->editable()) return -EROFS;
  if (r.error < 0) return r.error;
  const MountPath p = split_path(path);
  bool gone = false;
  // The file of the place goes first: a purge that cannot be made leaves a
  // file being written under the name to be committed still.
  if (!p.host_name.empty() && !is_dot_name(p.name) && r.v->source().find(p.host_name) != nullptr) {
    const int purged = purge_entry(r.v->source(), p.host_name);
    if (purged < 0) return purged;
    // The file and its text view are one: both names go.
    const std::string other = p.in_text ? "/" + p.host_name : std::string("/") + TEXT_FOLDER + "/" + p.host_name + TEXT_SUFFIX;
    if (std::shared_ptr<Staged> s = r.v->staging().find(other)) {
      s->unlinked = true;
      r.v->staging().drop(other);
    }
    gone = true;
  }
  if (r.node == MountedVolume::Node::staged) {
    // Its handles keep their bytes, but nothing of it is committed.
    r.staged->unlinked = true;
    r.v->staging().drop(path);
    gone = true;
  }
  return gone ? 0 : -ENOENT;
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  PathRequest r(from);
  if (!r.v->editable()) return -EROFS;
  if (r.error < 0) return r.error;
  if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  if (r.node == MountedVolume::Node::root || r.node == MountedVolume::Node::text_folder) return -EPERM;
  const MountPath a = split_path(from);
  const MountPath b = split_path(to);
  if (b.nested || b.root || b.text_folder) return -EPERM;
  // The root and the text folder hold the same files in two forms: a file
  // goes from one to the other as a copy.
  if (a.in_text != b.in_text) return -EXDEV;
  if (std::strcmp(from, to) == 0) return 0;
  Staged target;
  if (int named = name_for(b, target); named < 0) return named;
  const MountEntry* existing = b.host_name.empty() || target.dot ? nullptr : r.v->source().find(b.host_name);
  const std::shared_ptr<Staged> staged_target = r.v->staging().find(to);
  if ((flags & RENAME_NOREPLACE) != 0 && (existing != nullptr || staged_target)) return -EEXIST;
  if (target.dot) {
    // Only a file of the staging area takes a dot name.
    if (r.node != MountedVolume::Node::staged || !r.staged->dot) return -EINVAL;
    if (staged_target) staged_target->unlinked = true;
    r.v->staging().move(from, to);
    return 0;
  }
  if (r.node == MountedVolume::Node::staged && (r.staged->dot || r.staged->dirty)) {
    // The staged bytes become the file of the new name, old-or-new; a file
    // that stood under the old name goes after them.
    // A commit that fails leaves both names as they were: the file of the
    // new name its old self, the staged file under its own name with its
    // bytes.
    std::shared_ptr<Staged> s = r.staged;
    const bool had_entry = !a.host_name.empty() && !s->dot && r.v->source().find(a.host_name) != nullptr;
    const std::string old_name = a.host_name;
    const bool was_dot = s->dot;
    std::uint8_t was_name[ENTRY_FILE_NAME_LENGTH];
    std::memcpy(was_name, s->name, ENTRY_FILE_NAME_LENGTH);
    s->dot = false;
    std::memcpy(s->name, target.name, ENTRY_FILE_NAME_LENGTH);
    s->dirty = true;
    const int committed = commit_if_dirty(r.v, *s);
    if (committed < 0) {
      s->dot = was_dot;
      std::memcpy(s->name, was_name, ENTRY_FILE_NAME_LENGTH);
      return committed;
    }
    if (staged_target) staged_target->unlinked = true;
    r.v->staging().move(from, to);
    if (s->handles == 0) r.v->staging().drop(to, s.get());
    if (had_entry) return purge_entry(r.v->source(), old_name);
    return 0;
  }
  if (a.host_name.empty()) return -ENOENT;
  const bool keep_type = r.v->has_default_type(a.host_name);
  // Only a rename that was made moves what is staged under either name.
  const int renamed = rename_entry(r.v->source(), a.host_name, target.name, keep_type);
  if (renamed < 0) return renamed;
  r.v->note_default_type(a.host_name, false);
  if (staged_target) {
    staged_target->unlinked = true;
    r.v->staging().drop(to, staged_target.get());
  }
  if (r.node == MountedVolume::Node::staged) {
    // A file open but unchanged: the entry is renamed, and the handles write
    // on under the new name.
    r.v->staging().move(from, to);
    r.staged->text = b.in_text;
    std::memcpy(r.staged->name, target.name, ENTRY_FILE_NAME_LENGTH);
  }
  return 0;
}

// No folders, links or devices: a mount holds KVR files only.
int refuse_mkdir(const char*, mode_t) { return -EPERM; }
int refuse_link(const char*, const char*) { return -EPERM; }
int refuse_mknod(const char*, mode_t, dev_t) { return -EPERM; }
int refuse_rmdir(const char*) { return -EPERM; }

// Modes and owners are the mount's own: a change is taken and changes nothing,
// so that copies that keep them run cleanly.
int fs_chmod(const char* path, mode_t, struct fuse_file_info*) {
  PathRequest r(path);
  if (!r.v->editable()) return -EROFS;
  if (r.error < 0) return r.error;
  return r.node == MountedVolume::Node::none ? -ENOENT : 0;
}

int fs_chown(const char* path, uid_t, gid_t, struct fuse_file_info*) {
  PathRequest r(path);
  if (!r.v->editable()) return -EROFS;
  if (r.error < 0) return r.error;
  return r.node == MountedVolume::Node::none ? -ENOENT : 0;
}

// A staged file whose bytes are not yet the place's keeps what it is given
// until it is committed; the file of the place takes it at once (and a staged
// file open on it keeps it too, for when it is committed again).
bool waits_for_commit(const MountedVolume::Node node, const Staged* staged) {
  return node == MountedVolume::Node::staged && (staged->dot || staged->dirty);
}

int set_created_for(PathRequest& r, const char* path, const std::uint8_t stamp[VTD_TIME_SIZE]) {
  if (r.node == MountedVolume::Node::staged) {
    r.staged->created_given = true;
    std::memcpy(r.staged->created, stamp, VTD_TIME_SIZE);
  }
  if (waits_for_commit(r.node, r.staged.get())) return 0;
  const MountPath p = split_path(path);
  if (p.host_name.empty()) return -ENOENT;
  return set_created_of(r.v->source(), p.host_name, stamp);
}

int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info*) {
  PathRequest r(path);
  if (!r.v->editable()) return -EROFS;
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  if (r.node == MountedVolume::Node::root || r.node == MountedVolume::Node::text_folder) return 0;
  std::time_t when;
  if (tv == nullptr || tv[1].tv_nsec == UTIME_NOW) {
    when = std::time(nullptr);
  } else if (tv[1].tv_nsec == UTIME_OMIT) {
    return 0;
  } else {
    when = tv[1].tv_sec;
  }
  std::uint8_t stamp[VTD_TIME_SIZE];
  // A time no created stamp can hold leaves the stamp as it is.
  if (!stamp_of_time(when, stamp)) return 0;
  return set_created_for(r, path, stamp);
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
  std::vector<Attribute> list;
  if (r.node == MountedVolume::Node::staged) {
    list = attributes_of(*r.staged);
  } else if (r.entry != nullptr) {
    list = attributes_of(*r.entry, !r.v->source().is_disc());
  }
  for (const Attribute& a : list) {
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
  std::vector<Attribute> attributes;
  if (r.node == MountedVolume::Node::staged) {
    attributes = attributes_of(*r.staged);
  } else if (r.entry != nullptr) {
    attributes = attributes_of(*r.entry, !r.v->source().is_disc());
  }
  std::string names;
  for (const Attribute& a : attributes) {
    names += a.name;
    names += '\0';
  }
  if (size == 0) return static_cast<int>(names.size());
  if (size < names.size()) return -ERANGE;
  std::memcpy(list, names.data(), names.size());
  return static_cast<int>(names.size());
}

// user.kvr.type (or user.kvr.type_code) retypes a file, user.kvr.created sets
// its created time; the attributes that tell where its data lies are the
// place's own, and a value given for them is taken and changes nothing (so
// that a copy from another mount that keeps every attribute runs cleanly).
int fs_setxattr(const char* path, const char* name, const char* value, size_t size, int) {
  PathRequest r(path);
  if (!r.v->editable()) return -EROFS;
  if (std::strncmp(name, USER_ATTRIBUTES, sizeof USER_ATTRIBUTES - 1) != 0) return -EOPNOTSUPP;
  if (r.error < 0) return r.error;
  if (r.node == MountedVolume::Node::none) return -ENOENT;
  if (r.node == MountedVolume::Node::root || r.node == MountedVolume::Node::text_folder) return -EPERM;
  const std::string text(value, size);
  const std::string attribute(name);
  const MountPath p = split_path(path);
  if (attribute == "user.kvr.type" || attribute == "user.kvr.type_code") {
    // A text view's type follows from the file it is written to.
    if (p.in_text) return -EPERM;
    std::uint16_t type = 0;
    if (!type_of_text(text, attribute == "user.kvr.type_code", &type)) return -EINVAL;
    if (r.node == MountedVolume::Node::staged) {
      r.staged->type_given = true;
      r.staged->type = type;
    }
    if (waits_for_commit(r.node, r.staged.get())) return 0;
    r.v->note_default_type(p.host_name, false);
    return retype_entry(r.v->source(), p.host_name, type);
  }
  if (attribute == "user.kvr.created") {
    std::uint8_t stamp[VTD_TIME_SIZE];
    // An empty value is the listing's for a stamp that is no date.
    if (text.empty()) return 0;
    if (!stamp_of_text(text, stamp)) return -EINVAL;
    return set_created_for(r, path, stamp);
  }
  if (attribute == "user.kvr.start" || attribute == "user.kvr.sectors" || attribute == "user.kvr.dos_name") return 0;
  return -EOPNOTSUPP;
}

int fs_removexattr(const char* path, const char*) {
  PathRequest r(path);
  return r.v->editable() ? -EPERM : -EROFS;
}

// A disc's sectors and those free, as LIST counts them; an editable mount
// shows the room of its place, a KVR directory's too. Never an error: a
// source another run holds just now shows what it showed last, one that
// cannot be read shows nothing.
int fs_statfs(const char* path, struct statvfs* st) {
  PathRequest r(path);
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = SECTOR_SIZE;
  st->f_namemax = 255;
  if (r.v->editable()) {
    if (r.error == 0) {
      const PlaceRoom room = r.v->source().place().room();
      st->f_blocks = room.capacity;
      st->f_bfree = st->f_bavail = room.free;
      st->f_files = r.v->source().entries().size() + room.free_slots;
      st->f_ffree = st->f_favail = room.free_slots;
    }
    return 0;
  }
  st->f_blocks = r.v->source().capacity();
  st->f_bfree = st->f_bavail = r.v->source().free_sectors();
  st->f_flag = ST_RDONLY;
  return 0;
}

// Every change is refused when the mount is read only.
int refuse_path(const char*) { return -EROFS; }
int refuse_mode(const char*, mode_t) { return -EROFS; }
int refuse_two(const char*, const char*) { return -EROFS; }
int refuse_rename(const char*, const char*, unsigned int) { return -EROFS; }
int refuse_device(const char*, mode_t, dev_t) { return -EROFS; }
int refuse_chmod(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int refuse_chown(const char*, uid_t, gid_t, struct fuse_file_info*) { return -EROFS; }
int refuse_truncate(const char*, off_t, struct fuse_file_info*) { return -EROFS; }
int refuse_write(const char*, const char*, size_t, off_t, struct fuse_file_info*) { return -EROFS; }
int refuse_setxattr(const char*, const char*, const char*, size_t, int) { return -EROFS; }
int refuse_create(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int refuse_utimens(const char*, const struct timespec[2], struct fuse_file_info*) { return -EROFS; }

struct fuse_operations make_operations(bool editable) {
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
  if (editable) {
    ops.create = fs_create;
    ops.write = fs_write;
    ops.flush = fs_flush;
    ops.fsync = fs_fsync;
    ops.truncate = fs_truncate;
    ops.unlink = fs_unlink;
    ops.rename = fs_rename;
    ops.mkdir = refuse_mkdir;
    ops.rmdir = refuse_rmdir;
    ops.symlink = refuse_link;
    ops.link = refuse_link;
    ops.mknod = refuse_mknod;
    ops.chmod = fs_chmod;
    ops.chown = fs_chown;
    ops.utimens = fs_utimens;
    ops.setxattr = fs_setxattr;
    ops.removexattr = fs_removexattr;
    return ops;
  }
  ops.mknod = refuse_device;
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
        (void)volume_.begin();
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
int serve(std::unique_ptr<MountedPlace> source, const char* mount_point, int ready_fd, bool editable) {
  MountedVolume mounted(std::move(source), editable);
  mounted.source().keep_changed_names();
  if (editable && !mounted.staging().make()) {
    say_with("Cannot mount on %s.\n", mount_point);
    return 1;
  }
  const struct fuse_operations ops = make_operations(editable);
  char program[] = "kvrutil";
  char option_flag[] = "-o";
  char read_only[] = "ro,default_permissions,fsname=kvrutil,subtype=kvrutil";
  char writable[] = "default_permissions,fsname=kvrutil,subtype=kvrutil";
  char* argv[] = {program, option_flag, editable ? writable : read_only, nullptr};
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

int mount_volume(const char* source_text, const char* mount_point, bool foreground, bool editable) {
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
  std::unique_ptr<MountedPlace> source = open_mounted_place(source_text);
  if (!source) return 1;
  if (foreground) return serve(std::move(source), mount_point, -1, editable);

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
    const int result = serve(std::move(source), mount_point, ready[1], editable);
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
