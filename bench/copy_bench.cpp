// Speed of the volume copies against the host's own copy of the same bytes:
// VTD2DOS of a full 3.5-inch double-sided disc image (raw and ImageDisk) into
// an empty directory, DOS2DOS of a directory of 192 files, and DOS2VTD of that
// directory onto a 3.5-inch double-sided image, each run with the built
// program side by side with `cp -r` of the same bytes in the same run (median
// of several runs, ratio printed; the goal is at most 2x), and beside `cp -r`
// with a sync of the copied files, since the copies make every file durable
// before the entry that names it. The disc transfers, the directory-file
// writes and the commits of one run of each are counted too: the files named
// by one directory sector are made durable together, in one call per sector.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "console/input.h"
#include "copy/copy.h"
#include "copy/copy_steps.h"
#include "core/state.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "volume/bios_disc.h"
#include "volume/records.h"
#include "volume/sector_io.h"

namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 5;
constexpr int DISC_SECTORS = 2464;
constexpr int DISC_FILES = 120;       // 2400 of the disc's 2446 data sectors
constexpr int DISC_FILE_SECTORS = 20;
constexpr int DIR_FILES = 192;        // a full directory of 24 sectors
constexpr int DIR_FILE_SECTORS = 10;
constexpr double GOAL = 2.0;

fs::path root;
std::string kvrutil;

std::uint8_t pattern(unsigned sector, unsigned i) { return static_cast<std::uint8_t>(sector * 7 + i * 13 + (i >> 3)); }

// A full 3.5-inch double-sided disc: 16 directory sectors, then the files.
std::vector<std::uint8_t> full_disc() {
  std::vector<std::uint8_t> disc(static_cast<std::size_t>(DISC_SECTORS) * 256);
  for (std::size_t i = 0; i < disc.size(); ++i) disc[i] = pattern(static_cast<unsigned>(i / 256), static_cast<unsigned>(i % 256));
  kvrtest::Volume volume(16, "KVR_A ");
  for (int i = 0; i < DISC_FILES; ++i) {
    volume.set_entry(i, kvrtest::Entry{"F" + std::to_string(i), kvr::TYPE_DATA,
                                       18u + static_cast<unsigned>(i * DISC_FILE_SECTORS), DISC_FILE_SECTORS});
  }
  // The label, the zero sector and the directory; a disc has no name table.
  std::memcpy(disc.data(), volume.bytes().data(), (2 + 16) * 256);
  return disc;
}

std::vector<std::uint8_t> imd_of(const std::vector<std::uint8_t>& raw) {
  const std::string header = "IMD 1.18: 29/06/2013  9:30:22\r\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.push_back(0x1A);
  for (int t = 0; t < DISC_SECTORS / 16; ++t) {
    out.insert(out.end(), {5, static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2), 16, 1});
    for (int i = 1; i <= 16; ++i) out.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < 16; ++i) {
      out.push_back(1);
      out.insert(out.end(), raw.begin() + (t * 16 + i) * 256, raw.begin() + (t * 16 + i + 1) * 256);
    }
  }
  return out;
}

// A KVR directory of 192 files of 10 sectors each.
void make_kvr_directory(const fs::path& dir) {
  fs::create_directories(dir);
  kvrtest::Volume volume(24);
  std::vector<std::uint8_t> data(DIR_FILE_SECTORS * 256);
  for (int i = 0; i < DIR_FILES; ++i) {
    std::string name = "FILE" + std::to_string(i);
    volume.set_entry(i, kvrtest::Entry{name, kvr::TYPE_DATA, 26u + static_cast<unsigned>(i * DIR_FILE_SECTORS),
                                       DIR_FILE_SECTORS});
    for (std::size_t b = 0; b < data.size(); ++b) data[b] = pattern(static_cast<unsigned>(i), static_cast<unsigned>(b));
    kvrbench::write_bytes(dir / name, data);
  }
  kvrbench::write_bytes(dir / "KVRVTD.DIR", volume.bytes());
}

