/*
 * Keeps a set of short names in one open-addressed table with linear probing, where an empty first
 * byte marks a free slot. Lookup and insertion share find, whose probe ends only because insert
 * grows the table before it would pass 3/4 full.
 */
#include "kvrdir/name_set.h"

#include <cstring>

namespace kvr {

namespace {

std::uint64_t hash_name(const char* name, std::size_t length) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (std::size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

// The slot that holds the name, or the free slot where it would go. The table
// is never full (it is kept at most 3/4 used), so the probe ends.
std::size_t NameSet::find(const char* name, std::size_t length) const {
  const std::size_t count = slots_.size();
  std::size_t i = static_cast<std::size_t>(hash_name(name, length) % count);
  while (slots_[i][0] != '\0') {
    if (std::strncmp(slots_[i].data(), name, slots_[i].size()) == 0) return i;
    if (++i == count) i = 0;
  }
  return i;
}

void NameSet::rehash(std::size_t slot_count) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(slot_count, Slot{});
  for (const Slot& s : old) {
    if (s[0] == '\0') continue;
    slots_[find(s.data(), std::strlen(s.data()))] = s;
  }
}

void NameSet::reserve(std::size_t count) {
  // The extra third keeps the load within 3/4: for 6 names, 6 + 2 + 1 = 9 slots, and the sixth
  // insert tests 24 > 27 and does not grow.
  std::size_t wanted = count + count / 3 + 1;
  if (wanted > slots_.size()) rehash(wanted);
}

bool NameSet::insert(const char* name) {
  std::size_t length = std::strlen(name);
  if (length == 0 || length >= static_cast<std::size_t>(DOS_NAME_SIZE)) return false;
  if ((used_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 64 : slots_.size() * 2);
  std::size_t i = find(name, length);
  if (slots_[i][0] == '\0') {
    std::memcpy(slots_[i].data(), name, length + 1);
    ++used_;
  }
  return true;
}

bool NameSet::contains(const char* name) const {
  std::size_t length = std::strlen(name);
  // An empty table has to be turned away before find, which takes the hash modulo the slot count.
  if (slots_.empty() || length == 0 || length >= static_cast<std::size_t>(DOS_NAME_SIZE)) return false;
  return slots_[find(name, length)][0] != '\0';
}

void NameSet::clear() {
  // The swap gives up the storage too, which a plain clear of the vector would keep.
  std::vector<Slot>().swap(slots_);
  used_ = 0;
}

}  // namespace kvr
