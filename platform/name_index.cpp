// Names of host directories looked up without regard to case. A name is tried
// as it stands, then in upper case (the first of all its case forms in name
// order); only then is the directory read, once, into an index of its names by
// their upper-case form, which the program's own creates, renames and deletes
// keep true until the operation ends, and which answers every later lookup in
// that directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstring>
#include <string_view>

#include "platform/dos_layer.h"

namespace kvr {

// The names of one directory, each followed by a NUL in one buffer, found by
// the hash of their upper-case form in an open-addressed table of offsets: a
// few bytes for each name, so that a directory of 65000 entries costs about a
// megabyte.
class NameIndex {
 public:
  // False when the names no longer fit the 32-bit offsets of the table.
  bool add(std::string_view name) {
    if (names_.size() + name.size() + 1 > MAX_BYTES) return false;
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    std::uint32_t offset = static_cast<std::uint32_t>(names_.size());
    names_.append(name);
    names_.push_back('\0');
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(name) & mask;
    while (slots_[i] > REMOVED) i = (i + 1) & mask;
    if (slots_[i] == EMPTY) ++used_;
    slots_[i] = offset + FIRST_OFFSET;
    return true;
  }

  void remove(std::string_view name) {
    if (slots_.empty()) return;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(name) & mask; slots_[i] != EMPTY; i = (i + 1) & mask) {
      if (slots_[i] != REMOVED && name_at(slots_[i]) == name) {
        slots_[i] = REMOVED;
        return;
      }
    }
  }

  bool contains(std::string_view name) const {
    if (slots_.empty()) return false;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(name) & mask; slots_[i] != EMPTY; i = (i + 1) & mask) {
      if (slots_[i] != REMOVED && name_at(slots_[i]) == name) return true;
    }
    return false;
  }

  // Every name that equals query without regard to case.
  void for_each_match(std::string_view query, const std::function<void(std::string_view)>& fn) const {
    if (slots_.empty()) return;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(query) & mask; slots_[i] != EMPTY; i = (i + 1) & mask) {
      if (slots_[i] == REMOVED) continue;
      std::string_view candidate = name_at(slots_[i]);
      if (equal_ignoring_case(candidate, query)) fn(candidate);
    }
  }

  // The first name in name order that equals query without regard to case.
  bool first_match(std::string_view query, std::string& found) const {
    if (slots_.empty()) return false;
    std::size_t mask = slots_.size() - 1;
    bool any = false;
    std::string_view best;
    for (std::size_t i = hash(query) & mask; slots_[i] != EMPTY; i = (i + 1) & mask) {
      if (slots_[i] == REMOVED) continue;
      std::string_view candidate = name_at(slots_[i]);
      if (!equal_ignoring_case(candidate, query)) continue;
      if (!any || candidate < best) best = candidate;
      any = true;
    }
    if (any) found.assign(best);
    return any;
  }

 private:
  static constexpr std::uint32_t EMPTY = 0;
  static constexpr std::uint32_t REMOVED = 1;
  static constexpr std::uint32_t FIRST_OFFSET = 2;
  static constexpr std::size_t MAX_BYTES = 0xFFFFFFF0u;

  static std::size_t hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the upper-case form
    for (char c : name) {
      h ^= static_cast<unsigned char>(upper_ascii(c));
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  static bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    }
    return true;
  }

  std::string_view name_at(std::uint32_t slot) const { return std::string_view(names_.data() + (slot - FIRST_OFFSET)); }

  // Twice the live names' room; removed slots are dropped on the way.
  void grow() {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    std::size_t live = 0;
    for (std::uint32_t s : old) live += s > REMOVED ? 1 : 0;
    std::size_t size = 16;
    while (size * 3 < (live + 1) * 8) size *= 2;
    slots_.assign(size, EMPTY);
    used_ = 0;
    std::size_t mask = size - 1;
    for (std::uint32_t s : old) {
      if (s <= REMOVED) continue;
      std::size_t i = hash(name_at(s)) & mask;
      while (slots_[i] != EMPTY) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
    }
  }

  std::string names_;
  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;  // slots not empty, removed ones included
};

HostDir::~HostDir() {
  delete index;
  if (fd >= 0) ::close(fd);
}

