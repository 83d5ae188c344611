// The staging area's host files.
#include "mount/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kvr {

// A path is set only once the host file was made, so a failed add unlinks nothing.
Staged::~Staged() {
  if (fd >= 0) ::close(fd);
  if (!path.empty()) ::unlink(path.c_str());
}

std::int64_t Staged::size() const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

StagingArea::~StagingArea() {
  // The files go first, since rmdir takes only an empty directory; one still held by a handle
  // keeps it in place.
  files_.clear();
  if (!directory_.empty()) ::rmdir(directory_.c_str());
}

bool StagingArea::make() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kvrutil-mount-XXXXXX";
  // mkdtemp writes the name it chose over the X's, so it needs a writable, terminated copy.
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (::mkdtemp(text.data()) == nullptr) return false;
  directory_ = text.data();
  return true;
}

std::shared_ptr<Staged> StagingArea::find(const std::string& key) {
  auto found = files_.find(key);
  return found == files_.end() ? nullptr : found->second;
}

std::shared_ptr<Staged> StagingArea::add(const std::string& key) {
  drop(key);
  auto file = std::make_shared<Staged>();
  file->key = key;
  file->serial = static_cast<std::uint64_t>(++made_);
  // Host files are named by count, not by key, so a move leaves them untouched.
  const std::string path = directory_ + "/" + std::to_string(made_);
  file->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file->fd < 0) return nullptr;
  file->path = path;
  file->made_at = static_cast<std::int64_t>(std::time(nullptr));
  files_[key] = file;
  return file;
}

// With only given, a newer file staged under the same key stays.
void StagingArea::drop(const std::string& key, const Staged* only) {
  auto found = files_.find(key);
  if (found == files_.end() || (only != nullptr && found->second.get() != only)) return;
  files_.erase(found);
}

std::shared_ptr<Staged> StagingArea::move(const std::string& from, const std::string& to) {
  auto found = files_.find(from);
  if (found == files_.end()) return nullptr;
  // This reference keeps the host file alive across the erase, even when from equals to.
  std::shared_ptr<Staged> file = found->second;
  files_.erase(found);
  files_[to] = file;
  file->key = to;
  return file;
}

std::vector<std::string> StagingArea::names_in(const std::string& folder) const {
  const std::string prefix = "/" + (folder.empty() ? std::string() : folder + "/");
  std::vector<std::string> names;
  for (const auto& [key, file] : files_) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    // For the root the prefix is "/": "/_text_files/A.txt" leaves "_text_files/A.txt", whose slash
    // rules it out, while "/A" gives "A".
    const std::string rest = key.substr(prefix.size());
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace kvr
