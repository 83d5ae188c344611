// A set of DOS names (shorter than DOS_NAME_SIZE), kept in one flat table of
// fixed-size slots: 16 bytes a name, where a node-based set of strings costs
// about 85. Pack keeps the names of every entry of a directory file in one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kvrdir/directory_file.h"

namespace kvr {

class NameSet {
 public:
  // False (and nothing kept) for a name too long for a slot.
  bool insert(const char* name);
  bool contains(const char* name) const;
  // Room for count names without growing (a caller that knows how many
  // names come saves the table's doubling and the copy it makes).
  void reserve(std::size_t count);
  void clear();
  std::size_t size() const { return used_; }

 private:
  using Slot = std::array<char, DOS_NAME_SIZE>;  // an empty first byte: a free slot
  std::size_t find(const char* name, std::size_t length) const;
  void rehash(std::size_t slot_count);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace kvr
