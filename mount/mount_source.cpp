// The entries of a mounted disc or KVR directory and their bytes, read through
// the disc layer and the DOS layer.
#include "mount/mount_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "catalog/host_name.h"
#include "kvrdir/source_entries.h"
#include "console/place_lock.h"
#include "console/screen.h"
#include "core/state.h"
#include "images/bios_disc.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/dir_lock.h"
#include "platform/dos.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

// Reads the directory of a place into a list of MountEntry and serves byte ranges of the files in
// it. DiscSource does this by sectors and DirectorySource through DOS file calls, while
// MountSource keeps the list, its name index and the host stamp it was read under. begin takes the
// shared lock and calls refresh, which calls load again unless the stamp is equal and settled; end
// must follow to give the lock back. After a new load the old list is compared with the new one,
// and names that changed or went are collected for take_changed_names. open_mount_source picks the
// kind of source and makes the first read.
constexpr int MAX_RUN_SECTORS = 127;  // the most one disc transfer moves
constexpr std::uint32_t LAST_SECTOR = 0xFFFF;  // disc sector numbers are 16 bits

std::string message_of(const char* format, const std::string& text) {
  char line[256];
  std::snprintf(line, sizeof line, format, text.c_str());
  return line;
}

// The live entries of a source, with the names they are shown under; use,
// when given, counts every entry, purged ones too.
int take_entries(EntrySource& entries, std::vector<MountEntry>& out, DiscUse* use = nullptr) {
  SourceEntry entry;
  for (;;) {
    const SourceRead got = entries.next(entry);
    if (got == SourceRead::end) return 0;
    if (got == SourceRead::failed) return -EIO;
    // Counted before purged entries are skipped, because the use of the disc includes them.
    if (use != nullptr) use->add(entry.entry);
    if (entry_type(entry.entry) == TYPE_PURGED) continue;
    MountEntry e;
    e.index = entry.index;
    std::memcpy(e.record, entry.entry, ENTRY_SIZE);
    e.host_name = host_name_of(entry.entry + ENTRY_FILE_NAME);
    e.dos_name = entry.dos_name;
    // A disc entry gives its length in whole sectors only, so that is the size shown. For a
    // directory, load fills in the size afterwards.
    if (entries.is_disc()) e.size = static_cast<std::uint64_t>(e.sectors()) * SECTOR_SIZE;
    out.push_back(std::move(e));
  }
}

// ---- A VTD disc in a drive ----------------------------------------------------

class DiscSource : public MountSource {
 public:
  explicit DiscSource(int drive) : drive_(drive) {
    image_path_ = drive_mapping(drive).host_path;
    // Drive 0 gives "A:", drive 1 "B:".
    drive_text_ = std::string(1, static_cast<char>('A' + drive)) + ":";
  }
  bool is_disc() const override { return true; }
  bool lock_shared(HostLock& lock) override { return lock_source_shared(drive_text_.c_str(), drive_, true, lock); }

