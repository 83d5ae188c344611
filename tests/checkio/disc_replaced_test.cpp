// A disc image renamed over by another program while PUT works on it: the
// run stands still at one of its host calls, another file takes the image's
// name, and the run goes on. It reads and writes only the file it locked and
// never renames a new image over the one put in its place: it fails, and the
// file now under the name keeps every byte, with nothing left beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checkin_fixture.h"
#include "checkio/put_file.h"
#include "core/file_types.h"
#include "core/state.h"
#include "support/disc_images.h"
#include "support/interrupted_run.h"
#include "volume/sector_io.h"

namespace citest {
namespace {

class DiscReplaced : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
  static int put_new() {
    std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", "C:\\IN\\NEW.BIN");
    kvr::preset_type = kvr::TYPE_BIN;
    kvr::preset_record_size = 0;
    kvr::preset_load_address = 0;
    kvr::preset_exec_address = 0;
    kvr::preset_replace = 0;
    std::snprintf(kvr::preset_kvr_name, sizeof kvr::preset_kvr_name, "%-10.10s", "NEW");
    return kvr::detect_medium(0) > 0 ? kvr::put_file(*kvr::disc_place(0)) : -1;
  }
};

TEST_F(DiscReplaced, APutNeverWritesTheFilePutInItsPlace) {
  Volume first(4, "FIRST ");
  first.set_entry(0, Entry{"OLD", kvr::TYPE_BIN, 6, 2});
  Volume second(4, "SECOND");
  second.set_entry(0, Entry{"OTHER", kvr::TYPE_BIN, 6, 3});
  second.set_entry(1, Entry{"MORE", kvr::TYPE_BIN, 9, 1});
  const struct {
    const char* what;
    bool imd;
    kvr::HostCall paused_at;  // the first of its kind
  } cases[] = {
      {"raw, at its first write in place", false, kvr::ImageCall::write},
      {"ImageDisk, as the new image is made beside", true, kvr::ImageCall::create},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = host(c.imd ? "IMG/DISC.IMD" : "IMG/DISC.IMG");
    const std::string other = host("IMG/OTHER");
    const Bytes replacement =
        c.imd ? kvrtest::imd_disc(1, kvrtest::raw_disc(1, second)) : kvrtest::raw_disc(2, second);
    make_file(c.imd ? "IMG/DISC.IMD" : "IMG/DISC.IMG",
              c.imd ? kvrtest::imd_disc(1, kvrtest::raw_disc(1, first)) : kvrtest::raw_disc(2, first));
    make_file("IMG/OTHER", replacement);
    make_file("IN/NEW.BIN", counting(700, 5));
    map_image('A', image);
    const int exit_code = kvrtest::run_paused_at(c.paused_at, 1, put_new, [&] {
      ASSERT_EQ(std::rename(other.c_str(), image.c_str()), 0);
    });
    EXPECT_EQ(exit_code, 1);
    EXPECT_EQ(kvrtest::read_file(image), replacement);
    EXPECT_EQ(kvrtest::files_in(host("IMG")), std::vector<std::string>{c.imd ? "DISC.IMD" : "DISC.IMG"});
    std::remove(image.c_str());
  }
}

}  // namespace
}  // namespace citest