namespace {

std::string upper_form(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = upper_ascii(c);
  return out;
}

bool build_index(HostDir& dir) {
  NameIndex* index = new NameIndex;
  bool fits = true;
  bool read = read_host_names(dir, [&](const char* name, unsigned char) {
    if (fits) fits = index->add(name);
  });
  if (!read || !fits) {
    delete index;
    return false;
  }
  dir.index = index;
  return true;
}

constexpr int PROBED_LOOKUPS = 16;
constexpr int PROBED_LETTERS = 3;
// A large directory costs more to read than a few names cost to try, even
// names the host has never looked up (a lookup that misses costs about as
// much as reading this many names): for the first few lookups of such a
// directory the forms of a name are tried while those of all of them stay
// within what reading the names its size tells of would cost (a directory
// entry takes at least this many bytes of it), up to names of this many
// letters.
constexpr long DIRECTORY_BYTES_PER_NAME = 32;
constexpr long NAMES_READ_PER_MISS = 32;
constexpr int PROBED_LETTERS_LARGE = 12;
constexpr std::size_t ABSENT_NAMES_KEPT = 64;

int letters_of(const std::string& name) {
  int count = 0;
  for (char c : name) {
    const char u = upper_ascii(c);
    if (u >= 'A' && u <= 'Z') ++count;
  }
  return count;
}

long probe_budget_of(HostDir& dir) {
  if (dir.probe_budget < 0) {
    struct stat st;
    dir.probe_budget = ::fstat(dir.fd, &st) == 0 ? static_cast<long>(st.st_size) / DIRECTORY_BYTES_PER_NAME / NAMES_READ_PER_MISS : 0;
  }
  return dir.probe_budget;
}

bool known_absent(const HostDir& dir, const std::string& upper) {
  for (const std::string& a : dir.absent) {
    if (a == upper) return true;
  }
  return false;
}

// Tries every case form of a name in name order (an upper-case letter before
// its lower-case one, the first letter deciding first); decided is false for
// a name with more letters than are worth trying.
bool probe_case_forms(const HostDir& dir, const std::string& name, int most_letters, std::string& found, struct stat& st,
                      bool& decided) {
  std::size_t letters[PROBED_LETTERS_LARGE];
  int count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char u = upper_ascii(name[i]);
    if (u < 'A' || u > 'Z') continue;
    if (count == most_letters) return decided = false;
    letters[count++] = i;
  }
  decided = true;
  std::string form = upper_form(name);
  for (unsigned mask = 0; mask < (1u << count); ++mask) {
    for (int b = 0; b < count; ++b) {
      char u = upper_ascii(name[letters[b]]);
      // The first letter is the most significant bit.
      bool lower = (mask >> (count - 1 - b)) & 1u;
      form[letters[b]] = lower ? static_cast<char>(u - 'A' + 'a') : u;
    }
    if (form == name || mask == 0) continue;  // tried already
    if (::fstatat(dir.fd, form.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = form;
      return true;
    }
  }
  return false;
}

// A directory whose names outgrow the index is scanned for each lookup.
bool scan_for_match(const HostDir& dir, const std::string& name, std::string& found) {
  bool any = false;
  std::string upper = upper_form(name);
  read_host_names(dir, [&](const char* candidate, unsigned char) {
    if (std::strlen(candidate) != name.size() || upper_form(candidate) != upper) return;
    if (!any || std::strcmp(candidate, found.c_str()) < 0) found = candidate;
    any = true;
  });
  return any;
}

}  // namespace

bool read_host_names(const HostDir& dir, const std::function<void(const char* name, unsigned char type)>& fn) {
  int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    fn(e->d_name, e->d_type);
  }
  ::closedir(d);
  return true;
}

namespace {

bool find_entry(HostDir& dir, const std::string& name, std::string& found, struct stat& st);

}  // namespace

