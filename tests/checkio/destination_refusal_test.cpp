// A destination that cannot be checked or reached is refused, never taken for
// the source's own directory or for a file name; a live KVR file is not
// checked in again under another name in its own directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "checkin_fixture.h"
#include "checkout_fixture.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/records.h"

namespace {

using kvr::FileCall;
using kvr::FileFault;

// Every existence test of the run fails as a drive error does.
void fail_existence_tests() {
  for (int nth = 1; nth <= 12; ++nth) kvr::inject_file_fault({FileCall::exists, nth, FileFault::fail, kvr::DOSERR_CRITICAL});
}

class CheckinDestination : public citest::CheckinTest {};

TEST_F(CheckinDestination, UnreachableOrOwnedIsRefusedWithNothingChanged) {
  // Nine levels of eight characters: deeper than DOS's 64.
  std::string deep = "C:", deep_host = "";
  for (int i = 0; i < 9; ++i) {
    deep += "\\DEEPDIR" + std::to_string(i);
    deep_host += (i ? "/" : "") + std::string("DEEPDIR") + std::to_string(i);
  }
  std::filesystem::create_directories(host(deep_host));
  struct Case {
    const char* label;
    std::string source, dest, name;
    void (*prepare)();
    std::string message_part;
  } cases[] = {
      {"a destination deeper than 64 characters", "C:\\SRC\\NEW", deep + "\\", "", [] {}, "Cannot access"},
      {"a destination whose test fails", "C:\\SRC\\NEW", "C:\\LIB\\", "", fail_existence_tests, ""},
      {"a live KVR file under another name", "C:\\LIB\\PROG____._01", "\r", "NOTHER", [] {},
       "is the file of another KVR file of its directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(host("LIB"));
    std::filesystem::remove_all(host("SRC"));
    make_lib_with_prog();
    make_file("SRC/NEW", citest::counting(700));
    const auto lib = snapshot("LIB");
    const auto src = snapshot("SRC");
    streams.clear();
    c.prepare();
    citest::Presets p;
    p.type = kvr::TYPE_PROG;
    p.name = c.name;
    EXPECT_EQ(command_check_in(c.source, c.dest, p), -1);
    kvr::clear_file_faults();
    EXPECT_NE(streams.err, "");
    EXPECT_NE(streams.err.find(c.message_part), std::string::npos) << streams.err;
    EXPECT_EQ(snapshot("LIB"), lib);
    EXPECT_EQ(snapshot("SRC"), src);
    EXPECT_FALSE(exists(deep_host + "/KVRVTD.DIR"));
  }
}

class CheckoutDestination : public cotest::CheckoutTest {};

TEST_F(CheckoutDestination, ADestinationWhoseTestFailsIsNotTakenForAFileName) {
  make_library();
  fail_existence_tests();
  EXPECT_EQ(command_checkout("C:\\KVR\\", "PLOT", "C:\\OUT"), -1);
  kvr::clear_file_faults();
  EXPECT_EQ(streams.err, "Cannot access C:\\OUT.\n");
  EXPECT_EQ(directory_file(), library_);
  EXPECT_EQ(file("KVR/PLOT"), cotest::plot_bytes());
  EXPECT_EQ(kvrtest::files_in(host("OUT")), std::vector<std::string>{});
  EXPECT_EQ(kvrtest::files_in(host("")), (std::vector<std::string>{"KVR", "OUT"}));
}

// One directory of the run that cannot be opened (a drive error, a full
// disc) makes the run fail with a message and nothing changed, or does not
// matter; never is the destination taken for a file name in the source's
// directory.
TEST_F(CheckoutDestination, ADirectoryThatCannotBeOpenedIsNeverTakenForAFileName) {
  for (const bool keep : {false, true}) {
    std::filesystem::remove_all(host("OUT"));
    std::filesystem::remove_all(host("KVR"));
    kvrtest::make_directory(host("OUT"));
    make_library();
    kvr::drop_name_index();
    kvr::reset_host_call_counts();
    const auto kvr_before = kvrtest::files_in(host("KVR"));
    ASSERT_EQ(command_checkout("C:\\KVR\\", "PLOT", "C:\\OUT", true, !keep), 0) << streams.err;
    const long opens = kvr::host_call_count(kvr::DirCall::open);
    const auto kvr_after = kvrtest::files_in(host("KVR")), out_after = kvrtest::files_in(host("OUT"));
    ASSERT_GT(opens, 0);
    int refused = 0;
    for (const int error : {EIO, ENOSPC}) {
      for (int nth = 1; nth <= opens; ++nth) {
        SCOPED_TRACE(std::string(keep ? "CO /S" : "CO") + ", error " + std::to_string(error) + ", dir open #" +
                     std::to_string(nth));
        std::filesystem::remove_all(host("OUT"));
        std::filesystem::remove_all(host("KVR"));
        kvrtest::make_directory(host("OUT"));
        make_library();
        kvr::drop_name_index();
        streams.clear();
        kvr::inject_host_fault({kvr::DirCall::open, nth, kvr::HostFault::fail, error});
        const int rc = command_checkout("C:\\KVR\\", "PLOT", "C:\\OUT", true, !keep);
        kvr::clear_host_faults();
        if (rc == 0) {
          // A KVR file whose DOS file cannot be deleted after its export says so.
          if (streams.err.empty()) {
            EXPECT_EQ(kvrtest::files_in(host("KVR")), kvr_after);
          }
          EXPECT_EQ(kvrtest::files_in(host("OUT")), out_after);
          continue;
        }
        EXPECT_EQ(kvrtest::files_in(host("KVR")), kvr_before);
        ++refused;
        EXPECT_NE(streams.err, "");
        EXPECT_EQ(directory_file(), library_);
        EXPECT_EQ(file("KVR/PLOT"), cotest::plot_bytes());
        EXPECT_EQ(kvrtest::files_in(host("OUT")), std::vector<std::string>{});
      }
    }
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
