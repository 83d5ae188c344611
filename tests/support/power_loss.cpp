/*
 * Records what a run does to the files below a folder and works out which trees a power cut could
 * leave at a chosen point. start takes a snapshot and installs the watcher, take turns each host
 * effect into an event, and stop removes the watcher. states_after then replays the first events
 * on the snapshot, always with those a sync made durable and with varying numbers of the rest.
 * write_cut_tree puts one of the resulting trees on the disc. One recorder at a time can listen,
 * through the shared pointer recording.
 */
#include "support/power_loss.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/host_calls.h"

namespace kvrtest {

namespace {

namespace fs = std::filesystem;

PowerLossRecorder* recording = nullptr;

void watcher(const kvr::HostEffect& effect) {
  if (recording != nullptr) recording->take(&effect);
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_read_only(mode_t mode) { return (mode & S_IWUSR) == 0; }

std::string joined(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// A key of a whole tree, so that states that are the same are tried once.
std::string key_of(const CutTree& tree) {
  std::string key;
  for (const auto& [path, file] : tree) {
    key += path;
    key += '\0';
    key += file.read_only ? 'r' : 'w';
    // The length before the bytes keeps one file's contents from being taken for the next file's
    // path, so different trees get different keys.
    key += std::to_string(file.bytes.size());
    key += '\0';
    key.append(file.bytes.begin(), file.bytes.end());
  }
  return key;
}

}  // namespace

void PowerLossRecorder::start(const std::string& root) {
  root_ = root;
  events_.clear();
  nodes_.clear();
  ids_.clear();
  live_.clear();
  // The folders and files below root, each by its device and inode.
  std::vector<std::pair<fs::path, int>> folders;
  auto add = [&](const fs::path& path, bool directory, const std::string& relative) {
    struct stat st {};
    // Device and inode identify a node from here on, so a file is still known after a rename.
    if (::lstat(path.c_str(), &st) != 0) return -1;
    Node node;
    node.directory = directory;
    node.path = relative;
    if (!directory) {
      node.bytes = read_all(path);
      node.read_only = is_read_only(st.st_mode);
    }
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(node));
    ids_[{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)}] = id;
    return id;
  };
  folders.push_back({fs::path(root), add(root, true, "")});
  // Counted by index and copied out, because the loop adds folders to the vector it walks and that
  // may move its elements.
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const auto [folder, id] = folders[f];
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      const std::string relative = joined(nodes_[static_cast<std::size_t>(id)].path, name);
      if (e.is_symlink()) continue;
      if (e.is_directory()) {
        folders.push_back({e.path(), add(e.path(), true, relative)});
      } else if (e.is_regular_file()) {
        const int file = add(e.path(), false, relative);
        // Only files are entered as names; a folder is a node with its own path, so a tree shows
        // it only through the files in it.
        if (file >= 0) nodes_[static_cast<std::size_t>(id)].names[name] = file;
      }
    }
  }
  // nodes_ keeps the names as they were at the start, for the replays; live_ is the copy that
  // follows the run.
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    if (nodes_[n].directory) live_[static_cast<int>(n)] = nodes_[n].names;
  }
  recording = this;
  kvr::watch_host_effects(watcher);
}

void PowerLossRecorder::stop() {
  // The watcher goes before the pointer is cleared, the reverse of the order in start.
  kvr::watch_host_effects(nullptr);
  recording = nullptr;
}

int PowerLossRecorder::node_of_fd(int fd, bool* read_only) const {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  auto it = ids_.find({static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)});
  if (it == ids_.end()) return -1;
  if (read_only != nullptr) *read_only = is_read_only(st.st_mode);
  return it->second;
}

