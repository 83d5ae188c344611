// Several runs of the built program on one disc image at once, and runs
// killed at each of their host calls: a disc is at every moment wholly one
// run's result, a reader never sees a disc part way through a rewrite, and
// the next command finds the old disc or the new one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "copy_fixture.h"
#include "volume/records.h"

namespace {

using copytest::Bytes;
using kvrtest::Entry;
using kvrtest::Volume;

constexpr int FILES = 14;
constexpr unsigned FILE_SECTORS = 24;

// One run of the program started in the background: its input given, its
// output streams kept in files.
class Started {
 public:
  Started(const std::vector<std::string>& args, const std::string& dir, const std::map<std::string, std::string>& env,
      const std::string& input = "", const std::vector<std::string>& prefix = {})
      : out_(dir + "/.out" + std::to_string(serial_)), err_(dir + "/.err" + std::to_string(serial_)) {
    ++serial_;
    kvrtest::ProgramCall call(args, env);
    std::vector<char*> argv;
    for (const std::string& p : prefix) argv.push_back(const_cast<char*>(p.c_str()));
    for (char** a = call.argv(); *a; ++a) argv.push_back(*a);
    argv.push_back(nullptr);
    // A setting given here stands in for the caller's own of that name.
    std::vector<char*> envp;
    std::vector<char*> given;
    for (char** e = call.envp(); *e; ++e) given.push_back(*e);
    for (std::size_t i = 0; i < given.size(); ++i) {
      const std::string entry = given[i];
      const bool own = i + env.size() >= given.size();
      if (own || env.count(entry.substr(0, entry.find('='))) == 0) envp.push_back(given[i]);
    }
    envp.push_back(nullptr);
    int in[2];
    if (::pipe(in) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0][0] == '/' ? argv[0] : call.binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    // A run may end without reading its input (a refused drive), also before
    // the input is written: the write then fails, and must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0 && errno != EPIPE) ADD_FAILURE() << "input";
    ::close(in[1]);
  }
  // The exit code (128 + the signal for a run a signal ended).
  int finish() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    out = text_of(out_);
    err = text_of(err_);
    std::remove(out_.c_str());
    std::remove(err_.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out, err;

 private:
  static std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static inline int serial_ = 0;
  pid_t pid_ = -1;
  std::string out_, err_;
};

// A raw disc without the moment its volume was made (the label's
// initialisation time), which tells two runs of one copy apart.
Bytes untimed(Bytes raw) {
  if (raw.size() >= kvr::LABEL_INIT_TIME + 6) std::fill_n(raw.begin() + kvr::LABEL_INIT_TIME, 6, 0);
  return raw;
}

class DiscRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_source("S1", 1);
    make_source("S2", 2);
    env_ = {{"KVRUTIL_A", image_path()}};
  }
  std::string c(const std::string& name) const { return work_ / name; }
  std::string image_path() const { return imd_ ? c("IMG/DISC.IMD") : c("IMG/DISC.IMG"); }

  // A KVR directory of FILES files, each FILE_SECTORS sectors long and told
  // apart by the source's mark.
  void make_source(const std::string& name, int mark) {
    Volume v(2, "SRC" + std::to_string(mark) + "  ");
    kvrtest::make_directory(c(name));
    for (int i = 0; i < FILES; ++i) {
      const std::string file = "F" + std::to_string(mark) + "_" + std::to_string(i);
      v.set_entry(i, Entry{file, kvr::TYPE_BIN, 4 + i * FILE_SECTORS, FILE_SECTORS});
      kvrtest::write_file(c(name + "/" + file), copytest::pattern_run(static_cast<unsigned>(mark * 1000 + i * 50), FILE_SECTORS));
    }
    kvrtest::write_file(c(name + "/KVRVTD.DIR"), v.bytes());
  }
  // The files of a KVR directory made by VTD2DOS, by their bytes.
  std::multiset<Bytes> files_of(const std::string& dir) {
    std::multiset<Bytes> files;
    for (const std::string& name : kvrtest::files_in(dir)) {
      if (name != std::string("KVRVTD.DIR")) files.insert(kvrtest::read_file(dir + "/" + name));
    }
    return files;
  }
  void put_disc(const Bytes& bytes) {
    kvrtest::make_directory(c("IMG"));
    kvrtest::write_file(image_path(), bytes);
  }
  Bytes blank_disc() const {
    Bytes raw = copytest::raw_disc(2, Volume(2, "OLD   "));
    return imd_ ? copytest::imd_disc(2, raw) : raw;
  }
  int run(const std::vector<std::string>& args, const std::string& input = "") {
    Started r(args, work_.path(), env_, input);
    int code = r.finish();
    last_err_ = r.err;
    last_out_ = r.out;
    return code;
  }
  // The disc DOS2VTD of the source makes, run alone.
  Bytes disc_of(const std::string& source) {
    put_disc(blank_disc());
    EXPECT_EQ(run({"D2V", source, "A:", "/Q"}), 0) << last_err_;
    return kvrtest::read_file(image_path());
  }

