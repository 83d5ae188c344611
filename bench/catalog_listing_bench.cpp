// Cost of the catalog and of verify: file calls and time to list a full
// directory file of 24 directory sectors (192 entries) to a file and to
// verify it, and the same for a tenfold larger directory built by hand (240
// sectors, 1920 entries). Every eighth entry is a BDAT file, whose header is
// read for its record count; the others are PROG files.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "bench/bench_support.h"
#include "console/pc_console.h"
#include "volume/records.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/start_up.h"
#include "core/state.h"

namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 20;

// Standard output into a file, as "VTDCAT DIR > LIST.TXT" does.
class FileStreams : public kvr::OutputStreams {
 public:
  explicit FileStreams(const fs::path& path) : out_(std::fopen(path.c_str(), "wb")) {}
  ~FileStreams() override {
    if (out_) std::fclose(out_);
  }
  void write_out(const char* text, std::size_t length) override { std::fwrite(text, 1, length, out_); }
  void write_err(const char* text, std::size_t length) override { errors.append(text, length); }
  std::string errors;

 private:
  std::FILE* out_;
};

// A full directory file of dir_length sectors, every entry live with its file.
// Returns the number of BDAT entries.
int make_directory(const fs::path& dir, int dir_length) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int slots = 8 * dir_length;
  const int table_sector = 2 + dir_length;
  kvrtest::Volume file(dir_length);
  int bdat = 0;
  for (int i = 0; i < slots; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d", i);
    const bool is_bdat = i % 8 == 0;
    file.set_entry(i, {.name = name,
                       .type = is_bdat ? kvr::TYPE_BDAT : kvr::TYPE_PROG,
                       .start = static_cast<std::uint32_t>(table_sector + 2 * i),
                       .count = 2,
                       .created = {0x89, 0x03, 0x05, 0, 0, 0},
                       .record_words = 64});
    std::vector<std::uint8_t> data(512, 0x5A);
    if (is_bdat) {
      ++bdat;
      std::vector<std::uint8_t> header = kvrtest::bdat_header(2);
      std::copy(header.begin(), header.end(), data.begin());
    }
    kvrbench::write_bytes(dir / name, data);
  }
  kvrbench::write_bytes(dir / "KVRVTD.DIR", file.bytes());
  return bdat;
}

struct Figures {
  long reads, seeks, opens;
  double ms;
};

Figures run(int verify, FileStreams& streams) {
  kvr::verify_mode = verify;
  std::strcpy(kvr::catalog_target, "C:\\KVR\\");
  Figures f{};
  for (int i = 0; i < RUNS; ++i) {
    kvr::reset_file_call_counts();
    auto begin = std::chrono::steady_clock::now();
    int result = kvr::catalog_volume(0);
    auto end = std::chrono::steady_clock::now();
    if (result != 0 || !streams.errors.empty()) {
      std::fprintf(stderr, "catalog benchmark: %s failed: %s", verify ? "verify" : "catalog", streams.errors.c_str());
      std::exit(1);
    }
    f.ms += std::chrono::duration<double, std::milli>(end - begin).count();
    f.reads = kvr::file_call_count(kvr::FileCall::read);
    f.seeks = kvr::file_call_count(kvr::FileCall::seek);
    f.opens = kvr::file_call_count(kvr::FileCall::open);
  }
  f.ms /= RUNS;
  return f;
}

void measure(const fs::path& root, int dir_length, FileStreams& streams) {
  const int entries = 8 * dir_length;
  const int bdat = make_directory(root / "KVR", dir_length);
  // The geometry's label read, the listing's label read, one read per
  // directory sector, one name-record read per entry; a BDAT header read each.
  const long listing_reads = 2 + dir_length + entries;
  Figures cat = run(0, streams);
  Figures ver = run(1, streams);
  std::printf(
      "catalog list:   %4d directory sectors, %4d entries (%3d BDAT): %5ld reads (expected %ld + %d BDAT headers), "
      "%5ld seeks, %4ld opens, %.2f ms\n",
      dir_length, entries, bdat, cat.reads, listing_reads, bdat, cat.seeks, cat.opens, cat.ms);
  std::printf(
      "catalog verify: %4d directory sectors, %4d entries:           %5ld reads (expected %ld), "
      "%5ld seeks, %4ld opens, %.2f ms\n",
      dir_length, entries, ver.reads, listing_reads, ver.seeks, ver.opens, ver.ms);
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("catalog-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  FileStreams streams(root / "LIST.TXT");
  kvr::reset_shared_state();
  kvr::reset_drives();
  kvr::map_drive(2, kvr::DriveKind::directory, root.string());
  kvr::select_disk(2);
  kvr::set_output_streams(&streams);
  kvr::init_program();
  kvr::cmd_mode = 1;

  measure(root, 24, streams);
  measure(root, 240, streams);

  kvr::set_output_streams(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