void PowerLossRecorder::take(const void* raw) {
  const auto& effect = *static_cast<const kvr::HostEffect*>(raw);
  Event event{};
  auto directory = [&](int fd) {
    const int id = node_of_fd(fd);
    return id >= 0 && nodes_[static_cast<std::size_t>(id)].directory ? id : -1;
  };
  switch (effect.kind) {
    case kvr::HostEffect::write:
    case kvr::HostEffect::truncate: {
      event.kind = effect.kind == kvr::HostEffect::write ? Event::write : Event::truncate;
      event.node = node_of_fd(effect.fd, &event.read_only);
      // Writes to files that are not below root are no part of the tree and leave no event.
      if (event.node < 0 || nodes_[static_cast<std::size_t>(event.node)].directory) return;
      event.at = effect.at;
      if (effect.kind == kvr::HostEffect::write) {
        const auto* bytes = static_cast<const std::uint8_t*>(effect.bytes);
        event.bytes.assign(bytes, bytes + effect.count);
      }
      break;
    }
    case kvr::HostEffect::sync_file:
    case kvr::HostEffect::sync_dir:
      event.node = node_of_fd(effect.fd, &event.read_only);
      if (event.node < 0) return;
      // What the descriptor refers to decides the kind, not which sync call was made.
      event.kind = nodes_[static_cast<std::size_t>(event.node)].directory ? Event::sync_dir : Event::sync_file;
      break;
    case kvr::HostEffect::sync_all:
      event.kind = Event::sync_all;
      break;
    case kvr::HostEffect::create: {
      event.kind = Event::create;
      event.dir = directory(effect.dir);
      if (event.dir < 0) return;
      event.name = effect.name;
      // A create that opened a file already there made nothing.
      auto& names = live_[event.dir];
      const int same = node_of_fd(effect.fd);
      if (names.count(event.name) != 0 && names[event.name] == same) return;
      struct stat st {};
      if (::fstat(effect.fd, &st) != 0) return;
      Node node;
      node.path = joined(nodes_[static_cast<std::size_t>(event.dir)].path, event.name);
      node.read_only = is_read_only(st.st_mode);
      event.node = static_cast<int>(nodes_.size());
      event.read_only = node.read_only;
      nodes_.push_back(std::move(node));
      // The system may give a removed file's inode to a new one; the entry then points to the new
      // node, and the old node keeps its own history.
      ids_[{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)}] = event.node;
      names[event.name] = event.node;
      break;
    }
    case kvr::HostEffect::rename: {
      event.kind = Event::rename;
      event.dir = directory(effect.dir);
      event.to_dir = directory(effect.to_dir);
      if (event.dir < 0 || event.to_dir < 0) return;
      event.name = effect.name;
      event.to_name = effect.to_name;
      auto& from = live_[event.dir];
      auto it = from.find(event.name);
      // A name that is not known here, such as a folder's, leaves no event.
      if (it == from.end()) return;
      const int moved = it->second;
      from.erase(it);
      // A file already under the new name loses that name, as a rename on the host replaces it.
      live_[event.to_dir][event.to_name] = moved;
      break;
    }
    case kvr::HostEffect::remove:
      event.kind = Event::remove;
      event.dir = directory(effect.dir);
      if (event.dir < 0) return;
      event.name = effect.name;
      live_[event.dir].erase(event.name);
      break;
  }
  events_.push_back(std::move(event));
}

// The index is that of the first event states_after(index) leaves out, so the text names the
// change the cut came before. A path is the one the node had when first seen, even after a rename.
std::string PowerLossRecorder::describe(std::size_t index) const {
  if (index >= events_.size()) return "the end of the run";
  const Event& e = events_[index];
  auto path = [&](int id) { return id < 0 ? std::string("?") : nodes_[static_cast<std::size_t>(id)].path; };
  auto in = [&](int dir, const std::string& name) { return joined(path(dir), name); };
  switch (e.kind) {
    case Event::write: return "write of " + std::to_string(e.bytes.size()) + " bytes at " + std::to_string(e.at) + " of " + path(e.node);
    case Event::truncate: return "cut of " + path(e.node) + " to " + std::to_string(e.at);
    case Event::sync_file: return "sync of " + path(e.node);
    case Event::sync_dir: return "sync of the folder " + path(e.node) + "/";
    case Event::sync_all: return "sync of the whole file system";
    case Event::create: return "create of " + in(e.dir, e.name);
    case Event::rename: return "rename of " + in(e.dir, e.name) + " to " + in(e.to_dir, e.to_name);
    case Event::remove: return "remove of " + in(e.dir, e.name);
  }
  return "?";
}

