// Cost of Pack: file calls and time to pack a full directory file of 24
// directory sectors (192 entries), and of one with a tenfold larger directory
// and name table built by hand (240 sectors, 1920 entries). A quarter of the
// entries are purged and every eighth live file carries a generated name that
// is renamed back; the same directories without generated names follow.
// Pack's own calls grow linearly; each rename also costs the DOS layer a scan
// of the host directory (a name that is not there is looked up without regard
// to case), so with renames the time grows with the number of files as well.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_support.h"
#include "console/pc_console.h"
#include "volume/records.h"
#include "kvrdir/pack.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/start_up.h"
#include "core/state.h"

namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 20;

struct Layout {
  int dir_length;
  int kept;
};

// A full directory file of dir_length sectors, and the files of its live entries.
Layout make_directory(const fs::path& dir, int dir_length, bool generated_names) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int slots = 8 * dir_length;
  const int table_sector = 2 + dir_length;
  kvrtest::Volume file(dir_length);
  int kept = 0;
  std::uint32_t start = static_cast<std::uint32_t>(table_sector);
  for (int i = 0; i < slots; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d", i);
    bool purged = i % 4 == 3;
    file.set_entry(i, {.name = name, .type = purged ? kvr::TYPE_PURGED : kvr::TYPE_PROG, .start = start, .count = 1});
    start += 1;
    if (purged) continue;
    ++kept;
    std::string dos_name = name;
    if (generated_names && i % 8 == 0) {
      // A generated name for old index i (the derived name is free).
      char generated[32];
      std::snprintf(generated, sizeof generated, "%s___.%03X", name, i);
      if (i <= 255) generated[9] = '_';
      dos_name = generated;
      file.set_name_record(i, generated, 1);
    }
    kvrbench::write_bytes(dir / dos_name, std::vector<std::uint8_t>(256, 0x5A));
  }
  kvrbench::write_bytes(dir / "KVRVTD.DIR", file.bytes());
  return {dir_length, kept};
}

void measure(const fs::path& root, int dir_length, bool generated_names, kvrbench::QuietStreams& streams) {
  long reads = 0, writes = 0, seeks = 0, renames = 0;
  double total_ms = 0;
  Layout layout{};
  for (int run = 0; run < RUNS; ++run) {
    layout = make_directory(root / "KVR", dir_length, generated_names);
    std::strcpy(kvr::src_dir, "C:\\KVR\\");
    kvr::reset_file_call_counts();
    auto begin = std::chrono::steady_clock::now();
    int result = kvr::pack_directory();
    auto end = std::chrono::steady_clock::now();
    if (result != 0) {
      std::fprintf(stderr, "kvrdir pack benchmark: pack failed: %s", streams.errors.c_str());
      std::exit(1);
    }
    total_ms += std::chrono::duration<double, std::milli>(end - begin).count();
    reads = kvr::file_call_count(kvr::FileCall::read);
    writes = kvr::file_call_count(kvr::FileCall::write);
    seeks = kvr::file_call_count(kvr::FileCall::seek);
    renames = kvr::file_call_count(kvr::FileCall::rename);
  }
  std::printf(
      "kvrdir pack%s: %4d directory sectors, %4d entries, %4d kept: %4ld reads (%.2f per directory sector), "
      "%4ld writes (limit %d: directory sectors + kept entries), %4ld seeks, %3ld renames, %.2f ms\n",
      generated_names ? "" : " (no renamed files)", dir_length, 8 * dir_length, layout.kept, reads, static_cast<double>(reads) / dir_length, writes,
      dir_length + layout.kept, seeks, renames, total_ms / RUNS);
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

  measure(root, 24, true, streams);
  measure(root, 240, true, streams);
  // Without renames the time is that of the directory file alone.
  measure(root, 24, false, streams);
  measure(root, 240, false, streams);

  kvr::set_output_streams(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
