// What a power cut could leave of the files below one folder. While it
// records, every change the program makes to a file or a name below the
// folder is noted as the host was given it (platform/host_calls.h), and every
// sync. A cut after any number of those changes keeps what was synced; of
// what was not, each file keeps its writes since its last sync or loses them
// (a first part of them, in order), and each directory keeps the names made,
// moved or removed in it since its last sync or loses them (a first part of
// them, in order), each file and each directory on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvrtest {

struct CutFile {
  std::vector<std::uint8_t> bytes;
  bool read_only = false;
};
using CutTree = std::map<std::string, CutFile>;  // path below the folder -> file

class PowerLossRecorder {
 public:
  // Notes the files below root as they are, and records from now on.
  void start(const std::string& root);
  void stop();
  // Changes and syncs recorded.
  std::size_t changes() const { return events_.size(); }
  // What the change at index did, for a message.
  std::string describe(std::size_t index) const;
  // Distinct states a cut after the first count changes could leave: every
  // mix of kept and lost while there are few, otherwise each file and each
  // directory kept in part or whole while the rest is all kept or all lost.
  std::vector<CutTree> states_after(std::size_t count) const;

  struct Event {
    enum Kind { write, truncate, sync_file, sync_dir, sync_all, create, rename, remove } kind;
    int node = -1;     // the file (write, truncate, sync_file, create), the directory (sync_dir)
    int dir = -1;      // create, rename, remove
    std::string name;
    int to_dir = -1;   // rename
    std::string to_name;
    std::uint64_t at = 0;  // write: the offset; truncate: the size
    std::vector<std::uint8_t> bytes;
    bool read_only = false;  // the file's attribute as it was
  };
  struct Node {
    bool directory = false;
    std::string path;  // directories: below the root ("" for the root)
    // Files: the bytes and attribute when recording began; directories: the names in them then.
    std::vector<std::uint8_t> bytes;
    bool read_only = false;
    std::map<std::string, int> names;
  };
  // Takes one change the program reports (platform/host_calls.h).
  void take(const void* effect);

 private:
  int node_of_fd(int fd, bool* read_only = nullptr) const;
  std::string root_;
  std::vector<Event> events_;
  std::vector<Node> nodes_;                          // files and directories, by id
  std::map<std::pair<unsigned long, unsigned long>, int> ids_;  // (device, inode) -> id
  std::map<int, std::map<std::string, int>> live_;  // the names of each directory as the run goes
};

// Makes root hold exactly tree (the folders below it kept, emptied).
void write_cut_tree(const std::string& root, const CutTree& tree);

}  // namespace kvrtest
