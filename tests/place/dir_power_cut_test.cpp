// The changes of a KVR directory through its place, as a mount commits them,
// cut by a power failure at every moment: of what was not synced, each file
// keeps its writes or loses them (in part), each folder its names. After the
// next run has opened the place to change it, every file is its old or its
// new self, each live entry finds its own data and nothing half made is left.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dir_place_fixture.h"
#include "support/power_loss.h"
#include "volume/records.h"

namespace placetest {
namespace {

using kvr::PlaceMode;

kvr::NewFile replacing(const std::string& name) {
  kvr::NewFile f;
  std::memcpy(f.name, name_field(name).data(), kvr::ENTRY_FILE_NAME_LENGTH);
  f.type = kvr::TYPE_BIN;
  f.replace = true;
  return f;
}

// One change in steps, each a status code of its own (0: done).
using Step = std::function<bool(kvr::KvrPlace&)>;

struct Row {
  const char* name;
  std::vector<Step> steps;
};

bool put(kvr::KvrPlace& place, const std::string& name, const Bytes& data) {
  MemoryInput input(data);
  return place.put(replacing(name), input, nullptr).ok();
}

class DirPowerCut : public DirPlaceTest, public ::testing::WithParamInterface<Row> {
 protected:
  void TearDown() override {
    recorder_.stop();
    DirPlaceTest::TearDown();
  }

  // The steps of the row, each with the place opened to change it as a
  // mount's commit opens it: the reading after each.
  std::vector<Reading> run_steps() {
    std::vector<Reading> readings;
    for (const Step& step : GetParam().steps) {
      auto place = lib();
      if (!place->open(PlaceMode::write).ok() || !step(*place)) return readings;
      place->close();
      readings.push_back(read_dir("LIB"));
    }
    return readings;
  }

  kvrtest::PowerLossRecorder recorder_;
};

TEST_P(DirPowerCut, EveryCutLeavesEveryFileOldOrNew) {
  make_lib();
  const Reading before = read_dir("LIB");
  recorder_.start(c_drive_.path());
  const std::vector<Reading> readings = run_steps();
  recorder_.stop();
  ASSERT_EQ(readings.size(), GetParam().steps.size()) << "the change ran clean";
  std::vector<Reading> allowed = {before};
  allowed.insert(allowed.end(), readings.begin(), readings.end());
  ASSERT_GT(recorder_.changes(), 0u);
  long states = 0;
  int shown = 0;
  for (std::size_t cut = 0; cut <= recorder_.changes(); ++cut) {
    for (const kvrtest::CutTree& state : recorder_.states_after(cut)) {
      kvrtest::write_cut_tree(c_drive_.path(), state);
      kvr::drop_name_index();
      // The next run: what the cut left is put right under the exclusive lock.
      {
        auto place = lib();
        ASSERT_TRUE(place->open(PlaceMode::write).ok()) << "cut after " << cut << " changes";
        place->close();
      }
      ++states;
      const Reading after = read_dir("LIB");
      bool known = false;
      for (const Reading& r : allowed) known = known || r == after;
      if (!known && shown++ < 10) {
        ADD_FAILURE() << "cut after " << cut << " changes (the last: "
                      << recorder_.describe(cut == 0 ? recorder_.changes() : cut - 1)
                      << ") left " << ::testing::PrintToString(after);
      }
    }
  }
  EXPECT_GT(states, 1);
}

const Bytes NEW_A = counting(700, 5);

INSTANTIATE_TEST_SUITE_P(
    Changes, DirPowerCut,
    ::testing::Values(
        Row{"put_replacing", {[](kvr::KvrPlace& p) { return put(p, "A", NEW_A); }}},
        Row{"put_new", {[](kvr::KvrPlace& p) { return put(p, "NEW", NEW_A); }}},
        // A file renamed over another: its data put under the other's name,
        // then it is purged.
        Row{"rename_over",
            {[](kvr::KvrPlace& p) { return put(p, "A", filled(768, 3)); },
             [](kvr::KvrPlace& p) {
               p.rewind();
               kvr::PlaceEntry e;
               while (p.next(e) == kvr::SourceRead::entry) {
                 if (kvr::entry_type(e.entry) != kvr::TYPE_PURGED && std::memcmp(e.entry, "B         ", 10) == 0) {
                   return p.purge({e}).ok();
                 }
               }
               return false;
             }}},
        Row{"rename", {[](kvr::KvrPlace& p) {
              p.rewind();
              kvr::PlaceEntry e;
              while (p.next(e) == kvr::SourceRead::entry) {
                if (std::memcmp(e.entry, "PROG      ", 10) == 0) return p.rename(e, name_field("RUN").data()).ok();
              }
              return false;
            }}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace placetest
