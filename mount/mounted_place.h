// What a mount shows of a place (a VTD disc in a drive or a KVR directory):
// its live entries with the host names they are shown under, and their bytes,
// read through the place. The place is opened for one request at a time and
// closed once it is answered, so that an idle mount holds no lock. The entries
// are taken in afresh only when the image or the directory file is not as
// they were read from it, so that a reader never gets the bytes of a file
// that has gone or been moved, and a lookup costs no walk of the directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "place/place.h"
#include "platform/host.h"
#include "volume/records.h"

namespace kvr {

struct MountEntry {
  PlaceEntry place;                    // slot, the 32 bytes, the DOS file
  std::string host_name;               // the KVR name as a host file name
  std::uint64_t size = 0;              // the bytes the file reads as
  std::uint64_t dos_file_size = 0;     // a KVR directory: the DOS file's whole size

  int index() const { return place.index; }
  const std::uint8_t* record() const { return place.entry; }
  const char* dos_name() const { return place.dos_name; }
  std::uint16_t type() const { return entry_type(place.entry); }
  std::uint32_t start() const { return get_be32(place.entry + ENTRY_START_SECTOR); }
  std::uint32_t sectors() const { return get_be32(place.entry + ENTRY_SECTOR_COUNT); }
  // The same entry of the same file: slot, record and DOS file.
  bool same_as(const MountEntry& other) const;
};

// A negative errno for what an operation of the place said.
int errno_of(const PlaceStatus& status);

class MountedPlace {
 public:
  MountedPlace(std::unique_ptr<KvrPlace> place, std::string dir_text, int drive);
  MountedPlace(const MountedPlace&) = delete;
  MountedPlace& operator=(const MountedPlace&) = delete;

  // Opens the place to read for one request (its shared lock) and brings the
  // entries up to date: one stat of the image or directory file tells whether
  // they still stand, and only when they may not are they read again. The
  // request reads under that lock, so that no writer changes the place
  // between the look and the read. 0, or a negative errno (-EBUSY when the
  // place is held by another run).
  int begin();
  // The request is answered: the place is closed, its lock and handles go.
  void end();
  // Opens the place to change it (its exclusive lock, what a killed run left
  // put right first), for one change: 0 or -errno. end() closes it; the
  // entries are read again at the next begin.
  int begin_change();
  KvrPlace& place() { return *place_; }

  // One stat, without the lock: the entries read last still stand as far as
  // the image or directory file tells (a request looks again under the lock).
  bool looks_unchanged();
  // How many times the entries were read from the place.
  long scans() const { return scans_; }
  const std::vector<MountEntry>& entries() const { return entries_; }
  // The entry shown under a host name; nullptr when there is none.
  const MountEntry* find(const std::string& host_name) const;
  // The entry as it stands now, when it is still there unchanged.
  const MountEntry* current(const MountEntry& entry) const;

  bool is_disc() const { return place_->kind() == PlaceKind::disc; }
  // Bytes of a current entry from offset, under the request's lock, once the
  // place has shown that the entry is still the one in its slot: the count
  // read (short only at its end), or a negative errno. whole_file: a KVR
  // directory's DOS file to its end rather than the bytes within the entry.
  long read(const MountEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
            bool whole_file);
  // The message that tells why the place cannot be shown, when it cannot.
  const std::string& failure() const { return failure_; }
  // A disc: its sectors and those its live files leave free, as LIST counts
  // them (0 for a KVR directory, and until the entries are read).
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t free_sectors() const { return free_sectors_; }
  // The sectors a file put now can take: a disc's after its last file,
  // purged ones too (where a put writes), a directory's free space.
  std::uint64_t room_for_a_file();

  // From now on the host names whose entries went away or changed are kept
  // until they are taken, so that copies of them held elsewhere (the kernel's)
  // can be dropped.
  void keep_changed_names() { keeping_changes_ = true; }
  // The names kept since the last call, each once.
  std::vector<std::string> take_changed_names();
  // A name this mount changed: dropped from the kernel's copies as well.
  void note_changed(const std::string& host_name);

 private:
  // Reads the entries: 0, or a negative errno with failure_ set.
  int load(std::vector<MountEntry>& out);
  int refresh();
  const std::string& stamp_path();
  void resolve_stamp_path();
  void index_names();
  // Keeps the names of old entries that are not in entries_ as they were.
  void note_changes(const std::vector<MountEntry>& old);
  void drop_entries();

  std::unique_ptr<KvrPlace> place_;
  std::string dir_text_;  // a KVR directory: its text
  int drive_;             // a disc: its drive
  std::string stamp_path_;
  bool open_ = false;
  bool changing_ = false;
  std::string failure_;
  std::uint64_t capacity_ = 0;
  std::uint64_t free_sectors_ = 0;
  std::vector<MountEntry> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;
  bool loaded_ = false;
  bool settled_ = false;
  HostStamp stamp_;
  long scans_ = 0;
  bool keeping_changes_ = false;
  std::unordered_set<std::string> changed_names_;
};

// The place a command names: a bare drive holding a disc image (a VTD disc),
// or a KVR directory (a directory text ending in "\" or ":"), read once.
// nullptr after the message on standard error.
std::unique_ptr<MountedPlace> open_mounted_place(const char* dir_text);

}  // namespace kvr