double seconds_of(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "copy: command failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The progress lines (even quiet runs print a blank line per directory sector)
// are not what is measured.
std::string in_root(const std::string& command) { return "cd '" + root.string() + "' && " + command + " > /dev/null"; }

// Runs ours, cp -r and cp -r followed by a sync of every copied file in turn;
// prepare(i) readies run i and returns our command and the copy's source and
// target. The copies make every file durable before its entry is written; cp
// does not, so the ratio to cp -r with the sync is printed as well.
template <typename Prepare>
void compare(const char* what, Prepare prepare) {
  std::vector<double> ours, theirs, synced;
  for (int i = 0; i < RUNS; ++i) {
    auto [program, from, to] = prepare(i);
    ours.push_back(seconds_of(program));
    theirs.push_back(seconds_of(in_root("cp -r " + from + " " + to)));
    synced.push_back(seconds_of(in_root("cp -r " + from + " " + to + "S && sync " + to + "S/*")));
  }
  double a = median(ours), b = median(theirs), c = median(synced);
  double low = *std::min_element(ours.begin(), ours.end()) / *std::max_element(theirs.begin(), theirs.end());
  double high = *std::max_element(ours.begin(), ours.end()) / *std::min_element(theirs.begin(), theirs.end());
  std::printf("copy: %-30s %8.2f ms  cp -r %7.2f ms  ratio %5.2f (spread %.2f-%.2f, goal <= %.1f)%s  cp -r+sync %7.2f ms  ratio %5.2f\n",
              what, a * 1e3, b * 1e3, a / b, low, high, GOAL, a / b <= GOAL ? "" : " ABOVE GOAL", c * 1e3, a / c);
}

// One in-process run of each copy with the transfers and writes counted.
bool count_transfers() {
  kvrbench::QuietStreams streams;
  kvr::reset_shared_state();
  kvr::reset_drives();
  kvr::forget_disc_images();
  kvr::reset_sector_io();
  kvr::map_drive(2, kvr::DriveKind::directory, root.string());
  kvr::select_disk(2);
  kvr::set_output_streams(&streams);
  kvr::work_buffer = kvr::alloc_block(24576);
  kvr::work_buffer_size = 24576;
  kvr::cmd_mode = 1;
  kvr::quiet_mode = 1;
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  kvr::map_drive(0, kvr::DriveKind::image, (root / "disc.img").string());

  auto batches = [](long files) { return (files + kvr::COPY_BATCH - 1) / kvr::COPY_BATCH; };
  auto report = [](const char* what, long expected_disc, long dir_writes, long expected_dir, long expected_flushes) {
    std::printf("copy: %-34s disc transfers %ld (reads %ld, writes %ld; expected %ld)   other writes %ld (expected %ld)"
                "   files committed %ld in %ld flushes (expected %ld)\n",
                what, kvr::copy_disc_transfers.reads + kvr::copy_disc_transfers.writes, kvr::copy_disc_transfers.reads,
                kvr::copy_disc_transfers.writes, expected_disc, dir_writes, expected_dir,
                kvr::file_call_count(kvr::FileCall::commit), kvr::file_call_count(kvr::FileCall::commit_closed),
                expected_flushes);
  };
  bool ok = true;

  // Destinations with an empty directory file, so that only the copy's own
  // directory writes are counted.
  const std::vector<std::uint8_t> empty = kvrtest::Volume(24).bytes();
  fs::create_directories(root / "COUNT1");
  kvrbench::write_bytes(root / "COUNT1" / "KVRVTD.DIR", empty);
  std::strcpy(kvr::dest_dir, "C:\\COUNT1\\");
  kvr::copy_disc_transfers = {};
  kvr::reset_file_call_counts();
  ok = ok && kvr::copy_disc_to_dir() == 0 && kvr::files_copied == DISC_FILES;
  // The label, 16 directory sectors, one transfer per file of 20 sectors.
  // Besides one write of each file's data: per batch its intent record and
  // its name records in one write each, and one directory sector per eight
  // entries. Per batch two flushes: the intent record, then the batch's
  // files together.
  report("VTD2DOS raw, counted", 1 + 16 + DISC_FILES, kvr::file_call_count(kvr::FileCall::write) - DISC_FILES,
         (DISC_FILES + 7) / 8 + 2 * batches(DISC_FILES), 2 * batches(DISC_FILES));

  fs::create_directories(root / "COUNT2");
  kvrbench::write_bytes(root / "COUNT2" / "KVRVTD.DIR", empty);
  std::strcpy(kvr::src_dir, "C:\\KVRDIR\\");
  std::strcpy(kvr::dest_dir, "C:\\COUNT2\\");
  kvr::copy_disc_transfers = {};
  kvr::reset_file_call_counts();
  ok = ok && kvr::copy_dir_to_dir() == 0 && kvr::files_copied == DIR_FILES;
  report("DOS2DOS 192 files, counted", 0, kvr::file_call_count(kvr::FileCall::write) - DIR_FILES,
         (DIR_FILES + 7) / 8 + 2 * batches(DIR_FILES), 2 * batches(DIR_FILES));

  kvr::map_drive(0, kvr::DriveKind::image, (root / "count.img").string());
  fs::copy_file(root / "blank.img", root / "count.img", fs::copy_options::overwrite_existing);
  kvr::forget_disc_images();
  kvr::copy_disc_transfers = {};
  kvr::reset_file_call_counts();
  ok = ok && kvr::copy_dir_to_disc() == 0 && kvr::files_copied == DIR_FILES;
  // The label read and written, the directory sectors beyond the prepared
  // ones in one write, the label and first directory sector read again, one
  // write per file, a directory sector per eight files (each but the last
  // followed by a read of the next).
  // The disc's image is made durable at the end, not file by file.
  report("DOS2VTD 192 files, counted", 2 + 1 + 2 + DIR_FILES + 24 + 23, 0, 0, 0);
  if (!ok) std::fprintf(stderr, "copy: counted run failed: %s", streams.errors.c_str());
  kvr::set_output_streams(nullptr);
  return ok;
}

}  // namespace