  kvrtest::TempDir work_;
  bool imd_ = false;
  std::map<std::string, std::string> env_;
  std::string last_err_, last_out_;
};

// Two copies onto one raw image at once: each waits for the other, both end
// well, and the disc is wholly the one or the other.
TEST_F(DiscRunsTest, TwoCopiesOntoOneDiscTakeTurns) {
  const Bytes one = untimed(disc_of("S1")), two = untimed(disc_of("S2"));
  ASSERT_NE(one, two);
  int mixed = 0;
  for (int round = 0; round < 30; ++round) {
    put_disc(blank_disc());
    Started a({"D2V", "S1", "A:", "/Q"}, work_.path(), env_);
    Started b({"D2V", "S2", "A:", "/Q"}, work_.path(), env_);
    EXPECT_EQ(a.finish(), 0) << a.err;
    EXPECT_EQ(b.finish(), 0) << b.err;
    const Bytes now = untimed(kvrtest::read_file(image_path()));
    mixed += now != one && now != two;
  }
  EXPECT_EQ(mixed, 0);
}

// A disc copied to a directory while a copy rewrites it: the directory gets
// the old disc's files or the new one's, never a part of each or a torn file.
TEST_F(DiscRunsTest, ACopyFromADiscBeingRewrittenSeesTheOldDiscOrTheNew) {
  const Bytes one = disc_of("S1");
  const std::multiset<Bytes> old_files = files_of(c("S1")), new_files = files_of(c("S2"));
  int torn = 0;
  for (int round = 0; round < 30; ++round) {
    put_disc(one);
    const std::string dest = "OUT" + std::to_string(round);
    kvrtest::make_directory(c(dest));
    Started writer({"D2V", "S2", "A:", "/Q"}, work_.path(), env_);
    Started reader({"V2D", "A:", dest, "/Q"}, work_.path(), env_);
    EXPECT_EQ(writer.finish(), 0) << writer.err;
    EXPECT_EQ(reader.finish(), 0) << reader.err;
    const std::multiset<Bytes> got = files_of(c(dest));
    torn += got != old_files && got != new_files;
  }
  EXPECT_EQ(torn, 0);
}

