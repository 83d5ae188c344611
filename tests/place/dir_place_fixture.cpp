/*
 * Builds KVR directories on the temporary drive and reads back what an operation left there. A
 * test writes a directory from a volume image and DOS files, changes it through a place, and then
 * compares either a parsed reading or the raw bytes. The reading is taken from the directory file
 * itself, not through a place, so it also works after a killed run. The kill loop ties these
 * together: it rebuilds the directory before each run, since the run before has changed it.
 */
#include "dir_place_fixture.h"

#include <cstring>
#include <filesystem>

#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/host_calls.h"
#include "support/interrupted_run.h"
#include "volume/records.h"

namespace placetest {

namespace fs = std::filesystem;

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

Bytes counting(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  // The period 251 is out of step with 256-byte sectors: from 0, byte 256 holds 5, so a sector
  // swapped with its neighbour shows.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((first + i) % 251);
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Blank padded and cut at the field's length, with case kept.
std::vector<std::uint8_t> name_field(const std::string& name) {
  std::vector<std::uint8_t> field(kvr::ENTRY_FILE_NAME_LENGTH, ' ');
  std::memcpy(field.data(), name.data(), std::min<std::size_t>(name.size(), field.size()));
  return field;
}

// With fail_at 600 and reads of 512, the calls give 512, 88, then -1. A fail_at past the end of
// the bytes is never reached, and the stream ends with 0.
long MemoryInput::read(std::uint8_t* buffer, std::size_t count) {
  if (fail_at_ >= 0 && at_ >= static_cast<std::size_t>(fail_at_)) return -1;
  std::size_t n = std::min(count, bytes_.size() - at_);
  if (fail_at_ >= 0) n = std::min(n, static_cast<std::size_t>(fail_at_) - at_);
  std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<long>(n);
}

// GoogleTest prints a Reading through this when a comparison fails. Contents show only as sizes,
// so readings that differ just in bytes print alike.
void PrintTo(const Reading& r, std::ostream* os) {
  *os << "label " << r.label << ";";
  for (const auto& [name, data] : r.live) *os << " " << name << "(" << data.size() << " bytes)";
  *os << "; unnamed:";
  for (const std::string& f : r.unnamed) *os << " " << f;
}

void DirPlaceTest::SetUp() {
  KvrTest::SetUp();
  enter_cmd_mode(true);
}

void DirPlaceTest::make_dir(const std::string& dir, const Volume& volume, const std::map<std::string, Bytes>& files) {
  fs::remove_all(host(dir));
  kvrtest::write_kvr_directory(host(dir), volume, files);
  kvr::drop_name_index();
}

void DirPlaceTest::make_lib() {
  // Each entry starts where the one before ends (14 + 2 = 16, 16 + 4 = 20), and file lengths match
  // the sector counts: 4 * 256 = 1024 for PROG.
  Volume v(12, "LIBRY ");
  v.set_entry(0, Entry{"A", kvr::TYPE_BIN, 14, 2});
  v.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 16, 4});
  v.set_entry(2, Entry{"GONE", kvr::TYPE_PURGED, 20, 1});
  v.set_entry(3, Entry{"B", kvr::TYPE_BIN, 21, 3});
  v.set_name_record(1, "PROG____._01");
  make_dir("LIB", v, {{"A", filled(512, 1)}, {"PROG____._01", filled(1024, 2)}, {"B", filled(768, 3)}, {"PLOT", filled(9, 7)}});
}

std::vector<kvr::PlaceEntry> DirPlaceTest::walk(kvr::KvrPlace& place) const {
  std::vector<kvr::PlaceEntry> entries;
  place.rewind();
  kvr::PlaceEntry e;
  kvr::SourceRead read;
  while ((read = place.next(e)) == kvr::SourceRead::entry) entries.push_back(e);
  // A read error also ends the loop; it fails the test here, but the entries so far are still
  // returned.
  EXPECT_EQ(read, kvr::SourceRead::end);
  return entries;
}

kvr::PlaceEntry DirPlaceTest::live(kvr::KvrPlace& place, const std::string& name) const {
  for (const kvr::PlaceEntry& e : walk(place)) {
    if (kvr::entry_type(e.entry) != kvr::TYPE_PURGED && std::memcmp(e.entry, name_field(name).data(), 10) == 0) return e;
  }
  ADD_FAILURE() << "no live entry " << name;
  return kvr::PlaceEntry{};
}

Reading DirPlaceTest::read_dir(const std::string& dir) const {
  Reading r;
  const Bytes d = file(dir + "/KVRVTD.DIR");
  const std::uint32_t start = kvrtest::be32(d, kvr::LABEL_DIR_START);
  const std::uint32_t length = kvrtest::be32(d, kvr::LABEL_DIR_LENGTH);
  std::set<std::string> named;
  r.label = std::string(d.begin() + kvr::LABEL_VOLUME_NAME, d.begin() + kvr::LABEL_VOLUME_NAME + 6);
  for (std::uint32_t i = 0; i < length * 8; ++i) {
    // For LIB, entry 1 is at 2 * 256 + 32 = 544 and its name record at 14 * 256 + 16 = 3600.
    // Purged entries still advance i, which keeps the two tables in step.
    const std::uint8_t* e = d.data() + start * 256 + i * 32;
    const std::uint16_t type = kvrtest::be16(e + kvr::ENTRY_FILE_TYPE);
    if (type == kvr::TYPE_END) break;
    if (type == kvr::TYPE_PURGED) continue;
    char name[kvr::DOS_NAME_SIZE] = {};
    kvr::make_dos_name(e, name);
    kvr::apply_name_record(name, d.data() + (start + length) * 256 + i * 16);
    named.insert(name);
    std::string kvr_name(reinterpret_cast<const char*>(e + kvr::ENTRY_FILE_NAME), 10);
    kvr_name.erase(kvr_name.find_last_not_of(' ') + 1);
    const Bytes data = exists(dir + "/" + name) ? file(dir + "/" + name) : Bytes{};
    r.live[kvr_name] = text(data);
  }
  for (const std::string& f : kvrtest::files_in(host(dir))) {
    if (f != "KVRVTD.DIR" && named.count(f) == 0) r.unnamed.insert(f);
  }
  return r;
}

std::map<std::string, Bytes> DirPlaceTest::snapshot(const std::string& dir) const {
  std::map<std::string, Bytes> files;
  for (const std::string& f : kvrtest::files_in(host(dir))) files[f] = file(dir + "/" + f);
  return files;
}

int DirPlaceTest::kill_at_every_call(const std::function<void()>& setup, const std::function<int()>& op,
                                     const std::function<void()>& check) {
  setup();
  // Reset after setup, so that the calls which build the directory do not become kill points.
  kvr::reset_file_call_counts();
  EXPECT_EQ(op(), 0);
  int killed = 0;
  for (const auto& [call, count] : kvrtest::counted_file_calls()) {
    for (int nth = 1; nth <= count; ++nth) {
      SCOPED_TRACE(std::string(kvr::host_call_name(call)) + " #" + std::to_string(nth));
      setup();
      // A run that the kill did not end is neither checked nor counted.
      if (!kvrtest::run_killed_at(call, nth, op)) continue;
      ++killed;
      kvr::drop_name_index();
      check();
    }
  }
  return killed;
}

long file_calls() {
  long total = 0;
  for (int kind = 0; kind < static_cast<int>(kvr::FileCall::count); ++kind) {
    if (kind != static_cast<int>(kvr::FileCall::lock)) total += kvr::file_call_count(static_cast<kvr::FileCall>(kind));
  }
  return total;
}

}  // namespace placetest