int main() {
  root = fs::temp_directory_path() / ("kvr-copy-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  kvrutil = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "kvrutil").string();

  std::vector<std::uint8_t> disc = full_disc();
  kvrbench::write_bytes(root / "disc.img", disc);
  kvrbench::write_bytes(root / "disc.imd", imd_of(disc));
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(DISC_SECTORS) * 256, 0);
  kvrbench::write_bytes(root / "blank.img", blank);
  make_kvr_directory(root / "KVRDIR");
  bool ok = count_transfers();
  // The result of one copy is what cp -r copies: the same bytes.
  fs::path reference = root / "COUNT1";

  for (const char* image : {"disc.img", "disc.imd"}) {
    compare(std::strcmp(image, "disc.img") == 0 ? "VTD2DOS full disc, raw" : "VTD2DOS full disc, ImageDisk",
            [&](int i) {
              std::string dest = std::string("V") + image[7] + std::to_string(i);
              fs::create_directories(root / dest);
              return std::tuple{in_root("KVRUTIL_A=" + std::string(image) + " '" + kvrutil + "' V2D A: " + dest + " /Q"),
                                "'" + reference.string() + "'", "CP" + dest};
            });
  }
  compare("DOS2DOS 192 files", [&](int i) {
    std::string dest = "D" + std::to_string(i);
    fs::create_directories(root / dest);
    return std::tuple{in_root("'" + kvrutil + "' D2D KVRDIR " + dest + " /Q"), std::string("KVRDIR"), "CP" + dest};
  });
  compare("DOS2VTD 192 files, raw kind 3", [&](int i) {
    std::string image = "out" + std::to_string(i) + ".img";
    fs::copy_file(root / "blank.img", root / image, fs::copy_options::overwrite_existing);
    return std::tuple{in_root("KVRUTIL_A=" + image + " '" + kvrutil + "' D2V KVRDIR A: /Q"), std::string("KVRDIR"),
                      "CPV" + std::to_string(i)};
  });

  std::error_code ec;
  for (auto& p : fs::recursive_directory_iterator(root, ec)) fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