// Works in three steps: sort the events into durable and pending, choose how many pending ones
// each file or folder keeps, and replay each choice. Pending changes of one file or folder are
// kept in order, as a prefix; those of different ones are independent.
std::vector<CutTree> PowerLossRecorder::states_after(std::size_t count) const {
  count = std::min(count, events_.size());
  // Each file's unsynced writes and each directory's unsynced name changes,
  // by index.
  const std::size_t nodes = nodes_.size();
  std::vector<std::size_t> last_sync(nodes, 0);  // index + 1 of the last sync that covers the node
  std::size_t last_all = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Event& e = events_[i];
    if (e.kind == Event::sync_file || e.kind == Event::sync_dir) last_sync[static_cast<std::size_t>(e.node)] = i + 1;
    if (e.kind == Event::sync_all) last_all = i + 1;
  }
  // Since last_sync holds index + 1, a sync at event 5 is stored as 6 and covers a write at 3,
  // while a write at 6 stays pending.
  auto synced_after = [&](int node, std::size_t i) {
    return last_all > i || (node >= 0 && last_sync[static_cast<std::size_t>(node)] > i);
  };
  std::vector<std::vector<std::size_t>> pending(nodes);  // per unit: indices not yet durable
  std::vector<bool> durable(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const Event& e = events_[i];
    switch (e.kind) {
      case Event::write:
      case Event::truncate:
        durable[i] = synced_after(e.node, i);
        if (!durable[i]) pending[static_cast<std::size_t>(e.node)].push_back(i);
        break;
      case Event::create:
      case Event::remove:
        durable[i] = synced_after(e.dir, i);
        if (!durable[i]) pending[static_cast<std::size_t>(e.dir)].push_back(i);
        break;
      case Event::rename:
        // A sync of either folder makes the rename durable. Otherwise it waits with the target
        // folder as a single change, so no state holds just half of it.
        durable[i] = synced_after(e.dir, i) || synced_after(e.to_dir, i);
        if (!durable[i]) pending[static_cast<std::size_t>(e.to_dir)].push_back(i);
        break;
      default:
        // Syncs change no contents themselves; their effect is already in last_sync and last_all.
        durable[i] = true;
    }
  }
  std::vector<std::size_t> units;
  for (std::size_t n = 0; n < nodes; ++n) {
    if (!pending[n].empty()) units.push_back(n);
  }

  // kept[unit]: how many of its pending changes stay.
  auto realize = [&](const std::vector<std::size_t>& kept) {
    std::vector<bool> stays(count, false);
    for (std::size_t i = 0; i < count; ++i) stays[i] = durable[i];
    for (std::size_t u = 0; u < units.size(); ++u) {
      const auto& list = pending[units[u]];
      for (std::size_t k = 0; k < kept[u] && k < list.size(); ++k) stays[list[k]] = true;
    }
    std::map<int, std::map<std::string, int>> names;
    std::vector<std::vector<std::uint8_t>> bytes(nodes);
    std::vector<bool> read_only(nodes, false);
    for (std::size_t n = 0; n < nodes; ++n) {
      if (nodes_[n].directory) names[static_cast<int>(n)] = nodes_[n].names;
      bytes[n] = nodes_[n].bytes;
      read_only[n] = nodes_[n].read_only;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Event& e = events_[i];
      // Set before the test for lost events: the mode is the one seen at the node's latest event,
      // whether or not that event's change stays.
      if (e.node >= 0 && !nodes_[static_cast<std::size_t>(e.node)].directory) read_only[static_cast<std::size_t>(e.node)] = e.read_only;
      if (!stays[i]) continue;
      switch (e.kind) {
        case Event::write: {
          auto& b = bytes[static_cast<std::size_t>(e.node)];
          // A write beyond the end fills the gap with zeros: 3 bytes at 10 in a file of 4 give 13
          // bytes, with 4 to 9 zero.
          if (b.size() < e.at + e.bytes.size()) b.resize(e.at + e.bytes.size(), 0);
          std::copy(e.bytes.begin(), e.bytes.end(), b.begin() + static_cast<long>(e.at));
          break;
        }
        case Event::truncate:
          bytes[static_cast<std::size_t>(e.node)].resize(e.at, 0);
          break;
        case Event::create:
          names[e.dir][e.name] = e.node;
          break;
        case Event::rename: {
          auto& from = names[e.dir];
          auto it = from.find(e.name);
          // The source can be missing when its create in another folder was lost; the rename then
          // does nothing.
          if (it == from.end()) break;
          const int moved = it->second;
          from.erase(it);
          names[e.to_dir][e.to_name] = moved;
          break;
        }
        case Event::remove:
          names[e.dir].erase(e.name);
          break;
        default:
          break;
      }
    }
    // Only files with a name come into the tree. Bytes that reached the disc for a file whose
    // create was lost, or that was removed, do not show.
    CutTree tree;
    for (const auto& [dir, in_dir] : names) {
      for (const auto& [name, node] : in_dir) {
        tree[joined(nodes_[static_cast<std::size_t>(dir)].path, name)] =
            CutFile{bytes[static_cast<std::size_t>(node)], read_only[static_cast<std::size_t>(node)]};
      }
    }
    return tree;
  };

  std::vector<std::vector<std::size_t>> choices;
  std::vector<std::size_t> none(units.size(), 0), all(units.size());
  for (std::size_t u = 0; u < units.size(); ++u) all[u] = pending[units[u]].size();
  std::size_t product = 1;
  // Each unit can keep from none to all of its changes, so 3 and 2 pending changes give 4 * 3 = 12
  // choices. The loop stops once the product passes 64, which keeps it from growing without bound.
  // With nothing pending the product is 1, the one state where everything stays.
  for (std::size_t u = 0; u < units.size() && product <= 64; ++u) product *= all[u] + 1;
  if (product <= 64) {
    std::vector<std::size_t> c(units.size(), 0);
    for (std::size_t n = 0; n < product; ++n) {
      choices.push_back(c);
      // Counts up like an odometer with the first unit fastest: (0,0), (1,0), (2,0), (3,0), (0,1)
      // for the units above. A digit past its limit goes back to 0 and carries to the next.
      for (std::size_t u = 0; u < units.size(); ++u) {
        if (++c[u] <= all[u]) break;
        c[u] = 0;
      }
    }
  } else {
    // Too many for all combinations: take none, all, and each unit at every count while the others
    // keep all or nothing. Four units of 3 changes would give 256 combinations; this tries 2 + 2 *
    // 16 = 34.
    choices.push_back(none);
    choices.push_back(all);
    for (std::size_t u = 0; u < units.size(); ++u) {
      for (std::size_t k = 0; k <= all[u]; ++k) {
        std::vector<std::size_t> c = all;
        c[u] = k;
        choices.push_back(c);
        c = none;
        c[u] = k;
        choices.push_back(c);
      }
    }
  }
  std::vector<CutTree> states;
  std::set<std::string> seen;
  for (const auto& c : choices) {
    CutTree tree = realize(c);
    // Different choices can end in the same tree, for example when a lost write is to a file that
    // has no name.
    if (seen.insert(key_of(tree)).second) states.push_back(std::move(tree));
  }
  return states;
}

void write_cut_tree(const std::string& root, const CutTree& tree) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (e.is_directory()) {
      // The rights are added before the iterator goes down into the folder, so a folder closed to
      // its owner can still be listed and emptied.
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    } else {
      files.push_back(e.path());
    }
  }
  // Removed only after the walk, so that the iterator does not run over a changing tree. Folders
  // stay, even those the new tree leaves empty.
  for (const fs::path& f : files) fs::remove(f, ec);
  for (const auto& [path, file] : tree) {
    const fs::path full = fs::path(root) / path;
    fs::create_directories(full.parent_path(), ec);
    {
      // The inner block closes the stream, so the bytes are written out before the write
      // permission is taken away.
      std::ofstream out(full, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
    if (file.read_only) {
      fs::permissions(full, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
    }
  }
}

}  // namespace kvrtest
