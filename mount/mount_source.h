// What a mount shows of a VTD disc in a drive or of a KVR directory: its live
// entries with the host names they are shown under, and their bytes. The
// entries are taken in afresh whenever the image or the directory file is not
// as they were read from it, so that a reader never gets the bytes of a file
// that has gone or been moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host.h"
#include "platform/host_lock.h"
#include "volume/records.h"

namespace kvr {

struct MountEntry {
  int index = 0;                       // counted from the first directory entry
  std::uint8_t record[ENTRY_SIZE] = {};
  std::string host_name;               // the KVR name as a host file name
  std::string dos_name;                // a KVR directory: the DOS file holding it
  std::uint64_t size = 0;              // the bytes the file reads as
  std::uint64_t dos_file_size = 0;     // a KVR directory: the DOS file's whole size

  std::uint16_t type() const { return entry_type(record); }
  std::uint32_t start() const { return get_be32(record + ENTRY_START_SECTOR); }
  std::uint32_t sectors() const { return get_be32(record + ENTRY_SECTOR_COUNT); }
  // The same entry of the same file: slot, record and DOS file.
  bool same_as(const MountEntry& other) const;
};

class MountSource {
 public:
  virtual ~MountSource() = default;

  // Brings the entries up to date for one request: the shared lock is taken
  // (into lock) first, then one stat of the image or directory file tells
  // whether the entries still stand, and only when they may not are they read
  // again. The request reads under that lock, so that no writer changes the
  // place between the look and the read. 0, or a negative errno (-EBUSY when
  // the place is held by another run).
  int begin(HostLock& lock);
  // The request is answered: its lock goes, with every lock the layers below
  // took for its reads, so that a writer can have the place at once.
  void end(HostLock& lock);
  // One stat, without the lock: the entries read last still stand as far as
  // the image or directory file tells (a request looks again under the lock).
  bool looks_unchanged();
  // Takes the entries in afresh when the image or directory file changed:
  // 0, or a negative errno (the entries are then empty). The caller holds the
  // shared lock.
  int refresh();
  // How many times the entries were read from the image or directory file.
  long scans() const { return scans_; }
  const std::vector<MountEntry>& entries() const { return entries_; }
  // The entry shown under a host name; nullptr when there is none.
  const MountEntry* find(const std::string& host_name) const;
  // The entry as it stands now, when it is still there unchanged.
  const MountEntry* current(const MountEntry& entry) const;

  virtual bool is_disc() const = 0;
  // The shared lock of the source, held while it is read: false after the
  // message when another run holds the place.
  virtual bool lock_shared(HostLock& lock) = 0;
  // Reads bytes of a current entry from offset: the count read (short only at
  // its end), or a negative errno. whole_file: a KVR directory's DOS file to
  // its end rather than the bytes within the entry.
  virtual long read(const MountEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
                    bool whole_file) = 0;
  // The message that tells why the source cannot be shown, when it cannot.
  const std::string& failure() const { return failure_; }
  // A disc: its sectors and those its live files leave free, as LIST counts
  // them (0 for a KVR directory, and until the entries are read).
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t free_sectors() const { return free_sectors_; }

  // From now on the host names whose entries went away or changed are kept
  // until they are taken, so that copies of them held elsewhere (the kernel's)
  // can be dropped.
  void keep_changed_names() { keeping_changes_ = true; }
  // The names kept since the last call, each once.
  std::vector<std::string> take_changed_names();

 protected:
  // Gives back the locks the layers below took while the source was read.
  virtual void let_go() = 0;
  // The host file whose stamp tells of a change.
  virtual const std::string& stamp_path() = 0;
  // The stamp file could not be looked at: its host path is resolved again.
  virtual void stamp_path_lost() {}
  // Reads the entries: 0, or a negative errno with failure_ set.
  virtual int load(std::vector<MountEntry>& out) = 0;
  std::string failure_;
  std::uint32_t capacity_ = 0;
  std::uint32_t free_sectors_ = 0;

 private:
  void index_names();
  // Keeps the names of old entries that are not in entries_ as they were.
  void note_changes(const std::vector<MountEntry>& old);

  std::vector<MountEntry> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;
  bool loaded_ = false;
  bool settled_ = false;
  HostStamp stamp_;
  long scans_ = 0;
  bool keeping_changes_ = false;
  std::unordered_set<std::string> changed_names_;
};

// The source a command names: a bare drive holding a disc image (a VTD disc),
// or a KVR directory (a directory text ending in "\" or ":"). nullptr after
// the message on standard error.
std::unique_ptr<MountSource> open_mount_source(const char* dir_text);

}  // namespace kvr
