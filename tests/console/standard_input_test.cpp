#include <fcntl.h>
#include <unistd.h>

#include "console/keys.h"
#include "console_fixture.h"
#include "core/state.h"

namespace kvrtest {
namespace {

// Standard input of this process replaced by a pipe for one test.
class PipedStandardInput {
 public:
  explicit PipedStandardInput(const std::string& data) {
    saved_ = ::dup(STDIN_FILENO);
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    if (::write(fds[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) ADD_FAILURE() << "write";
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~PipedStandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

class StandardInputTest : public KvrTest {};

TEST_F(StandardInputTest, PipedBytesWithALineFeedAsEnterThenTheEnd) {
  PipedStandardInput input(std::string("y\n\r\0\x3B", 5));
  kvr::KeySource& source = kvr::standard_input_keys();
  EXPECT_FALSE(source.key_waiting());  // typed-ahead keys exist only on a terminal
  const int expected[] = {'y', 13, 13, 0, 0x3B, -1, -1};
  for (int byte : expected) EXPECT_EQ(source.read_key_byte(), byte);
}

// A batch job's answers survive the flush before a prompt.
TEST_F(StandardInputTest, FlushKeepsPipedAnswers) {
  PipedStandardInput input("\n");
  kvr::set_key_source(nullptr);
  enter_cmd_mode();
  kvr::flush_keys();
  EXPECT_EQ(kvr::get_key(), 13);
}

}  // namespace
}  // namespace kvrtest