  long read(const MountEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
            bool) override {
    // Reading at or past the end gives 0, and the count is then cut so that no read runs into the
    // sectors after this file.
    if (offset >= entry.size) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size - offset));
    std::size_t done = 0;
    while (done < count) {
      const std::uint64_t at = offset + done;
      const std::uint64_t sector = entry.start() + at / SECTOR_SIZE;
      const std::size_t skip = static_cast<std::size_t>(at % SECTOR_SIZE);
      // Sectors needed for the rest, rounded up and with the skipped start included. One sector's
      // worth of bytes starting half way into a sector has a skip of half a sector and needs 2.
      const std::uint64_t left_sectors = (skip + (count - done) + SECTOR_SIZE - 1) / SECTOR_SIZE;
      // A sector number past 16 bits would wrap round to another file's sectors.
      if (sector > LAST_SECTOR) return -EIO;
      // The last limit stops the run at the highest sector number: from sector 65534 at most 65536
      // - 65534 = 2 sectors are read.
      const int run = static_cast<int>(std::min<std::uint64_t>({left_sectors, MAX_RUN_SECTORS,
                                                                LAST_SECTOR + 1 - sector}));
      // run_ belongs to the source, so two reads of one source must not run at the same time.
      const int got = vtd_rsector(drive_, run_, static_cast<std::uint32_t>(sector), run);
      if (got <= 0) return -EIO;
      // The bytes before the wanted offset are dropped. After the first run the position falls on
      // a sector boundary, so skip is 0 from then on.
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(got) - skip, count - done);
      std::memcpy(buffer + done, run_ + skip, n);
      done += n;
      if (got < run * SECTOR_SIZE) return -EIO;  // a sector that cannot be read
    }
    return static_cast<long>(done);
  }

 protected:
  // The disc's lock and the image file the drive kept open go: nothing was
  // written, so letting go of them changes nothing.
  void let_go() override { best_effort(flush_disc_images_at_wait()); }
  const std::string& stamp_path() override { return image_path_; }

  int load(std::vector<MountEntry>& out) override {
    // Cleared first, so that a load that fails leaves no figures from an earlier disc.
    capacity_ = 0;
    free_sectors_ = 0;
    const int kind = detect_medium(drive_);
    if (kind < 0) {
      failure_ = "Cannot read the disc.\n";
      return -EIO;
    }
    EntrySource entries;
    // A kind of 0 is treated like the -2 of open_disc, and both end in the message that this is no
    // VTD disc.
    const int opened = kind == 0 ? -2 : entries.open_disc(drive_);
    if (opened == -2) {
      char text[64];
      not_vtd_text(drive_, text, sizeof text);
      failure_ = text;
      return -EIO;
    }
    if (opened != 0) {
      failure_ = "A read error has occurred.\n";
      return -EIO;
    }
    // Made only after the directory is open, since it needs the start and length found there.
    DiscUse use(entries.dir_start(), entries.dir_length());
    const int taken = take_entries(entries, out, &use);
    if (taken != 0) return taken;
    capacity_ = use.capacity(drive_);
    free_sectors_ = use.free_of(capacity_);
    return 0;
  }

 private:
  int drive_;
  std::string drive_text_;
  std::string image_path_;
  std::uint8_t run_[MAX_RUN_SECTORS * SECTOR_SIZE];
};

// ---- A KVR directory ------------------------------------------------------------

struct SizeList {
  std::unordered_map<std::string, std::uint64_t> sizes;
};

void note_size(const DosDirEntry& entry, void* context) {
  // Subdirectories are left out, so one that bears the name of an entry gives it no size.
  if (entry.is_directory) return;
  static_cast<SizeList*>(context)->sizes.emplace(entry.name, entry.size);
}

class DirectorySource : public MountSource {
 public:
  explicit DirectorySource(const char* dir_text) : dir_text_(dir_text) {
    // Nothing is put between the two, so the directory text must already end in "\" or ":".
    dir_file_ = dir_text_ + DIR_FILE_NAME;
    refresh_paths();
  }
  bool is_disc() const override { return false; }
  bool lock_shared(HostLock& lock) override {
    // The place is resolved once; it is resolved again only when it went away.
    if (dir_host_.empty()) return lock_source_shared(dir_text_.c_str(), 0, false, lock);
    if (lock_place(dir_host_, dir_text_, LockMode::shared, lock)) return true;
    // With the path cleared, the next call goes through lock_source_shared, until refresh_paths
    // finds the path again.
    dir_host_.clear();
    return false;
  }

