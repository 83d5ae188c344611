// The work a mount does per name: once the entries are read, a lookup of a
// name costs the same small amount however many entries the directory holds
// (the place opened for its request, its shared lock, and no walk of the
// directory), and a changed directory file is read again once, under the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "mount/mounted_place.h"
#include "platform/host_calls.h"
#include "platform/host_lock.h"
#include "support/harness.h"
#include "support/volume_builder.h"
#include "volume/records.h"

namespace {

using kvrtest::Entry;
using kvrtest::Volume;

// The host calls of a pass, by the kinds a request might make.
struct Work {
  long scans = 0, locks = 0, opens = 0, reads = 0;
  bool operator==(const Work&) const = default;
};

class MountedPlaceTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    enter_cmd_mode(true);
  }

  // A KVR directory of count one-sector files.
  void write_directory(const std::string& name, int count) {
    Volume v((count + 7) / 8 + 1);
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int i = 0; i < count; ++i) {
      char file[16];
      std::snprintf(file, sizeof file, "F%05d", i);
      v.set_entry(i, Entry{file, kvr::TYPE_BIN, static_cast<std::uint32_t>(100 + i), 1});
      files[file] = std::vector<std::uint8_t>(256, static_cast<std::uint8_t>(i));
    }
    kvrtest::write_kvr_directory(host(name), v, files);
  }

  // Every name looked up once, as a listing's lookups come in.
  static Work look_up_every_name(kvr::MountedPlace& source, int count) {
    const long scans_before = source.scans();
    kvr::reset_host_call_counts();
    for (int i = 0; i < count; ++i) {
      char file[16];
      std::snprintf(file, sizeof file, "F%05d", i);
      EXPECT_EQ(source.begin(), 0);
      EXPECT_NE(source.find(file), nullptr) << file;
      source.end();
    }
    return Work{source.scans() - scans_before, kvr::host_call_count(kvr::FileCall::lock),
                kvr::host_call_count(kvr::FileCall::open), kvr::host_call_count(kvr::FileCall::read)};
  }
};

TEST_F(MountedPlaceTest, TheWorkPerNameDoesNotGrowWithTheEntries) {
  write_directory("SMALL", 100);
  write_directory("LARGE", 2000);
  // A directory file changed within the last moment is read again at every
  // request; these stand still from now on.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kvr::STAMP_SETTLE_NS / 1'000'000));
  auto small = kvr::open_mounted_place("C:\\SMALL\\");
  auto large = kvr::open_mounted_place("C:\\LARGE\\");
  ASSERT_TRUE(small && large);
  ASSERT_EQ(small->entries().size(), 100u);
  ASSERT_EQ(large->entries().size(), 2000u);

  const Work per_small = look_up_every_name(*small, 100);
  const Work per_large = look_up_every_name(*large, 2000);
  // Twenty times the names is no more work for each: its request's lock and
  // the place's label, and no entry is read again.
  EXPECT_EQ(per_small.scans, 0);
  EXPECT_GE(per_small.locks, 100);
  EXPECT_LE(per_small.locks, 200);
  EXPECT_LE(per_small.opens, 100);
  EXPECT_LE(per_small.reads, 100);
  EXPECT_EQ(per_large.scans, 0);
  EXPECT_LE(per_large.locks, 2 * 2000);
  EXPECT_LE(per_large.opens, 2000);
  EXPECT_LE(per_large.reads, 2000);

  // A change to the directory file is read again at the next request, once,
  // under the lock; the lookups after it cost nothing again.
  Volume v(2);
  v.set_entry(0, Entry{"F00000", kvr::TYPE_BIN, 100, 1});
  kvrtest::write_kvr_directory(host("SMALL"), v, {{"F00000", std::vector<std::uint8_t>(256, 1)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kvr::STAMP_SETTLE_NS / 1'000'000));
  const Work after_change = look_up_every_name(*small, 1);
  EXPECT_EQ(after_change.scans, 1);
  EXPECT_GE(after_change.locks, 1);
  EXPECT_EQ(small->entries().size(), 1u);
  EXPECT_EQ(small->begin(), 0);
  EXPECT_EQ(small->find("F00050"), nullptr) << "a name that went away is gone";
  small->end();
  // Once read, the lookups cost what they cost before the change.
  look_up_every_name(*small, 1);
  const Work per_one = look_up_every_name(*small, 1);
  EXPECT_EQ(per_one.scans, 0);
  EXPECT_LE(per_one.locks, 2);
  EXPECT_LE(per_one.opens, per_small.opens / 100 + 1);
}

}  // namespace
