// The seams tests stand on, and the machine pieces below DOS: injected file
// faults and call counters, the clock, allocation limits, the equipment word,
// the vectors, Ctrl-Break and the ways the program ends.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/start_up.h"
#include "core/state.h"
#include "support/platform_harness.h"

namespace {

using kvr::FileCall;
using kvr::FileFault;

// Sets a hook of the platform layer, makes the calls it should affect, and checks return codes,
// counters and what reached the host. The two helpers work as a pair: one creates a file through
// the DOS calls, the other reads the same name straight from the host, so reported results can be
// held against stored bytes. Faults, the allocation limit, the clock and the vectors are settings
// of the whole process, so they must be set before the calls they are meant for and matter to
// whatever runs after. The last two tests end the process and therefore run in a child.
class Seams : public kvrtest::PlatformTest {
 protected:
  int create(const char* name) { return kvr::dos_create(name, kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE); }
  std::string host_text(const std::string& name) {
    std::vector<std::uint8_t> bytes = kvrtest::read_file(host(name));
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(Seams, FailTheNthCallOfAKind) {
  int h = create("F.TXT");
  // The number picks the call of that kind: with 2 the first write passes and the second fails.
  // The error code is left out here, so the default one is returned.
  kvr::inject_file_fault({FileCall::write, 2, FileFault::fail});
  kvr::inject_file_fault({FileCall::open, 1, FileFault::fail, kvr::DOSERR_NOT_FOUND});
  EXPECT_EQ(kvr::dos_write(h, "a", 1), 1);
  EXPECT_EQ(kvr::dos_write(h, "b", 1), -kvr::DOSERR_ACCESS_DENIED) << "the default error";
  EXPECT_EQ(kvr::dos_write(h, "c", 1), 1) << "a fault falls once";
  kvr::best_effort(kvr::dos_close(h));
  // The failed write left no bytes and did not move the position, so "c" stands directly after
  // "a".
  EXPECT_EQ(host_text("F.TXT"), "ac");
  // The open fault has waited through three writes: each kind of call is counted apart, so one
  // fault does not use up the other's turn.
  EXPECT_EQ(kvr::dos_open("F.TXT", kvr::DOS_READ), -kvr::DOSERR_NOT_FOUND);
  int r = kvr::dos_open("F.TXT", kvr::DOS_READ);
  EXPECT_GE(r, 0);
  kvr::best_effort(kvr::dos_close(r));
}

TEST_F(Seams, ShortTransfers) {
  int h = create("S.TXT");
  // The last value is how many bytes the cut call still moves, 3 of the 6 asked for. The call
  // reports that count, not an error.
  kvr::inject_file_fault({FileCall::write, 1, FileFault::short_transfer, 0, 3});
  EXPECT_EQ(kvr::dos_write(h, "abcdef", 6), 3);
  kvr::best_effort(kvr::dos_seek(h, 0, kvr::DOS_SEEK_SET));
  kvr::inject_file_fault({FileCall::read, 1, FileFault::short_transfer, 0, 1});
  char buffer[8];
  EXPECT_EQ(kvr::dos_read(h, buffer, 8), 1);
  // The cut read moved the position by one byte only, so two of the three stored bytes are left,
  // however many are asked for.
  EXPECT_EQ(kvr::dos_read(h, buffer, 8), 2);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_EQ(host_text("S.TXT"), "abc");
}

TEST_F(Seams, DiscFullStoresNothingAndLeavesNoFreeSpaceUntilCleared) {
  int h = create("D.TXT");
  kvr::inject_file_fault({FileCall::write, 2, FileFault::disc_full});
  int status = -1;
  EXPECT_GT(kvr::read_free_clusters(2, &status), 0u) << "the disc fills at the second write, not before";
  EXPECT_EQ(kvr::dos_write(h, "one", 3), 3);
  // A full disc is not reported as an error: the write returns 0, and a caller notices only by
  // comparing the count with the length it asked for. Unlike the failing fault, this one stays, so
  // the next write gets 0 too.
  EXPECT_EQ(kvr::dos_write(h, "two", 3), 0);
  EXPECT_EQ(kvr::dos_write(h, "three", 5), 0);
  EXPECT_EQ(kvr::read_free_clusters(2, &status), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvr::free_disc_bytes(2), 0);
  kvr::clear_file_faults();
  // The refused writes did not move the position, so once the fault is cleared "four" follows
  // "one" without a gap.
  EXPECT_EQ(kvr::dos_write(h, "four", 4), 4);
  kvr::best_effort(kvr::dos_close(h));
  EXPECT_EQ(host_text("D.TXT"), "onefour");
}

TEST_F(Seams, CallCountersCountEveryCallOfTheirKind) {
  kvr::reset_file_call_counts();
  int h = create("C.TXT");
  char b;
  kvr::best_effort(kvr::dos_write(h, "x", 1));
  kvr::best_effort(kvr::dos_write(h, "y", 1));
  kvr::best_effort(kvr::dos_read(h, &b, 1));
  // Handle 99 was never opened, so this read fails; it still brings the read count to two.
  kvr::best_effort(kvr::dos_read(99, &b, 1));
  kvr::best_effort(kvr::dos_close(h));
  kvr::dos_exists("C.TXT");
  EXPECT_EQ(kvr::file_call_count(FileCall::create), 1);
  EXPECT_EQ(kvr::file_call_count(FileCall::write), 2);
  EXPECT_EQ(kvr::file_call_count(FileCall::read), 2) << "a failing call counts too";
  EXPECT_EQ(kvr::file_call_count(FileCall::close), 1);
  EXPECT_EQ(kvr::file_call_count(FileCall::exists), 1);
  EXPECT_EQ(kvr::file_call_count(FileCall::open), 0);
  kvr::reset_file_call_counts();
  EXPECT_EQ(kvr::file_call_count(FileCall::write), 0);
}

TEST_F(Seams, FixedClockAndHostClock) {
  int y, mo, d, h, mi, s, hs;
  kvr::get_date(&y, &mo, &d);
  kvr::get_time(&h, &mi, &s, &hs);
  EXPECT_EQ(std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d) + " " + std::to_string(h) + ":" +
                std::to_string(mi) + ":" + std::to_string(s),
            "1989-3-5 14:7:9");

  // A null clock switches from the fixture's fixed time to the host's own clock.
  kvr::set_clock(nullptr);
  std::time_t before = std::time(nullptr);
  kvr::get_date(&y, &mo, &d);
  kvr::get_time(&h, &mi, &s, &hs);
  std::tm local{};
  // The tm structure counts years from 1900 and months from 0, so a DOS date in March, month 3, is
  // stored as 2.
  local.tm_year = y - 1900;
  local.tm_mon = mo - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = mi;
  local.tm_sec = s;
  // With -1 mktime works out itself whether daylight saving time applies; a fixed 0 would put the
  // result an hour off in summer.
  local.tm_isdst = -1;
  std::time_t read = std::mktime(&local);
  std::time_t after = std::time(nullptr);
  // The host's local time between the two looks at the host's clock, however
  // long the machine kept this test waiting between them.
  EXPECT_GE(std::difftime(read, before), -1.0) << "the host's local time";
  EXPECT_LE(std::difftime(read, after), 1.0) << "the host's local time";
  EXPECT_TRUE(hs >= 0 && hs <= 99);
}

TEST_F(Seams, AllocationLimit) {
  kvr::set_allocation_limit(1000);
  // The limit itself may still be allocated: 1001 bytes are refused, 1000 are granted.
  EXPECT_EQ(kvr::alloc_block(1001), nullptr);
  std::uint8_t* block = kvr::alloc_block(1000);
  ASSERT_NE(block, nullptr);
  block[999] = 1;
  kvr::set_allocation_limit(-1);
  EXPECT_NE(kvr::alloc_block(24576), nullptr);
}

TEST_F(Seams, StartUpWorkBufferStepsDownToWhatCanBeHad) {
  // The size wanted is 24576 and falls by 1024 until a block can be had: a limit of 24575 gives
  // 24576 - 1024 = 23552, and 5000 gives 4 * 1024 = 4096. Under 1024 no size is left to try, and a
  // static buffer of 4096 bytes is used.
  struct Case {
    long limit;
    unsigned size;
    bool static_buffer;
  } cases[] = {
      {-1, 24576, false}, {24575, 23552, false}, {5000, 4096, false}, {1024, 1024, false}, {1023, 4096, true},
  };
  for (const Case& c : cases) {
    kvr::free_all_blocks();
    kvr::set_allocation_limit(c.limit);
    kvr::init_program();
    EXPECT_EQ(kvr::work_buffer_size, c.size) << "limit " << c.limit;
    // The size cannot tell the two kinds of buffer apart, since limits 5000 and 1023 both end at
    // 4096; the address can, because the static buffer is scratch_text.
    EXPECT_EQ(kvr::work_buffer == reinterpret_cast<std::uint8_t*>(kvr::scratch_text), c.static_buffer)
        << "limit " << c.limit;
  }
  kvr::set_allocation_limit(-1);
}

TEST_F(Seams, EquipmentWordReportsTwoDiskettesAndTheDisplay) {
  for (bool mono : {false, true}) {
    kvr::set_monochrome_display(mono);
    std::uint16_t word = kvr::equipment_word();
    EXPECT_EQ(word & 1, 1) << "diskette drives present";
    // Bits 6 and 7 hold the number of drives less one, so 1 means two.
    EXPECT_EQ((word >> 6) & 3, 1) << "two diskette drives";
    // Bits 4 and 5 hold the video mode at start: 3 for monochrome, 2 for 80-column colour.
    EXPECT_EQ((word >> 4) & 3, mono ? 3 : 2);
  }
}

TEST_F(Seams, VectorsHoldWhatWasSet) {
  // The vector only stores and returns an address here, so the address of a static int can serve
  // as a handler.
  static const int handler = 0;
  EXPECT_EQ(kvr::get_vector(0x1E), nullptr);
  kvr::set_vector(0x1E, &handler);
  EXPECT_EQ(kvr::get_vector(0x1E), &handler);
  kvr::set_vector(0x1E, nullptr);
  // Vector numbers run from 0 to 255; 256 is the first one outside, and setting it must leave
  // nothing to read back.
  kvr::set_vector(256, &handler);
  EXPECT_EQ(kvr::get_vector(256), nullptr);
  EXPECT_NE(kvr::get_vector(0x24), nullptr) << "start-up installed the critical-error handler";
}

TEST_F(Seams, BreakWhileVector23IsReplacedIsTakenOnce) {
  static const int handler = 0;
  kvr::set_vector(0x23, &handler);
  // With a handler on vector 0x23 host_break returns and the break waits for take_break. Waiting
  // breaks are counted rather than flagged: two calls give two takes, and the third finds none.
  kvr::host_break();
  kvr::host_break();
  EXPECT_TRUE(kvr::take_break());
  EXPECT_TRUE(kvr::take_break());
  EXPECT_FALSE(kvr::take_break());
  kvr::host_break();
  kvr::set_vector(0x23, nullptr);
  kvr::set_vector(0x23, &handler);
  EXPECT_FALSE(kvr::take_break()) << "a break for an earlier handler is not the next one's";
  kvr::set_vector(0x23, nullptr);
}

TEST_F(Seams, SignalledBreakIsPolledOutsideTheSignalHandler) {
  static const int handler = 0;
  // Signal handler and vector must both be in place before the raise: without the first SIGINT
  // would end the test process, without the second the break would end the program.
  kvr::install_break_signal();
  kvr::set_vector(0x23, &handler);
  ::raise(SIGINT);
  // raise returns only after the signal handler has run, so the break is already waiting when it
  // is polled here.
  EXPECT_TRUE(kvr::take_break());
  EXPECT_FALSE(kvr::take_break());
  kvr::set_vector(0x23, nullptr);
  ::signal(SIGINT, SIG_DFL);
}

TEST_F(Seams, BreakWithoutAHandlerEndsTheProgramAfterRestoringTheDrive) {
  kvrtest::make_directory(host("SUB"));
  ASSERT_EQ(kvr::change_dir("SUB"), 0);
  map_directory('D', c_drive_ / "d");
  // Drives count from 0 for A, so 3 is D. Drive and directory now both differ from those at the
  // start, which gives the ending something to restore.
  kvr::select_disk(3);
  try {
    kvr::host_break();
    ADD_FAILURE() << "host_break returned";
  } catch (const kvrtest::ProgramExit& e) {
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(e.code, 130);
  }
  EXPECT_EQ(kvr::current_drive(), 2);
  char dir[65];
  ASSERT_EQ(kvr::get_current_dir(2, dir), 0);
  EXPECT_STREQ(dir, "");
}

using SeamsDeathTest = Seams;

TEST_F(SeamsDeathTest, EndProgramRunsTheExitHookAndExitsWithTheCode) {
  // In this style the child is a newly started test program that runs up to the statement, not a
  // bare fork of this process. Inside it the null ender brings back the real exit, where the
  // fixture's ender would throw.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kvr::set_program_ender(nullptr);
        kvr::set_exit_hook([] { std::fputs("hook ran\n", stderr); });
        kvr::end_program(3);
      },
      ::testing::ExitedWithCode(3), "hook ran");
}

// Code that calls end_program counts on not getting control back, so an ender that returns must
// bring the process down instead of letting the caller run on.
TEST_F(SeamsDeathTest, AnEnderThatReturnsAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        kvr::set_program_ender([](int) {});
        kvr::end_program(0);
      },
      "");
}

}  // namespace
