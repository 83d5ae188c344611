// Fixture of the tests of a KVR directory as a place: hand-built directories
// on the temporary C: drive and readers of what a change left in them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "place/place.h"
#include "support/harness.h"
#include "support/volume_builder.h"

namespace placetest {

using Bytes = std::vector<std::uint8_t>;
using kvrtest::Entry;
using kvrtest::Volume;

Bytes filled(std::size_t n, std::uint8_t value);
Bytes counting(std::size_t n, std::uint8_t first = 0);
Bytes cat(Bytes a, const Bytes& b);

// A byte stream from memory, failing at fail_at bytes when set.
class MemoryInput : public kvr::ByteInput {
 public:
  explicit MemoryInput(Bytes bytes, long fail_at = -1) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  long read(std::uint8_t* buffer, std::size_t count) override;

 private:
  Bytes bytes_;
  long fail_at_;
  std::size_t at_ = 0;
};

// KVR name -> the bytes of the DOS file its entry finds (absent file: ""),
// for the live entries of a directory file; and the DOS files no live entry
// names.
struct Reading {
  std::string label;
  std::map<std::string, std::string> live;
  std::set<std::string> unnamed;
  bool operator==(const Reading&) const = default;
};
void PrintTo(const Reading& r, std::ostream* os);

class DirPlaceTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override;

  // C:\LIB: A (BIN, 2 sectors of 1), PROG (PROG, 4 sectors of 2, under the
  // generated name PROG____._01), GONE (purged), B (BIN, 3 sectors of 3), and
  // a user's file PLOT that no entry names.
  void make_lib();
  void make_dir(const std::string& dir, const Volume& volume, const std::map<std::string, Bytes>& files = {});
  std::unique_ptr<kvr::KvrPlace> lib() const { return kvr::directory_place("C:\\LIB\\"); }
  // The entries of a walk from the start, purged ones too.
  std::vector<kvr::PlaceEntry> walk(kvr::KvrPlace& place) const;
  // The first live entry of that name in a walk.
  kvr::PlaceEntry live(kvr::KvrPlace& place, const std::string& name) const;
  Reading read_dir(const std::string& dir) const;

  Bytes file(const std::string& relative) const { return kvrtest::read_file(host(relative)); }
  bool exists(const std::string& relative) const { return kvrtest::file_exists(host(relative)); }
  std::map<std::string, Bytes> snapshot(const std::string& dir) const;

  // setup, then op run clean to count its file calls; then for each of them
  // setup again and op killed just before it, followed by check (the next
  // run). The number of runs the kill ended.
  int kill_at_every_call(const std::function<void()>& setup, const std::function<int()>& op,
                         const std::function<void()>& check);
};

// The file calls of every kind but the locks, since the counters were reset.
long file_calls();

std::string text(const Bytes& b);
// The 10-byte name field of a KVR name.
std::vector<std::uint8_t> name_field(const std::string& name);

}  // namespace placetest
