// Drive queries in DOS's 16-bit units (512-byte sectors, at most 64 sectors to
// a cluster, at most 65535 clusters), the critical-error path, and the helpers
// that find a path's drive and a drive's free bytes.
#include <sys/statvfs.h>

#include <cstdint>
#include <cstring>

#include "platform/dos_layer.h"
#include "core/state.h"
#include "platform/dos.h"

namespace kvr {

std::uint8_t critical_error_code = 0;

namespace {

constexpr int BYTES_PER_SECTOR = 512;
constexpr int MAX_SECTORS_PER_CLUSTER = 64;
constexpr std::uint64_t MAX_CLUSTERS = 65535;
constexpr int MEDIA_FIXED_DISC = 0xF8;
constexpr int MEDIA_DOS_DISKETTE = 0xF9;
constexpr int UNKNOWN_UNIT = 1;

std::int64_t fixed_free_space[DRIVE_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The critical-error handler stands in vector 0x24 once installed.
const char critical_error_handler_marker = 0;

struct Allocation {
  int sectors_per_cluster;
  int bytes_per_sector;
  unsigned clusters;
  unsigned free_clusters;
  std::uint64_t host_block = 0;  // the host's own unit of space (0: none)
};

// Media descriptor bytes set by a test (-1: the drive's own).
int fixed_media_byte[DRIVE_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Exact DOS figures set by a test (sectors_per_cluster 0: none).
Allocation fixed_allocation[DRIVE_COUNT] = {};

// The smallest cluster that keeps a byte count within 65535 clusters.
int sectors_per_cluster_for(std::uint64_t bytes) {
  int spc = 1;
  while (spc < MAX_SECTORS_PER_CLUSTER && bytes / (static_cast<std::uint64_t>(spc) * BYTES_PER_SECTOR) > MAX_CLUSTERS) spc *= 2;
  return spc;
}

unsigned clusters_of(std::uint64_t bytes, int spc) {
  std::uint64_t n = bytes / (static_cast<std::uint64_t>(spc) * BYTES_PER_SECTOR);
  return static_cast<unsigned>(n > MAX_CLUSTERS ? MAX_CLUSTERS : n);
}

// Fails through the critical-error path as DOS does on a drive it cannot use:
// the status is the error code in the high byte and 0xFF in the low byte.
bool drive_allocation(int drive, Allocation& out, int& status) {
  if (drive_call_failure(drive) != 0) {
    if (!valid_drive_number(drive) || (drive > 1 && drive_mapping(drive).kind == DriveKind::absent)) {
      critical_error_code = UNKNOWN_UNIT;
    }
    status = critical_error_code * 256 + 0xFF;
    return false;
  }
  if (fixed_allocation[drive].sectors_per_cluster > 0) {
    out = fixed_allocation[drive];
    if (disc_full_active()) out.free_clusters = 0;
    status = 0;
    return true;
  }
  struct statvfs vfs;
  if (::statvfs(drive_mapping(drive).host_path.c_str(), &vfs) != 0) {
    critical_error_code = 0x0C;
    status = critical_error_code * 256 + 0xFF;
    return false;
  }
  std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  out.host_block = unit;
  std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  int spc;
  if (fixed_free_space[drive] >= 0) {
    // A fixed figure is a disc of its own: its clusters are sized for it.
    free = static_cast<std::uint64_t>(fixed_free_space[drive]);
    out.host_block = 0;
    spc = sectors_per_cluster_for(free);
    if (total < free) total = free;
  } else {
    spc = sectors_per_cluster_for(total);
  }
  out.sectors_per_cluster = spc;
  out.bytes_per_sector = BYTES_PER_SECTOR;
  out.clusters = clusters_of(total, spc);
  out.free_clusters = clusters_of(free, spc);
  if (out.free_clusters > out.clusters) out.clusters = out.free_clusters;
  if (disc_full_active()) out.free_clusters = 0;
  status = 0;
  return true;
}

}  // namespace

void install_error_handler() { set_vector(0x24, &critical_error_handler_marker); }

void set_free_space(int drive, std::int64_t bytes) {
  if (!valid_drive_number(drive)) return;
  fixed_free_space[drive] = bytes < 0 ? -1 : bytes;
  // A byte figure replaces exact figures set before.
  fixed_allocation[drive] = Allocation{};
}

void set_media_byte(int drive, int media) {
  if (valid_drive_number(drive)) fixed_media_byte[drive] = media < 0 ? -1 : (media & 0xFF);
}

void set_drive_allocation(int drive, int sectors_per_cluster, int bytes_per_sector, unsigned free_clusters) {
  if (!valid_drive_number(drive)) return;
  unsigned clusters = free_clusters > 0 ? free_clusters : 1;
  fixed_allocation[drive] = Allocation{sectors_per_cluster, bytes_per_sector, clusters, free_clusters};
}

int read_drive_info(int drive, int* sectors_per_cluster, int* bytes_per_sector, unsigned* clusters, int* status) {
  Allocation a;
  int s = 0;
  bool ok = drive_allocation(drive, a, s);
  if (status != nullptr) *status = s;
  if (!ok) return 0xFF;
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = a.sectors_per_cluster;
  if (bytes_per_sector != nullptr) *bytes_per_sector = a.bytes_per_sector;
  if (clusters != nullptr) *clusters = a.clusters;
  if (fixed_media_byte[drive] >= 0) return fixed_media_byte[drive];
  return drive <= 1 ? MEDIA_DOS_DISKETTE : MEDIA_FIXED_DISC;
}

unsigned read_free_clusters(int drive, int* status) {
  Allocation a;
  int s = 0;
  bool ok = drive_allocation(drive, a, s);
  if (status != nullptr) *status = s;
  return ok ? a.free_clusters : 0;
}

int drive_of_path(const char* path) {
  if (path == nullptr) return -1;
  if (path[0] != '\0' && path[1] == ':') {
    char letter = path[0];
    return (letter >= 'a' && letter <= 'z') ? letter - 'a' : letter - 'A';
  }
  std::size_t length = std::strlen(path);
  std::string copy(path, length);
  if (length > 0 && path[length - 1] == '\\') copy += '.';
  if (change_dir(copy.c_str()) != 0) return -1;
  int drive = current_drive();
  restore_drive_dir();
  return drive;
}

std::int32_t free_disc_bytes(int drive, std::int32_t* space_unit) {
  select_disk(drive);
  // One look at the drive gives both the cluster size and the free clusters.
  Allocation a{};
  int status = 0;
  if (!drive_allocation(drive, a, status)) return -1;
  const std::int64_t cluster = static_cast<std::int64_t>(a.sectors_per_cluster) * a.bytes_per_sector;
  if (space_unit != nullptr) {
    // A file takes whole clusters, and on the host whole blocks.
    std::int64_t unit = cluster > 0 ? cluster : 1;
    if (a.host_block > static_cast<std::uint64_t>(unit) && a.host_block <= INT32_MAX) {
      unit = static_cast<std::int64_t>(a.host_block);
    }
    *space_unit = static_cast<std::int32_t>(unit);
  }
  return static_cast<std::int32_t>(cluster * a.free_clusters);
}

}  // namespace kvr
