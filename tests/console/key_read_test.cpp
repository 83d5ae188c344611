// A key read from a person ends the DOS layer's operation: a change another
// program made to a host directory while the program waited is seen by the
// next lookup.
#include "console/keys.h"
#include "platform/dos.h"
#include "support/harness.h"

namespace kvrtest {
namespace {

class KeyRead : public KvrTest {};

TEST_F(KeyRead, ChangesMadeWhileAKeyIsAwaitedAreSeenAfterwards) {
  make_directory(host("dir"));
  write_file(host("dir/first.txt"), "1");
  ASSERT_EQ(kvr::dos_exists("DIR\\FIRST.TXT"), 0);
  write_file(host("dir/Second.txt"), "2");
  keys.type("y");
  EXPECT_EQ(kvr::get_key(), 'y');
  EXPECT_EQ(kvr::dos_exists("DIR\\SECOND.TXT"), 0);
}

}  // namespace
}  // namespace kvrtest