  long read(const MountEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
            bool whole_file) override {
    // With whole_file the size of the entry is no limit: reading goes on until count bytes or the
    // end of the DOS file, which may be longer than the entry's sectors.
    if (!whole_file) {
      if (offset >= entry.size) return 0;
      count = static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size - offset));
    }
    const std::string path = dir_text_ + entry.dos_name;
    const int handle = dos_open(path.c_str(), DOS_READ);
    if (handle < 0) return handle == -DOSERR_NOT_FOUND ? -ENOENT : -EIO;
    long result = -EIO;
    // Very large offsets are refused before the cast to long, and the seek must land exactly where
    // asked. Otherwise result stays -EIO and nothing is read.
    if (offset <= static_cast<std::uint64_t>(DOS_FILE_SIZE_MAX) * 2 &&
        dos_seek(handle, static_cast<long>(offset), DOS_SEEK_SET) == static_cast<long>(offset)) {
      std::size_t done = 0;
      result = 0;
      while (done < count) {
        // At most 1 MiB is asked for at a time, which also keeps the count within what dos_read
        // takes: 2.5 MiB goes as 1, 1 and 0.5.
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(count - done, 1u << 20));
        const int got = dos_read(handle, buffer + done, piece);
        if (got < 0) {
          // An error part way discards the count so far, whereas the end of the file below returns
          // the bytes already read.
          result = -EIO;
          break;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        result = static_cast<long>(done);
      }
    }
    best_effort(dos_close(handle));
    return result;
  }

 protected:
  void let_go() override { release_directory_locks(); }
  const std::string& stamp_path() override {
    // A path that could not be found earlier is looked for again each time it is needed.
    if (dir_file_host_.empty()) refresh_paths();
    return dir_file_host_;
  }
  void stamp_path_lost() override { refresh_paths(); }

  int load(std::vector<MountEntry>& out) override {
    // Another program may have changed the directory since the last look.
    drop_name_index();
    EntrySource entries;
    const int opened = entries.open_directory(dir_text_.c_str());
    if (opened != 0) {
      failure_ = message_of(opened == -1 ? "Cannot open file %s.\n" : "Cannot read file %s.\n", dir_file_);
      return opened == -1 ? -ENOENT : -EIO;
    }
    const int result = take_entries(entries, out);
    if (result == 0) {
      SizeList list;
      if (dos_list_directory(dir_text_.c_str(), note_size, &list) < 0) {
        failure_ = message_of("Cannot read file %s.\n", dir_file_);
        return -EIO;
      }
      for (MountEntry& e : out) {
        auto found = list.sizes.find(e.dos_name);
        // An entry whose DOS file is not in the listing stays in the list, with size 0.
        e.dos_file_size = found == list.sizes.end() ? 0 : found->second;
        // The smaller of the two is shown: a file 10 bytes longer than its entry's 4 sectors is
        // cut to 4 sectors, while dos_file_size keeps the full length.
        e.size = std::min<std::uint64_t>(e.dos_file_size, static_cast<std::uint64_t>(e.sectors()) * SECTOR_SIZE);
      }
    }
    return result;
  }

 private:
  void refresh_paths() {
    dir_file_host_ = host_path_of(dir_file_.c_str());
    const std::size_t slash = dir_file_host_.rfind('/');
    // "/data/kvr/X" gives "/data/kvr". With no slash, or only the one at the root, the path stays
    // empty and lock_shared takes its other way.
    dir_host_ = slash == std::string::npos || slash == 0 ? std::string() : dir_file_host_.substr(0, slash);
  }

  std::string dir_text_;
  std::string dir_file_;
  std::string dir_file_host_;
  std::string dir_host_;  // the directory's host path, for its lock
};

}  // namespace

bool MountEntry::same_as(const MountEntry& other) const {
  // Sizes are not compared here, because the record does not hold the length of the DOS file;
  // note_changes checks them separately.
  return index == other.index && std::memcmp(record, other.record, ENTRY_SIZE) == 0 && dos_name == other.dos_name;
}

int MountSource::begin(HostLock& lock) {
  if (!lock_shared(lock)) return -EBUSY;
  // When refresh fails the lock is still held, so the caller must call end after that too; only
  // -EBUSY means there is none.
  return refresh();
}

bool MountSource::looks_unchanged() {
  HostStamp now;
  // A quick look that takes no lock and loads nothing. False means only that a refresh is due, not
  // that something changed.
  return loaded_ && settled_ && host_stamp(stamp_path(), now) == 0 && now == stamp_;
}

void MountSource::end(HostLock& lock) {
  lock.release();
  let_go();
}

