#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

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

// Standard input of this process replaced by a terminal (a pseudo-terminal)
// for one test; what the test writes arrives as typed keys.
class TerminalStandardInput {
 public:
  TerminalStandardInput() {
    saved_ = ::dup(STDIN_FILENO);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty";
      return;
    }
    struct termios raw;
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::dup2(slave, STDIN_FILENO);
    ::close(slave);
  }
  ~TerminalStandardInput() {
    if (master_ >= 0) ::close(master_);
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void type(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "write";
  }
  // The terminal goes away: its input has ended.
  void hang_up() {
    ::close(master_);
    master_ = -1;
  }

 private:
  int saved_ = -1;
  int master_ = -1;
};

// A function key read from a terminal is one key, never bytes left over for
// the shell; ESC and a digit is a function key as in the menu.
TEST_F(StandardInputTest, KeySequencesFromATerminalAreReadWhole) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"F1 (SS3)", "\x1bOP", {0, 0x3B}},
      {"F8", "\x1b[19~", {0, 0x42}},
      {"Shift-F5", "\x1b[15;2~", {0, 0x58}},
      {"Shift-F2 (modifier form)", "\x1b[1;2Q", {0, 0x55}},
      {"Shift-F1 (old form)", "\x1bO2P", {0, 0x54}},
      {"Linux console F3", "\x1b[[C", {0, 0x3D}},
      {"cursor up, then Enter", "\x1b[A\r", {0, 0x48, 13}},
      {"a sequence of no PC key is dropped whole", "\x1b[200~y", {'y'}},
      {"Ctrl-Up has no PC code here", "\x1b[1;5A\n", {13}},
      {"ESC and a digit", "\x1b" "5", {0, 0x3F}},
      {"ESC and a shifted digit", "\x1b" "(", {0, 0x5C}},
      {"ESC ESC is one ESC", "\x1b\x1bq", {27, 'q'}},
      {"ESC and a letter", "\x1bx", {27, 'x'}},
      {"DEL is Backspace, a line feed Enter", "\x7f\n", {8, 13}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TerminalStandardInput input;
    input.type(tc.typed);
    kvr::KeySource& source = kvr::standard_input_keys();
    for (int key : tc.keys) EXPECT_EQ(source.read_key_byte(), key);
    input.hang_up();
    EXPECT_EQ(source.read_key_byte(), -1);
  }
}

// Nothing follows the ESC: once its second has passed it is ESC.
TEST_F(StandardInputTest, EscapeAloneFromATerminalIsEscape) {
  TerminalStandardInput input;
  input.type("\x1b");
  kvr::KeySource& source = kvr::standard_input_keys();
  EXPECT_EQ(source.read_key_byte(), 27);
  input.hang_up();
  EXPECT_EQ(source.read_key_byte(), -1);
}

}  // namespace
}  // namespace kvrtest
