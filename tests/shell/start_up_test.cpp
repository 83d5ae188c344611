// Start-up: the display constants, the work buffer and the start drive and
// directory that every function returns to.
#include <unistd.h>

#include <string>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/start_up.h"
#include "core/state.h"
#include "support/harness.h"

namespace {

class StartUp : public kvrtest::KvrTest {};

TEST_F(StartUp, DisplayConstantsFollowTheEquipmentWord) {
  struct Case {
    bool mono;
    int work, message, key_number, key_label;
    unsigned segment;
  };
  const Case cases[] = {
      {false, 0x1F, 0x4F, 0x14, 0x70, 0xB800},
      {true, 0x0F, 0x01, 0x0F, 0x70, 0xB000},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.mono ? "monochrome" : "colour");
    kvr::set_monochrome_display(tc.mono);
    // Both flags are raised first, so the zeroes checked below can only come from init_program.
    kvr::escape_hit = 1;
    kvr::cmd_mode = 1;
    kvr::init_program();
    EXPECT_EQ(kvr::mono_display, tc.mono ? 1 : 0);
    EXPECT_EQ(kvr::attr_work, tc.work);
    EXPECT_EQ(kvr::attr_message, tc.message);
    EXPECT_EQ(kvr::attr_key_number, tc.key_number);
    EXPECT_EQ(kvr::attr_key_label, tc.key_label);
    EXPECT_EQ(kvr::video_segment, tc.segment);
    EXPECT_EQ(kvr::escape_hit, 0);
    EXPECT_EQ(kvr::cmd_mode, 0);
  }
}

TEST_F(StartUp, WorkBufferStepsDownByKilobytesToTheStaticBuffer) {
  struct Case {
    long limit;  // allocations above this fail; -1: none do
    unsigned size;
    bool static_buffer;
  };
  // The size starts at 24576 and drops by 1024 until an allocation passes. A limit of 24575
  // refuses only the first try, so 23552 is used; 20000 refuses everything down to 20480 and gets
  // 19456. At 1023 even the last step of 1024 fails, which leaves the static buffer of 4096 bytes.
  const Case cases[] = {
      {-1, 24576, false}, {24575, 23552, false}, {20000, 19456, false}, {1024, 1024, false}, {1023, 4096, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << tc.limit);
    kvr::free_all_blocks();
    // The limit has to be in place before init_program, which makes the allocations under test.
    kvr::set_allocation_limit(tc.limit);
    kvr::init_program();
    ASSERT_NE(kvr::work_buffer, nullptr);
    EXPECT_EQ(kvr::work_buffer_size, tc.size);
    EXPECT_EQ(kvr::work_buffer == reinterpret_cast<std::uint8_t*>(kvr::scratch_text), tc.static_buffer);
    // The whole buffer is usable (the sanitizers check the last byte).
    kvr::work_buffer[kvr::work_buffer_size - 1] = 0x5A;
  }
  kvr::set_allocation_limit(-1);
}

TEST_F(StartUp, StartDirectoryIsSavedAndPutBackEvenAfterItWasRemoved) {
  kvrtest::make_directory(host("SUB/DEEP"));
  // A second drive is needed so that the test can leave the start drive. Drives count from 0 here:
  // 2 is C and 3 is D.
  map_directory('D', c_drive_ / "d");
  ASSERT_EQ(kvr::change_dir("\\SUB\\DEEP"), 0);
  kvr::init_program();
  EXPECT_EQ(kvr::start_drive, 2);
  EXPECT_STREQ(kvr::start_dir, "\\SUB\\DEEP");

  kvr::change_dir("\\");
  kvr::select_disk(3);
  kvr::restore_drive_dir();
  // get_current_dir gives the path without its leading backslash, while start_dir keeps it.
  char dir[65] = "?";
  EXPECT_EQ(kvr::current_drive(), 2);
  ASSERT_EQ(kvr::get_current_dir(2, dir), 0);
  EXPECT_STREQ(dir, "SUB\\DEEP");

  // The start directory gone: the start drive is still selected again.
  kvr::change_dir("\\");
  kvr::select_disk(3);
  // Only DEEP goes and SUB stays, so the saved path can no longer be entered.
  ASSERT_EQ(::rmdir(host("SUB/DEEP").c_str()), 0);
  kvr::restore_drive_dir();
  EXPECT_EQ(kvr::current_drive(), 2);
}

}  // namespace
