// CHECKOUT killed just before each of its host calls: the next command into
// the destination finds no part of an export under a real name and nothing
// the killed run made, and the KVR file is in its subsystem or exported whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checkout_fixture.h"
#include "platform/host.h"
#include "support/interrupted_run.h"
#include "volume/records.h"

namespace cotest {
namespace {

class CheckoutKill : public CheckoutTest {};

struct KillCase {
  const char* label;
  const char* name;
  int index;
  bool convert;
  bool purge;
  const char* exported;  // in C:\OUT
  Bytes (*expected)();
  Bytes (*original)();
};

Bytes letter_as_text() { return bytes_of(letter_text()); }

TEST_F(CheckoutKill, KilledBeforeEveryCallTheNextCommandFindsTheFileWholeSomewhere) {
  const KillCase cases[] = {
      {"plain", "PLOT", PLOT_INDEX, true, true, "PLOTP", plot_bytes, plot_bytes},
      {"converted", "LETTER", LETTER_INDEX, true, true, "LETTER.TXT", letter_as_text, letter_bytes},
      {"converted and kept (/S)", "LETTER", LETTER_INDEX, true, false, "LETTER.TXT", letter_as_text, letter_bytes},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = std::string("KVR/") + c.name;
    auto op = [&] { return command_checkout("C:\\KVR\\", c.name, "C:\\OUT", c.convert, c.purge); };
    start_afresh();
    make_library();
    kvr::reset_file_call_counts();
    ASSERT_EQ(op(), 0) << streams.err;
    int killed = 0, exported = 0, not_yet = 0;
    for (const auto& [call, count] : kvrtest::counted_file_calls()) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(kvr::host_call_name(call)) + " #" + std::to_string(nth));
        start_afresh();
        make_library();
        if (!kvrtest::run_killed_at(call, nth, op)) continue;
        ++killed;
        // The next command exports into the same directory: SYSTEM keeps its name.
        kvrtest::RunResult next = kvrtest::run_kvrutil({"CO", "KVR", "SYSTEM", "OUT"}, c_drive_.path());
        EXPECT_EQ(next.exit_code, 0) << next.err;
        kvr::drop_name_index();
        std::vector<std::string> out = kvrtest::files_in(host("OUT"));
        const bool has_export = std::find(out.begin(), out.end(), c.exported) != out.end();
        std::vector<std::string> expected_out = {"SYSTEM"};
        if (has_export) expected_out.push_back(c.exported);
        std::sort(expected_out.begin(), expected_out.end());
        EXPECT_EQ(out, expected_out);
        if (has_export) {
          EXPECT_EQ(file(std::string("OUT/") + c.exported), c.expected());
        }
        const bool live = type_at(directory_file(), c.index) != kvr::TYPE_PURGED;
        if (live) {
          EXPECT_EQ(file(path), c.original());
        } else {
          EXPECT_TRUE(c.purge);
          EXPECT_TRUE(has_export);
          // The purge was finished: the KVR file's DOS file went with its entry.
          EXPECT_FALSE(exists(path));
        }
        exported += has_export;
        not_yet += !has_export;
      }
    }
    EXPECT_GT(exported, 0);
    EXPECT_GT(not_yet, 0);
    EXPECT_EQ(killed, exported + not_yet);
  }
}

}  // namespace
}  // namespace cotest
