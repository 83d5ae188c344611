// Cost of the disc layer on disc images: CPU time to format a disc (every
// track formatted and read back, then the empty volume) and to read all its
// sectors back through vtd_rsector, a track at a time and a sector at a time,
// for raw and ImageDisk images of kinds 2 (1120 sectors) and 3 (2464 sectors),
// so that the cost per sector shows whether it grows with the disc. Also the
// cost of writing every sector of a freshly formatted disc. Then the INITIALIZE
// command run side by side with dd copying the same bytes durably
// (conv=fsync), in the same rounds, as a ratio with its spread.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "console/pc_console.h"
#include "volume/records.h"
#include "console/input.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "core/state.h"
#include "volume/bios_disc.h"
#include "volume/initialize.h"
#include "volume/sector_io.h"

namespace fs = std::filesystem;

namespace {

const int KIND_SECTORS[4] = {0, 1280, 1120, 2464};

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void report(const char* what, int kind, bool imd, double seconds, int sectors) {
  std::printf("volume: %-28s kind %d %-3s %8.4f s CPU  %6.2f us/sector\n", what, kind, imd ? "imd" : "raw", seconds,
              seconds * 1e6 / sectors);
}

bool run(const fs::path& dir, int kind, bool imd, kvrbench::QuietStreams& streams) {
  fs::path image = dir / (imd ? "bench.imd" : "bench.img");
  fs::remove(image);
  kvr::forget_disc_images();
  kvr::reset_sector_io();
  kvr::map_drive(0, kvr::DriveKind::image, image.string());
  kvr::drive_number = 0;
  kvr::medium_kind = kind;
  kvr::interleave = -1;
  int sectors = KIND_SECTORS[kind];

  double start = cpu_seconds();
  int result = kvr::format_disc();
  report("format", kind, imd, cpu_seconds() - start, sectors);
  if (result != 0) {
    std::fprintf(stderr, "volume: format failed: %s", streams.errors.c_str());
    return false;
  }

  std::vector<std::uint8_t> buffer(16 * 256);
  start = cpu_seconds();
  for (int s = 0; s < sectors; s += 16) {
    if (kvr::vtd_rsector(0, buffer.data(), static_cast<std::uint32_t>(s), 16) != 16 * 256) return false;
  }
  report("read back, a track a call", kind, imd, cpu_seconds() - start, sectors);

  start = cpu_seconds();
  for (int s = 0; s < sectors; ++s) {
    if (kvr::vtd_rsector(0, buffer.data(), static_cast<std::uint32_t>(s), 1) != 256) return false;
  }
  report("read back, a sector a call", kind, imd, cpu_seconds() - start, sectors);

  start = cpu_seconds();
  for (int s = 0; s < sectors; ++s) {
    for (int i = 0; i < 256; ++i) buffer[i] = static_cast<std::uint8_t>(s + i);
    if (kvr::vtd_wsector(0, buffer.data(), static_cast<std::uint32_t>(s), 1) != 256) return false;
  }
  if (kvr::flush_disc_images() != 0) return false;
  report("write every sector", kind, imd, cpu_seconds() - start, sectors);
  return true;
}

// Wall time of a program run to its end in dir, with input on its standard
// input and its output dropped; negative when it fails.
double run_timed(const std::vector<std::string>& args, const fs::path& dir, const std::vector<std::string>& env,
                 const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(in[1]);
    return -1;
  }
  close(in[1]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// INITIALIZE of an image against dd writing the same bytes to a file.
bool side_by_side(const fs::path& dir, const fs::path& kvrutil, int kind, bool imd) {
  constexpr int ROUNDS = 15;
  fs::path image = dir / (imd ? "init.imd" : "init.img");
  fs::path copy = dir / "dd.copy";
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KVRUTIL_A=" + image.string()};
  std::vector<std::string> initialize = {kvrutil.string(), "INITIALIZE", "A:", "/" + std::to_string(kind)};
  std::vector<std::string> dd = {"dd", "if=" + image.string(), "of=" + copy.string(), "bs=1M", "conv=fsync",
                                 "status=none"};
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round <= ROUNDS; ++round) {
    double t_ours = run_timed(initialize, dir, env, "\r");
    double t_dd = run_timed(dd, dir, env, "");
    if (t_ours < 0 || t_dd < 0) {
      std::fprintf(stderr, "volume: %s failed\n", t_ours < 0 ? "INITIALIZE" : "dd");
      return false;
    }
    if (round == 0) continue;  // a first run of each warms the caches
    ours.push_back(t_ours);
    theirs.push_back(t_dd);
    ratios.push_back(t_ours / t_dd);
  }
  std::printf("volume: INITIALIZE kind %d %-3s %7.2f ms  dd of the same %ju bytes %7.2f ms  ratio %.2f (%.2f-%.2f)"
              "  goal at most 2x\n",
              kind, imd ? "imd" : "raw", median(ours) * 1e3, static_cast<std::uintmax_t>(fs::file_size(image)),
              median(theirs) * 1e3, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  fs::remove(image);
  fs::remove(copy);
  return true;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("kvr-volume-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  kvrbench::QuietStreams streams;
  kvr::reset_shared_state();
  kvr::reset_drives();
  kvr::map_drive(2, kvr::DriveKind::directory, dir.string());
  kvr::select_disk(2);
  kvr::set_output_streams(&streams);
  kvr::work_buffer = kvr::alloc_block(24576);
  kvr::work_buffer_size = 24576;
  kvr::cmd_mode = 1;
  kvr::quiet_mode = 1;
  bool ok = true;
  for (bool imd : {false, true}) {
    for (int kind : {2, 3}) ok = ok && run(dir, kind, imd, streams);
  }
  kvr::set_output_streams(nullptr);
  // The program built beside the benchmarks.
  fs::path kvrutil = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kvrutil";
  for (bool imd : {false, true}) {
    for (int kind : {2, 3}) ok = ok && side_by_side(dir, kvrutil, kind, imd);
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