// The last name found in another case is kept: the directories of a path are
// looked up again by every call. The program's own changes cannot make a
// better match appear (a new name never repeats one that exists in any case),
// and a removed one fails the check.
bool find_host_entry(HostDir& dir, const std::string& name, std::string& found, struct stat& st) {
  if (!dir.last_query.empty() && dir.last_query == name) {
    if (::fstatat(dir.fd, dir.last_found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = dir.last_found;
      return true;
    }
    dir.last_query.clear();
  }
  if (!find_entry(dir, name, found, st)) return false;
  if (found != name) {
    dir.last_query = name;
    dir.last_found = found;
  }
  return true;
}

namespace {

int upper_case_lookups = 0;

bool find_entry(HostDir& dir, const std::string& name, std::string& found, struct stat& st) {
  if (dir.index == nullptr || upper_case_lookups > 0) {
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = name;
      return true;
    }
    // Upper-case letters sort before lower-case ones, so the upper-case form
    // comes first in name order of all the forms of a name.
    std::string upper = upper_form(name);
    if (upper != name && ::fstatat(dir.fd, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = upper;
      return true;
    }
    if (upper_case_lookups > 0) return false;
    // A name with few letters has few forms: the first few lookups of a
    // directory try them all rather than read a folder that may be large
    // for one name (a directory named on the command line in a crowded
    // parent). A directory looked up in more often gets its index.
    if (dir.probed_lookups < PROBED_LOOKUPS) {
      bool decided = false;
      bool any = probe_case_forms(dir, name, PROBED_LETTERS, found, st, decided);
      if (decided) {
        ++dir.probed_lookups;
        return any;
      }
    }
    // In a large directory a name found in no case is not tried again: the
    // program's own changes, which alone could add it, are noted.
    if (known_absent(dir, upper)) return false;
    const int letters = letters_of(name);
    if (dir.probed_lookups < PROBED_LOOKUPS && letters <= PROBED_LETTERS_LARGE &&
        (1L << letters) <= probe_budget_of(dir)) {
      dir.probe_budget -= 1L << letters;
      ++dir.probed_lookups;
      bool decided = false;
      bool any = probe_case_forms(dir, name, PROBED_LETTERS_LARGE, found, st, decided);
      if (decided) {
        if (!any && dir.absent.size() < ABSENT_NAMES_KEPT) dir.absent.push_back(upper);
        return any;
      }
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (dir.index == nullptr && !build_index(dir)) {
      return scan_for_match(dir, name, found) && ::fstatat(dir.fd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // The index answers for the exact name as well.
    if (dir.index->contains(name)) {
      found = name;
    } else if (!dir.index->first_match(name, found)) {
      return false;
    }
    if (::fstatat(dir.fd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // Removed by another program since the index was read: read it again.
    forget_index(dir);
  }
  return false;
}

}  // namespace

UpperCaseLookups::UpperCaseLookups(bool active) : active_(active) {
  if (active_) ++upper_case_lookups;
}
UpperCaseLookups::~UpperCaseLookups() {
  if (active_) --upper_case_lookups;
}

bool find_case_twin(HostDir& dir, const std::string& name, std::string& twin) {
  std::vector<std::string> others;
  const auto note = [&](std::string_view candidate) {
    if (candidate != name) others.emplace_back(candidate);
  };
  // An index the lookups made already answers; otherwise the names are read
  // once for this question, and no index is kept from them (an index answers
  // every later lookup, and would not see a name another program makes).
  if (dir.index != nullptr) {
    dir.index->for_each_match(name, note);
  } else {
    const std::string upper = upper_form(name);
    read_host_names(dir, [&](const char* candidate, unsigned char) {
      if (std::strlen(candidate) == name.size() && upper_form(candidate) == upper) note(candidate);
    });
  }
  std::sort(others.begin(), others.end());
  for (const std::string& other : others) {
    struct stat st;
    if (::fstatat(dir.fd, other.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
      twin = other;
      return true;
    }
  }
  return false;
}

void note_entry_added(HostDir& dir, const std::string& name) {
  if (!dir.absent.empty()) {
    const std::string upper = upper_form(name);
    for (std::size_t i = 0; i < dir.absent.size(); ++i) {
      if (dir.absent[i] == upper) {
        dir.absent.erase(dir.absent.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  if (dir.index != nullptr && !dir.index->add(name)) forget_index(dir);
}

void note_entry_removed(HostDir& dir, const std::string& name) {
  if (dir.index != nullptr) dir.index->remove(name);
}

void forget_index(HostDir& dir) {
  delete dir.index;
  dir.index = nullptr;
  dir.absent.clear();
}

}  // namespace kvr
