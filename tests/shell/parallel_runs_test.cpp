// Several runs of the built program on one KVR directory at once: each run
// that says it succeeded has its work in the directory, no run writes back
// what another changed, and a listing never takes a pack still going for one
// cut short. Each case is repeated: a race lost once in a few rounds shows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using kvrtest::RunResult;
using kvrtest::run_kvrutil;

using Args = std::vector<std::string>;

// Each run gets its own thread, since std::launch::async rules out deferring one to its get(). The
// lambda copies args because the loop variable is gone by the time the thread reads it; dir is
// taken by reference, which holds because every future is collected before the return. Results
// come back in the order of runs, not of finishing, and the tests index them by that.
std::vector<RunResult> run_together(const std::vector<Args>& runs, const std::string& dir) {
  std::vector<std::future<RunResult>> started;
  for (const Args& args : runs) started.push_back(std::async(std::launch::async, [&, args] { return run_kvrutil(args, dir); }));
  std::vector<RunResult> results;
  for (auto& run : started) results.push_back(run.get());
  return results;
}

// The KVR names VERIFY finds with their own data ("< OK >"); any other
// status line fails the test.
std::set<std::string> verified_names(const std::string& dir, const std::string& kvr_dir) {
  RunResult r = run_kvrutil({"VERIFY", kvr_dir}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> names;
  // Group 1 is the entry's name, group 2 the status after the type and one further column. The
  // lazy (.*?) before \s*$ leaves trailing blanks out of the status, so "< OK >" compares exactly.
  // The type must be PROG: an entry of another type is skipped like a heading and shows up as a
  // name missing from the set.
  std::regex line("^(\\S+)\\s+PROG\\s+\\S+\\s+(.*?)\\s*$");
  std::smatch m;
  std::string text = r.out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends at text.size(); at then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(at, end - at);
    at = end + 1;
    if (!std::regex_match(row, m, line)) continue;
    EXPECT_EQ(m[2].str(), "< OK >") << row;
    names.insert(m[1].str());
  }
  return names;
}

