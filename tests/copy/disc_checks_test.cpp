// The disc checks of the two copies that use a drive: an empty drive and a disc
// that is no VTD disc stop them before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "copy/copy.h"
#include "copy/copy_fixture.h"
#include "platform/host.h"

namespace copytest {
namespace {

class DiscChecks : public CopyTest {};

TEST_F(DiscChecks, NoVtdDiscInTheDrive) {
  kvrtest::make_directory(host("DEST"));
  make_kvr_directory("SRC", Volume(12));
  const std::string dos_disc = temp("dosdisc");
  kvrtest::make_directory(dos_disc);
  kvrtest::write_file(dos_disc + "/KEEP.TXT", "kept\r\n");
  struct Case {
    const char* what;
    bool disc;  // a DOS disc in A:, else nothing
    const char* to_dir_err;
    const char* to_disc_err;
  };
  const Case cases[] = {
      {"empty drive", false, "A read error has occurred in drive A.\n",
       "A read error has occurred while reading drive A.\n"},
      {"DOS disc", true, "The disc in drive A is not an KV vtd disc.\n", "The disc in drive A is not an KV VTD disc.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.disc) {
      map_directory('A', dos_disc);
    } else {
      kvr::map_drive(0, kvr::DriveKind::absent, "");
    }
    streams.clear();
    EXPECT_EQ(disc_to_dir("C:\\DEST\\"), -1);
    EXPECT_EQ(streams.err, c.to_dir_err);
    streams.clear();
    EXPECT_EQ(dir_to_disc("C:\\SRC\\"), -1);
    EXPECT_EQ(streams.err, c.to_disc_err);
  }
  EXPECT_FALSE(kvrtest::file_exists(host("DEST/KVRVTD.DIR")));
  EXPECT_EQ(kvrtest::read_file(dos_disc + "/KEEP.TXT"), Bytes({'k', 'e', 'p', 't', '\r', '\n'}));
}

}  // namespace
}  // namespace copytest
