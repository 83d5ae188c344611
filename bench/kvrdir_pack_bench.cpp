// Cost of Pack, side by side in one run with `cp` of the same directory file:
// directories of 800 and 8000 entries, every sixteenth purged and every
// eighth live file under a generated name that goes back to its derived name
// (100 and 1000 renames). Prints each pack's time against cp's, with the
// spread over the runs, and how the cost grows from 800 to 8000 entries
// against the goal (at most 12 times). Pack does no scan per entry: its name
// checks are set lookups and one existence test per rename.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_support.h"
#include "console/pc_console.h"
#include "core/state.h"
#include "kvrdir/pack.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/start_up.h"
#include "volume/records.h"

namespace fs = std::filesystem;

namespace {

constexpr double GROWTH_GOAL = 12.0;

struct Figures {
  double median_ms;
  double min_ms;
  double max_ms;
};

Figures figures_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), times.back()};
}

// A full directory file of entries / 8 sectors, and the files of its live entries.
void make_directory(const fs::path& dir, int entries) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int dir_length = entries / 8;
  kvrtest::Volume file(dir_length);
  std::uint32_t start = static_cast<std::uint32_t>(2 + dir_length);
  for (int i = 0; i < entries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", i);
    const bool purged = i % 16 == 15;
    file.set_entry(i, {.name = name, .type = purged ? kvr::TYPE_PURGED : kvr::TYPE_PROG, .start = start++, .count = 1});
    if (purged) continue;
    std::string dos_name = name;
    if (i % 8 == 0) {
      // A generated name for old index i (the derived name is free).
      char generated[32];
      std::snprintf(generated, sizeof generated, "%s__.%03X", name, i & 0xFFF);
      if (i <= 255) generated[9] = '_';
      dos_name = generated;
      file.set_name_record(i, generated, 1);
    }
    kvrbench::write_bytes(dir / dos_name, std::vector<std::uint8_t>(256, 0x5A));
  }
  kvrbench::write_bytes(dir / "KVRVTD.DIR", file.bytes());
}

double elapsed_ms(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

struct Result {
  Figures pack;
  Figures cp;
  long renames;
};

Result measure(const fs::path& root, int entries, int runs, kvrbench::QuietStreams& streams) {
  std::vector<double> pack_ms;
  std::vector<double> cp_ms;
  long renames = 0;
  const fs::path dir = root / "KVR";
  const std::string cp = "cp '" + (dir / "KVRVTD.DIR").string() + "' '" + (root / "COPY.DIR").string() + "'";
  for (int run = 0; run < runs; ++run) {
    make_directory(dir, entries);
    auto begin = std::chrono::steady_clock::now();
    if (std::system(cp.c_str()) != 0) {
      std::fprintf(stderr, "kvrdir pack benchmark: cp failed\n");
      std::exit(1);
    }
    cp_ms.push_back(elapsed_ms(begin));

    std::strcpy(kvr::src_dir, "C:\\KVR\\");
    kvr::reset_file_call_counts();
    begin = std::chrono::steady_clock::now();
    int result = kvr::pack_directory();
    pack_ms.push_back(elapsed_ms(begin));
    if (result != 0) {
      std::fprintf(stderr, "kvrdir pack benchmark: pack failed: %s", streams.errors.c_str());
      std::exit(1);
    }
    renames = kvr::file_call_count(kvr::FileCall::rename);
  }
  return {figures_of(pack_ms), figures_of(cp_ms), renames};
}

void print(int entries, const Result& r) {
  std::printf("kvrdir pack: %5d entries, %4ld renames: %8.2f ms (%.2f-%.2f), cp %6.2f ms (%.2f-%.2f): %6.1fx cp\n",
              entries, r.renames, r.pack.median_ms, r.pack.min_ms, r.pack.max_ms, r.cp.median_ms, r.cp.min_ms,
              r.cp.max_ms, r.pack.median_ms / r.cp.median_ms);
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("kvrdir-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  kvrbench::QuietStreams streams;
  kvr::reset_shared_state();
  kvr::reset_drives();
  kvr::map_drive(2, kvr::DriveKind::directory, root.string());
  kvr::select_disk(2);
  kvr::set_output_streams(&streams);
  kvr::init_program();
  kvr::cmd_mode = 1;
  kvr::quiet_mode = 1;

  Result small = measure(root, 800, 9, streams);
  Result large = measure(root, 8000, 5, streams);
  print(800, small);
  print(8000, large);
  const double growth = large.pack.median_ms / small.pack.median_ms;
  std::printf("kvrdir pack: 8000 entries cost %.1fx what 800 cost (goal: at most %.0fx): %s\n", growth, GROWTH_GOAL,
              growth <= GROWTH_GOAL ? "met" : "missed");

  kvr::set_output_streams(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