// Writes a one-line program into dir and checks it in to kvr_dir. The entry is named without the
// dot, so A.BAS becomes ABAS. A failed ASSERT here returns from this helper only: the calling test
// is marked failed but carries on.
void check_in(const std::string& dir, const std::string& file, const std::string& kvr_dir) {
  kvrtest::write_file(dir + "/" + file, "10 PRINT \"" + file + "\"\n");
  RunResult r = run_kvrutil({"CI", file, kvr_dir, "/P", "/Q"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

constexpr int ROUNDS = 12;

// Six check-ins of different files race to add to one empty directory. If two read the directory
// file at the same time and each wrote back its own version, one entry would be missing from the
// verified set although both runs returned 0.
TEST(ParallelRuns, CheckInsIntoOneDirectoryAllKeepTheirEntries) {
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    kvrtest::TempDir work;
    kvrtest::make_directory(work.path() + "/D");
    std::vector<Args> runs;
    std::set<std::string> expected;
    for (int i = 0; i < 6; ++i) {
      std::string file = "F" + std::to_string(i) + ".BAS";
      kvrtest::write_file(work.path() + "/" + file, "10 PRINT " + std::to_string(i) + "\n");
      runs.push_back({"CI", file, "D", "/P", "/Q"});
      expected.insert("F" + std::to_string(i) + "BAS");
    }
    for (const RunResult& r : run_together(runs, work.path())) EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(verified_names(work.path(), "D"), expected);
    std::vector<std::string> files = kvrtest::files_in(work.path() + "/D");
    // Six entries make seven files: one data file for each and the directory file. A temporary
    // file left behind, or a data file lost, changes the count even when VERIFY is content.
    EXPECT_EQ(files.size(), expected.size() + 1);  // and KVRVTD.DIR
  }
}

// Two removals and one addition race on the same directory file. A stale write could bring ABAS or
// BBAS back, or drop NBAS, so the test checks the entries, the files inside and the files copied
// out.
TEST(ParallelRuns, CheckOutsBesideACheckInLoseNothing) {
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    kvrtest::TempDir work;
    kvrtest::make_directory(work.path() + "/D");
    kvrtest::make_directory(work.path() + "/OUT");
    check_in(work.path(), "A.BAS", "D");
    check_in(work.path(), "B.BAS", "D");
    kvrtest::write_file(work.path() + "/N.BAS", "10 PRINT \"N\"\n");
    // The three runs touch different entries and share only the directory file, so each can
    // succeed in whatever order they get to it.
    auto results = run_together({{"CO", "D", "ABAS", "OUT", "/Q"}, {"CO", "D", "BBAS", "OUT", "/Q"}, {"CI", "N.BAS", "D", "/P", "/Q"}},
                                work.path());
    for (const RunResult& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
    // The two checked out are gone from the directory and complete outside it.
    EXPECT_EQ(verified_names(work.path(), "D"), std::set<std::string>{"NBAS"});
    EXPECT_EQ(kvrtest::files_in(work.path() + "/D"), (std::vector<std::string>{"KVRVTD.DIR", "NBAS"}));
    EXPECT_EQ(kvrtest::files_in(work.path() + "/OUT"), (std::vector<std::string>{"ABASP", "BBASP"}));
  }
}

// Two copies with different sources meet only at the destination. S1 holds P0BAS to P3BAS and S2
// holds Q0BAS to Q3BAS, so no name clashes and T must end with eight entries in nine files.
TEST(ParallelRuns, TwoDirectoryCopiesIntoOneDestinationKeepEveryEntry) {
  for (int round = 0; round < ROUNDS / 2; ++round) {
    SCOPED_TRACE(round);
    kvrtest::TempDir work;
    for (const char* d : {"S1", "S2", "T"}) kvrtest::make_directory(work.path() + "/" + d);
    std::set<std::string> expected;
    for (int i = 0; i < 4; ++i) {
      check_in(work.path(), "P" + std::to_string(i) + ".BAS", "S1");
      check_in(work.path(), "Q" + std::to_string(i) + ".BAS", "S2");
      expected.insert("P" + std::to_string(i) + "BAS");
      expected.insert("Q" + std::to_string(i) + "BAS");
    }
    auto results = run_together({{"D2D", "S1", "T", "/Q"}, {"D2D", "S2", "T", "/Q"}}, work.path());
    for (const RunResult& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(verified_names(work.path(), "T"), expected);
    EXPECT_EQ(kvrtest::files_in(work.path() + "/T").size(), expected.size() + 1);
  }
}

// Listings run while a pack is rewriting the directory. Each must succeed without a word about an
// interrupted pack, and the pack must still leave the right entries.
TEST(ParallelRuns, ListingsBesideAPackNeverFinishItForIt) {
  for (int round = 0; round < ROUNDS / 2; ++round) {
    SCOPED_TRACE(round);
    kvrtest::TempDir work;
    kvrtest::make_directory(work.path() + "/P");
    std::set<std::string> kept;
    for (int i = 0; i < 10; ++i) {
      check_in(work.path(), "E" + std::to_string(i) + ".BAS", "P");
      // Odd numbers stay: E1BAS, E3BAS, E5BAS, E7BAS and E9BAS. The loop below checks out the even
      // ones, one after another, before the race starts, so five entries are already gone when the
      // pack begins.
      if (i % 2 == 1) kept.insert("E" + std::to_string(i) + "BAS");
    }
    for (int i = 0; i < 10; i += 2) {
      RunResult r = run_kvrutil({"CO", "P", "E" + std::to_string(i) + "BAS", "/Q"}, work.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The pack has to be first: results[0] is read as its result and results 1 to 4 as the
    // listings'.
    std::vector<Args> runs = {{"PACK", "P", "/Q"}};
    for (int i = 0; i < 4; ++i) runs.push_back({"VTDCAT", "P"});
    auto results = run_together(runs, work.path());
    EXPECT_EQ(results[0].exit_code, 0) << results[0].err;
    for (const RunResult& r : results) EXPECT_EQ(r.err.find("interrupted pack"), std::string::npos) << r.err;
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
    EXPECT_EQ(verified_names(work.path(), "P"), kept);
  }
}

// Another program holds D exclusively and E shared, for longer than a run
// waits: every run that would change either, and every run that would read
// D, says so and fails without changing anything; E can still be read.
TEST(ParallelRuns, APlaceInUseIsWaitedForThenRefused) {
  kvrtest::TempDir work;
  for (const char* d : {"D", "E", "S", "T"}) {
    kvrtest::make_directory(work.path() + "/" + d);
    check_in(work.path(), std::string(d) + "1.BAS", d);
  }
  kvrtest::write_file(work.path() + "/N.BAS", "10 END\n");
  const std::vector<std::uint8_t> d_before = kvrtest::read_file(work.path() + "/D/KVRVTD.DIR");
  const std::vector<std::uint8_t> e_before = kvrtest::read_file(work.path() + "/E/KVRVTD.DIR");
  // flock works on a descriptor opened read-only, and on a directory. The lock belongs to this
  // open file, so a run that opens the directory itself competes with it, and it stays held until
  // the close after run_together.
  int d_fd = ::open((work.path() + "/D").c_str(), O_RDONLY);
  int e_fd = ::open((work.path() + "/E").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(d_fd, LOCK_EX), 0);
  // A shared lock admits other shared locks but no exclusive one, which is why E can be listed and
  // copied from below but not changed.
  ASSERT_EQ(::flock(e_fd, LOCK_SH), 0);
  const std::vector<Args> refused = {{"CI", "N.BAS", "D", "/P", "/Q"}, {"CO", "E", "E1BAS", "/Q"},
                                     {"PACK", "E", "/Q"},            {"VTDCAT", "D"},
                                     {"VERIFY", "D"},                {"D2D", "T", "E", "/Q"},
                                     {"D2D", "D", "S", "/Q"}};
  // The refused runs keep the front positions, 0 to 6, so results[i] matches refused[i]. The two
  // runs that only read E follow at 7 and 8 and are checked in a separate loop.
  std::vector<Args> runs = refused;
  runs.push_back({"VTDCAT", "E"});
  runs.push_back({"D2D", "E", "S", "/Q"});
  auto results = run_together(runs, work.path());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i][0] + " " + refused[i][1]);
    // Works out which directory the message must name. D2D from T to E is stopped by its
    // destination, so place is E; D2D from D to S is stopped by its source, so it stays D. The
    // next line adds CO and PACK, both aimed at E; CI, VTDCAT and VERIFY fall through to D.
    const std::string place = refused[i][0] == "D2D" && refused[i][1] == "T" ? "E" : "D";
    const std::string shown = refused[i][0] == "CO" || refused[i][0] == "PACK" ? "E" : place;
    EXPECT_EQ(results[i].exit_code, 1);
    // The whole of standard error is compared, so the waiting line must appear exactly once,
    // followed by the refusal.
    EXPECT_EQ(results[i].err, shown + " is in use by another program; waiting.\n" + shown +
                                  " is in use by another program. Try again when it has finished.\n");
  }
  for (std::size_t i = refused.size(); i < results.size(); ++i) EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
  ::close(d_fd);
  ::close(e_fd);
  EXPECT_EQ(kvrtest::read_file(work.path() + "/D/KVRVTD.DIR"), d_before);
  EXPECT_EQ(kvrtest::read_file(work.path() + "/E/KVRVTD.DIR"), e_before);
  // S gained E1BAS from the copy that was let through. D1BAS must be absent, because the copy from
  // D was refused.
  EXPECT_EQ(verified_names(work.path(), "S"), (std::set<std::string>{"S1BAS", "E1BAS"}));
}

// B's directory file is a symbolic link to A's: runs through B would write
// A's directory file under B's lock, beside runs through A, with entries
// naming files in B. Every run through B is refused before it changes
// anything; the runs through A, side by side with them, all keep their
// entries.
TEST(ParallelRuns, ADirectoryFileThatIsALinkIsRefusedAndTheRunsBesideKeepTheirWork) {
  {
    for (int round = 0; round < ROUNDS / 2; ++round) {
      SCOPED_TRACE(round);
      kvrtest::TempDir work;
      kvrtest::make_directory(work.path() + "/A");
      kvrtest::make_directory(work.path() + "/B");
      check_in(work.path(), "FIRST.BAS", "A");
      const std::string b_file = work.path() + "/B/KVRVTD.DIR";
      // A relative link target is resolved from the directory holding the link, so ../A leads from
      // B to A. The check-in above has already created A's directory file, so the link does not
      // dangle.
      ASSERT_EQ(::symlink("../A/KVRVTD.DIR", b_file.c_str()), 0);
      std::vector<Args> runs;
      std::set<std::string> expected = {"FIRSTBAS"};
      for (int i = 0; i < 4; ++i) {
        const std::string a = "A" + std::to_string(i) + ".BAS";
        const std::string b = "B" + std::to_string(i) + ".BAS";
        kvrtest::write_file(work.path() + "/" + a, "10 PRINT " + std::to_string(i) + "\n");
        kvrtest::write_file(work.path() + "/" + b, "10 PRINT " + std::to_string(i) + "\n");
        // Runs alternate, A at even positions and B at odd ones; the i % 2 test on the results
        // relies on this order.
        runs.push_back({"PUT", a, "A", "/P", "/Q"});
        runs.push_back({"PUT", b, "B", "/P", "/Q"});
        // Only the names put into A are expected. With FIRSTBAS that makes five, and a B name
        // among them would mean a run had written through the link.
        expected.insert("A" + std::to_string(i) + "BAS");
      }
      const std::vector<RunResult> results = run_together(runs, work.path());
      for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(runs[i][1]);
        if (i % 2 == 0) {
          EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
        } else {
          EXPECT_EQ(results[i].exit_code, 1);
          EXPECT_EQ(results[i].err, "B\\KVRVTD.DIR is a link; a KVR directory must hold its own directory file "
                                    "(name the directory that holds it instead).\n");
        }
      }
      EXPECT_EQ(verified_names(work.path(), "A"), expected);
      // B still holds just the link, so no refused run left a data file behind.
      EXPECT_EQ(kvrtest::files_in(work.path() + "/B"), std::vector<std::string>{"KVRVTD.DIR"});
    }
  }
}

// Every kind of run through a linked directory file is refused the same way,
// and neither directory changes.
TEST(ParallelRuns, EveryRunThroughALinkedDirectoryFileIsRefused) {
  kvrtest::TempDir work;
  for (const char* d : {"A", "B", "T"}) kvrtest::make_directory(work.path() + "/" + d);
  check_in(work.path(), "FIRST.BAS", "A");
  // T has a directory file of its own and one entry, so in both D2D runs below the link in B is
  // the one thing wrong: once as destination, once as source.
  check_in(work.path(), "OTHER.BAS", "T");
  ASSERT_EQ(::symlink("../A/KVRVTD.DIR", (work.path() + "/B/KVRVTD.DIR").c_str()), 0);
  kvrtest::write_file(work.path() + "/N.BAS", "10 END\n");
  // Read once before the loop, so every command is held against the starting state and not against
  // what the command before it left.
  const std::vector<std::uint8_t> before = kvrtest::read_file(work.path() + "/A/KVRVTD.DIR");
  const std::string refusal = "B\\KVRVTD.DIR is a link; a KVR directory must hold its own directory file "
                              "(name the directory that holds it instead).\n";
  const std::vector<Args> runs = {{"CI", "N.BAS", "B", "/P", "/Q"}, {"CO", "B", "FIRSTBAS", "/Q"},
                                  {"PURGE", "B", "FIRSTBAS", "/Y"},  {"PACK", "B", "/Q"},
                                  {"VTDCAT", "B"},                   {"VERIFY", "B"},
                                  {"LIST", "B"},                     {"D2D", "T", "B", "/Q"},
                                  {"D2D", "B", "T", "/Q"}};
  for (const Args& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + (args.size() > 2 ? args[2] : ""));
    RunResult r = run_kvrutil(args, work.path());
    EXPECT_EQ(r.exit_code, 1);
    // The refusal is searched for anywhere in standard error, so a command may print other lines
    // around it.
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_EQ(kvrtest::read_file(work.path() + "/A/KVRVTD.DIR"), before);
    EXPECT_EQ(kvrtest::files_in(work.path() + "/A"), (std::vector<std::string>{"FIRSTBAS", "KVRVTD.DIR"}));
    EXPECT_EQ(kvrtest::files_in(work.path() + "/B"), std::vector<std::string>{"KVRVTD.DIR"});
    EXPECT_EQ(kvrtest::files_in(work.path() + "/T"), (std::vector<std::string>{"KVRVTD.DIR", "OTHERBAS"}));
  }
}

}  // namespace
