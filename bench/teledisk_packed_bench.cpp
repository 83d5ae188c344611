// LIST and GET A: "*" of a full 3.5-inch double-sided disc whose Teledisk
// image is packed (the advanced compression, written by the tests' own
// writer), beside the same disc as an ImageDisk image: the best of seven
// runs of the built program each, as a ratio beside its goal.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "support/disc_images.h"
#include "support/td0_files.h"

namespace {

namespace fs = std::filesystem;

// Seconds of one run of the program with the image in A:, output dropped.
double run_once(const std::string& binary, const fs::path& work, const fs::path& image,
                const std::vector<std::string>& args) {
  fs::remove_all(work / "OUT");
  fs::create_directory(work / "OUT");
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) ::_exit(127);
    ::setenv("KVRUTIL_A", image.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "teledisk_packed_bench: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main() {
  const std::string binary = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kvrutil").string();
  const fs::path work = fs::temp_directory_path() / ("kvr-td0-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  // 120 files of 20 sectors after a directory of 16 sectors.
  kvrtest::Volume v(16, "BENCH ");
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%03d", i);
    v.set_entry(i, kvrtest::Entry{name, 0xE950, static_cast<std::uint32_t>(18 + i * 20), 20});
    for (int s = 0; s < 20; ++s) v.set_sector(18 + i * 20 + s, kvrtest::sector_pattern(static_cast<unsigned>(i * 20 + s)));
  }
  v.resize_sectors(2464);
  const kvrtest::Bytes raw = v.bytes();
  kvrtest::Td0Options packed;
  packed.advanced = true;
  kvrbench::write_bytes(work / "full.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(3, raw), packed));
  kvrbench::write_bytes(work / "full.imd", kvrtest::imd_disc(3, raw));
  struct Work {
    const char* label;
    std::vector<std::string> args;
  };
  for (const Work& w : {Work{"LIST", {"LIST", "A:"}}, Work{"GET \"*\"", {"GET", "A:", "*", "OUT", "/Q"}}}) {
    double td0 = 1e9, imd = 1e9;
    for (int round = 0; round < 7; ++round) {
      td0 = std::min(td0, run_once(binary, work, work / "full.td0", w.args));
      imd = std::min(imd, run_once(binary, work, work / "full.imd", w.args));
    }
    std::printf("%s of a full kind-3 disc, packed Teledisk %.3f s, ImageDisk %.3f s, ratio %.2f (goal 1.5)\n", w.label,
                td0, imd, td0 / imd);
  }
  if (std::getenv("KVR_BENCH_KEEP") != nullptr) {
    std::printf("kept in %s\n", work.c_str());
    return 0;
  }
  fs::remove_all(work);
  return 0;
}
