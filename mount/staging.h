// The staging area of an editable mount: one host directory of its own, made
// when the mount starts and removed when it ends, holding a host file for
// every file being written through the mount. Written bytes wait there (never
// in memory) until the file is committed to the place, so that a file of any
// size costs the mount the same memory; a file whose name begins with "." (an
// editor's or rsync's temporary) lives only here until it is renamed to a KVR
// name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "volume/records.h"

namespace kvr {

struct Staged {
  std::string key;                 // the mount path ("/NAME", "/_text_files/NAME.txt")
  bool text = false;               // a text view: committed as text
  bool dot = false;                // a name beginning with ".": never committed under it
  std::uint8_t name[ENTRY_FILE_NAME_LENGTH] = {};  // the KVR name (not for a dot name)
  int fd = -1;                     // the host file holding the bytes
  std::string path;
  bool dirty = false;              // the bytes are not yet the place's
  bool unlinked = false;           // removed while open: never committed
  bool refused = false;            // a write passed the room: never committed
  bool type_given = false;
  std::uint16_t type = 0;
  bool created_given = false;
  std::uint8_t created[VTD_TIME_SIZE] = {};
  std::uint64_t room = UINT64_MAX;  // the size the file may reach
  int writers = 0;                 // handles open to write
  int handles = 0;                 // handles open at all
  std::int64_t made_at = 0;        // its host time, for its stat
  std::uint64_t serial = 0;        // its own inode number among the staged

  Staged() = default;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  // The host file goes with the last holder (the area, an open handle).
  ~Staged();
  // The size of the host file; -1 when it cannot be looked at.
  std::int64_t size() const;
};

class StagingArea {
 public:
  StagingArea() = default;
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;
  // Everything still staged goes with the area, then its directory.
  ~StagingArea();

  // Makes the area's directory: false when it cannot be made.
  bool make();
  const std::string& directory() const { return directory_; }

  std::shared_ptr<Staged> find(const std::string& key);
  // A new, empty staged file under key (one already there goes first):
  // nullptr when the host file cannot be made.
  std::shared_ptr<Staged> add(const std::string& key);
  // The staged file leaves the area (its host file goes once no handle holds
  // it); only the one given, when given.
  void drop(const std::string& key, const Staged* only = nullptr);
  // A staged file takes another key (one under that key goes first).
  std::shared_ptr<Staged> move(const std::string& from, const std::string& to);
  // The keys of the staged files in a folder ("" the root, else the text
  // folder's name), as their names within it.
  std::vector<std::string> names_in(const std::string& folder) const;

 private:
  std::string directory_;
  std::map<std::string, std::shared_ptr<Staged>> files_;
  long made_ = 0;
};

}  // namespace kvr
