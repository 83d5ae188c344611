// Cost of the disc layer on disc images: CPU time to format a disc (every
// track formatted and read back, then the empty volume) and to read all its
// sectors back through vtd_rsector, a track at a time and a sector at a time,
// for raw and ImageDisk images of kinds 2 (1120 sectors) and 3 (2464 sectors),
// so that the cost per sector shows whether it grows with the disc. Also the
// cost of writing every sector of a freshly formatted disc.
#include <time.h>
#include <unistd.h>

#include <cstdio>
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
  report("write every sector", kind, imd, cpu_seconds() - start, sectors);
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
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