// A catalog of a disc being formatted lists the old disc or the new, empty one.
TEST_F(DiscRunsTest, ACatalogOfADiscBeingFormattedListsTheOldDiscOrTheNew) {
  for (bool imd : {false, true}) {
    SCOPED_TRACE(imd ? "imd" : "raw");
    imd_ = imd;
    env_ = {{"KVRUTIL_A", image_path()}};
    const Bytes one = disc_of("S1");
    ASSERT_EQ(run({"VTDCAT", "A:"}), 0) << last_err_;
    const std::string old_listing = last_out_;
    ASSERT_NE(old_listing.find("F1_13"), std::string::npos);
    int wrong = 0;
    for (int round = 0; round < 10; ++round) {
      put_disc(one);
      Started format({"INIT", "A", "/2"}, work_.path(), env_, "\n");
      Started catalog({"VTDCAT", "A:"}, work_.path(), env_);
      EXPECT_EQ(catalog.finish(), 0) << catalog.err;
      EXPECT_EQ(format.finish(), 0) << format.err;
      // The new disc lists no file at all.
      const bool is_new = catalog.out.find("F1_") == std::string::npos && catalog.out.find("OLD") == std::string::npos;
      wrong += catalog.out != old_listing && !is_new;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// How many bytes two images of one size differ in (all of them when the
// sizes differ).
std::size_t bytes_apart(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Each call that changes a file (a write, a sync, a mode, a rename, a removal,
// a lock) made in turn the moment the run is killed: together they give every
// state a kill can leave. The next command lists the old disc or the new one,
// the image is the one or the other, and nothing is left beside it.
TEST_F(DiscRunsTest, ARewriteKilledAtEachCallLeavesTheOldDiscOrTheNew) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "needs strace to kill a run at a chosen call";
  const std::string calls = "pwrite64,write,fsync,fdatasync,fchmod,rename,renameat,renameat2,unlink,unlinkat,flock";
  for (bool imd : {false, true}) {
    for (bool copy : {true, false}) {
      SCOPED_TRACE(std::string(imd ? "imd " : "raw ") + (copy ? "DOS2VTD" : "INITIALIZE"));
      imd_ = imd;
      env_ = {{"KVRUTIL_A", image_path()}};
      const std::vector<std::string> args =
          copy ? std::vector<std::string>{"D2V", "S2", "A:", "/Q"} : std::vector<std::string>{"INIT", "A", "/2"};
      const Bytes old = disc_of("S1");
      ASSERT_EQ(run({"VTDCAT", "A:"}), 0);
      const std::string old_listing = last_out_;
      // The leak checker of a sanitized build cannot run under a tracer.
      std::map<std::string, std::string> traced_env = env_;
      traced_env["ASAN_OPTIONS"] = "detect_leaks=0";
      // The whole run once, its calls counted.
      const std::string trace = c("trace.txt");
      Started traced(args, work_.path(), traced_env, "\n", {strace, "-qq", "-o", trace, "-e", "trace=" + calls});
      ASSERT_EQ(traced.finish(), 0) << traced.err;
      const Bytes fresh = kvrtest::read_file(image_path());
      ASSERT_EQ(run({"VTDCAT", "A:"}), 0);
      const std::string new_listing = last_out_;
      std::map<std::string, int> counts;
      std::ifstream in(trace);
      for (std::string line; std::getline(in, line);) {
        const std::size_t paren = line.find('(');
        if (paren != std::string::npos) ++counts[line.substr(0, paren)];
      }
      EXPECT_GT(counts["renameat"] + counts["rename"], 0);  // written beside and renamed
      int stayed_old = 0, became_new = 0;
      for (const auto& [call, count] : counts) {
        for (int n = 1; n <= count; ++n) {
          SCOPED_TRACE(call + " #" + std::to_string(n));
          put_disc(old);
          const std::string inject = "inject=" + call + ":signal=KILL:when=" + std::to_string(n);
          Started killed(args, work_.path(), traced_env, "\n", {strace, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject});
          EXPECT_EQ(killed.finish(), 128 + SIGKILL);
          ASSERT_EQ(run({"VTDCAT", "A:"}), 0) << last_err_;
          const Bytes now = kvrtest::read_file(image_path());
          if (now == old) {
            EXPECT_EQ(last_out_, old_listing);
            ++stayed_old;
          } else {
            // A new volume differs from another run's only in the moment it was made.
            EXPECT_LE(bytes_apart(now, fresh), 32u);
            if (copy) {
              EXPECT_EQ(last_out_, new_listing);
            }
            EXPECT_EQ(last_out_.find("F1_"), std::string::npos);
            ++became_new;
          }
          EXPECT_EQ(kvrtest::files_in(c("IMG")).size(), 1u);
        }
      }
      EXPECT_GT(stayed_old, 0);
      EXPECT_GT(became_new, 0);
      std::remove(image_path().c_str());
    }
  }
}

// A drive set to a device or a pipe holds no disc: a rewrite of it fails at
// once and leaves it as it was.
TEST_F(DiscRunsTest, ADeviceOrAPipeIsNeverTakenForADisc) {
  const std::string pipe_path = c("PIPE");
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  for (const std::string& place : {pipe_path, std::string("/dev/null")}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"D2V", "S1", "A:", "/Q"},
                                                 std::vector<std::string>{"INIT", "A", "/2"}}) {
      SCOPED_TRACE(place + " " + args[0]);
      env_ = {{"KVRUTIL_A", place}};
      EXPECT_EQ(run(args, "\n"), 1);
      EXPECT_NE(last_err_.find("KVRUTIL_A=" + place + " cannot be used: neither a directory nor a disc image file"),
                std::string::npos) << last_err_;
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(pipe_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