int MountSource::refresh() {
  HostStamp now;
  // The stamp is taken before the load. A change made during the load then shows as a different
  // stamp at the next refresh.
  int error = host_stamp(stamp_path(), now);
  if (error != 0) {
    // The directory may stand under another host name now.
    stamp_path_lost();
    error = host_stamp(stamp_path(), now);
  }
  if (error != 0) {
    const std::vector<MountEntry> gone = std::exchange(entries_, {});
    // The index holds positions in entries_, so it has to be emptied before note_changes searches
    // it. Every old name is then missing and counts as changed.
    by_name_.clear();
    note_changes(gone);
    loaded_ = false;
    // The reader tells why the place cannot be read.
    std::vector<MountEntry> none;
    failure_.clear();
    // The load is tried only for its error and message, and its entries are dropped. If it
    // succeeds although no stamp could be had, the answer is -EAGAIN.
    return load(none) < 0 ? -ENOENT : -EAGAIN;
  }
  if (loaded_ && settled_ && now == stamp_) return 0;
  const std::int64_t read_at = host_time_ns();
  ++scans_;
  std::vector<MountEntry> fresh;
  const int result = load(fresh);
  if (result < 0) {
    const std::vector<MountEntry> gone = std::exchange(entries_, {});
    by_name_.clear();
    note_changes(gone);
    loaded_ = false;
    return result;
  }
  std::vector<MountEntry> old = std::exchange(entries_, std::move(fresh));
  // Names are indexed before the comparison, since note_changes looks up the old names in the new
  // list.
  index_names();
  note_changes(old);
  stamp_ = now;
  loaded_ = true;
  // A second change soon after the first may leave the same stamp. So a list read within
  // STAMP_SETTLE_NS of the last change is not trusted, and the next refresh loads again even if
  // the stamp is equal.
  settled_ = std::max(now.changed_ns, now.modified_ns) + STAMP_SETTLE_NS < read_at;
  return 0;
}

void MountSource::index_names() {
  by_name_.clear();
  by_name_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // A name met again (two entries of one name) is told apart by its index;
    // "%#" is no escape, so no other name can read the same.
    if (!by_name_.emplace(entries_[i].host_name, i).second) {
      // The first of two entries named "A" keeps its name; the second, with index 7, is shown as
      // "A%#7".
      entries_[i].host_name += "%#" + std::to_string(entries_[i].index);
      by_name_.emplace(entries_[i].host_name, i);
    }
  }
}

void MountSource::note_changes(const std::vector<MountEntry>& old) {
  if (!keeping_changes_) return;
  for (const MountEntry& was : old) {
    const MountEntry* now = find(was.host_name);
    // Only names of the old list are gone through, so a name that is new in this list is not
    // noted.
    if (now == nullptr || !now->same_as(was) || now->size != was.size || now->dos_file_size != was.dos_file_size) {
      changed_names_.insert(was.host_name);
    }
  }
}

std::vector<std::string> MountSource::take_changed_names() {
  std::vector<std::string> names(changed_names_.begin(), changed_names_.end());
  // Emptied here, so a change is handed over once.
  changed_names_.clear();
  return names;
}

const MountEntry* MountSource::find(const std::string& host_name) const {
  auto found = by_name_.find(host_name);
  // The pointer leads into entries_ and is dead once a refresh replaces the list.
  return found == by_name_.end() ? nullptr : &entries_[found->second];
}

const MountEntry* MountSource::current(const MountEntry& entry) const {
  const MountEntry* now = find(entry.host_name);
  // Lets a caller that kept a copy of an entry learn whether it still stands for the same file; a
  // changed record, index or DOS name gives null.
  return now != nullptr && now->same_as(entry) ? now : nullptr;
}

std::unique_ptr<MountSource> open_mount_source(const char* dir_text) {
  std::unique_ptr<MountSource> source;
  const std::size_t n = std::strlen(dir_text);
  // Only two characters with a capital letter count as a bare drive; "A:\" is taken as a
  // directory.
  const bool bare_drive = n == 2 && dir_text[1] == ':' && dir_text[0] >= 'A' && dir_text[0] <= 'Z';
  if (bare_drive && drive_mapping(dir_text[0] - 'A').kind == DriveKind::absent) {
    show_message("No disc in drive!\n");
    return nullptr;
  }
  if (bare_drive && drive_mapping(dir_text[0] - 'A').kind == DriveKind::image) {
    source = std::make_unique<DiscSource>(dir_text[0] - 'A');
  } else {
    source = std::make_unique<DirectorySource>(dir_text);
  }
  HostLock lock;
  if (!source->lock_shared(lock)) return nullptr;
  const int read = source->refresh();
  // The lock is given back before the result is looked at, so a failed first read does not keep
  // it.
  source->end(lock);
  if (read < 0) {
    show_message(source->failure().empty() ? "Cannot read the disc.\n" : source->failure().c_str());
    return nullptr;
  }
  return source;
}

}  // namespace kvr
