// The host side of the DOS layer: which host directory or disc image each drive
// letter stands for, how the program ends, and the seams through which tests
// fix the clock, the free space, allocations and file-call faults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host_calls.h"

namespace kvr {

inline constexpr int DRIVE_COUNT = 26;

enum class DriveKind {
  absent,     // no such drive, or an empty floppy drive (A:, B:)
  directory,  // a host directory: the hard disc, or a DOS disc in a floppy drive
  image,      // a disc image in a floppy drive (A:, B:); the path may not exist yet
};

struct DriveMapping {
  DriveKind kind = DriveKind::absent;
  std::string host_path;  // absolute; directories without a trailing "/"
};

// Maps the drives from the environment: C: is the working directory unless
// KVRUTIL_C says otherwise, KVRUTIL_<letter> sets any letter. Sets the current
// drive to C: and C:'s current directory to the working directory's place in it.
// Settings that cannot be used are reported (one line each, "kvrutil: ...\n")
// on standard error, or to the start-up report when one is set; those drives
// stay absent. A working directory inside C: that no DOS path can name (a
// refused character, a place longer than 64 characters) is reported the same
// way and refuses the start: see start_refused.
void configure_drives_from_environment();
// Where start-up problems go: the shell collects them in menu mode to show
// them on the screen. Empty: standard error.
using StartupReport = std::function<void(const std::string& line)>;
void set_startup_report(StartupReport report);
// The start-up found a problem the program must not run with: once the
// problems are shown, the program ends with exit code 1.
bool start_refused();

// Host paths given where DOS paths are expected (a Linux user's /srv/kvrlib).
// Whether a host file or directory of that path exists (symbolic links
// followed).
bool host_path_exists(const std::string& path);
bool host_directory_exists(const std::string& path);
// A host file that exists and has no write permission bit (as a disc image:
// a write-protected disc, root or not).
bool host_file_write_protected(const std::string& path);
// The canonical absolute path of an existing regular file (links followed);
// empty for anything else.
std::string host_regular_file(const std::string& path);
// Whether the host path (not followed) is a symbolic link.
bool host_is_link(const std::string& path);
// The DOS path that names an absolute host path: "X:\REST" in the directory
// drive that holds it (the one with the deepest directory; C: first among
// equals), "X:" for the disc image file of a floppy drive, empty when no drive
// holds it. The part of the path that does not exist yet is taken as written;
// a final "/" stays a final "\".
std::string dos_path_of_host(const std::string& host_path);

// Why a DOS path went astray since the last call, or empty: a name DOS
// cannot hold, or ".." at a drive's root (which stays there). Taken and
// cleared.
std::string take_path_note();
// Whether a note waits to be taken.
bool path_note_waiting();
// When a directory on the DOS path shares its name but for case with another
// directory beside it (which DOS names cannot tell apart, so the path is
// refused): the note that names both. Empty when none does.
std::string case_twins_on(const char* dos_path);

// Forgets every mapping, current directory and open handle (tests).
void reset_drives();
// Maps one drive (tests and start-up); a directory drive's current directory
// becomes its root.
void map_drive(int drive, DriveKind kind, const std::string& host_path);
const DriveMapping& drive_mapping(int drive);

// Ends the operation the DOS layer has been serving: the directory handles it
// kept and the case-folded indexes of host directory names are dropped, so
// that the next lookup sees the host's directories as they are now. Within one
// operation the layer keeps its index true through its own creates, renames
// and deletes but does not notice another program's changes. The console calls
// this before it waits for a key from a person; a test calls it after it
// changes a directory behind the layer's back.
void drop_name_index();

// Host path a DOS path names (for the disc-image layer and for tests); empty
// when the path cannot be resolved.
std::string host_path_of(const char* dos_path);

// ---- Change detection ----------------------------------------------------------

// What tells a host file apart from its earlier states: the file itself, its
// size and its times.
struct HostStamp {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
  bool operator==(const HostStamp&) const = default;
};
// The stamp of the file at a host path: 0, or the errno of the failure.
int host_stamp(const std::string& host_path, HostStamp& out);
// The host's wall clock in nanoseconds, the clock file times are taken from.
std::int64_t host_time_ns();
// File times are coarse: a change within the same tick as the stamp leaves
// it as it was. A stamp whose last change lies this far before the moment a
// reader took it in stays true while it stays the same.
inline constexpr std::int64_t STAMP_SETTLE_NS = 100'000'000;

// What stands at a host path that is to become a mount point. dead: a mount
// whose program has gone stands there ("Transport endpoint is not connected").
enum class MountPointState { usable, missing, not_directory, not_empty, dead };
MountPointState mount_point_state(const std::string& host_path);

// ---- Ending the program -----------------------------------------------------

// Ends the program with the exit code: runs the exit hook (the terminal is
// restored there), flushes the streams and exits. Tests replace the ender so
// that it throws instead.
[[noreturn]] void end_program(int code);
using ProgramEnder = std::function<void(int code)>;  // must not return
void set_program_ender(ProgramEnder ender);          // empty: the host's exit
void set_exit_hook(std::function<void()> hook);      // run before the host exits

// Ctrl-C/Ctrl-Break from the host (signal handler or terminal key): sets the
// pending break when vector 0x23 is replaced, else ends the program.
void host_break();
// Ctrl-C as a signal: SIGINT only marks a break (nothing unsafe runs inside
// the signal handler); poll_host_break turns a marked break into host_break().
// take_break polls; the console polls while it waits for keys and prints.
// Blocking reads are interrupted (EINTR) so that a waiting reader can poll.
void install_break_signal();
void poll_host_break();

// ---- Display type -------------------------------------------------------------

// The terminal layer reports a display without colours (bits 4-5 of the
// equipment word become 3).
void set_monochrome_display(bool mono);

// ---- Test seams ----------------------------------------------------------------

// Diskette drives the equipment word reports (2: A: and B:; tests may take
// one away).
void set_diskette_drives(int count);

struct DosDateTime {
  int year, month, day, hour, minute, second, hundredths;
};
// Fixed clock for tests; an empty function restores the host clock.
void set_clock(std::function<DosDateTime()> clock);

// Exact DOS allocation figures of a drive (any sector size, so that any byte
// figure can be set: 100 x 500 x 100 is 5,000,000 bytes); set_free_space(drive,
// -1) clears them.
void set_drive_allocation(int drive, int sectors_per_cluster, int bytes_per_sector, unsigned free_clusters);
// Free space of a drive as a fixed byte figure (-1: the host's own figure).
// The drive then reports clusters of the smallest size that counts the figure
// in 65535 clusters or fewer, and the figure is rounded down to whole
// clusters (a multiple of 512 bytes below 32 MB stays exact).
void set_free_space(int drive, std::int64_t bytes);

// The media descriptor byte a drive that DOS can read reports (-1: its own,
// 0xF9 for a DOS disc in A: or B:, 0xF8 for a hard disc), such as 0xFE for a
// single-sided disc.
void set_media_byte(int drive, int media);

// Allocations of more than limit bytes fail (-1: no limit).
void set_allocation_limit(long limit);
// Releases every block alloc_block gave out (tests run many start-ups).
void free_all_blocks();

struct FileFault {
  FileCall call;
  int nth;            // 1 = the next call of that kind
  enum Kind { fail, short_transfer, disc_full, kill } kind;
  int error = 0;      // for fail: the DOS error (default ACCESS_DENIED)
  unsigned count = 0; // for short_transfer: bytes transferred
};
// The DOS file calls' front over the host-call faults (platform/host_calls.h).
// Injects a fault into a later file call: fail (that call returns -error),
// short_transfer (that read or write moves only count bytes), disc_full (from
// that write on, every write stores nothing and returns 0, and every drive
// reports no free clusters, until the faults are cleared), kill (the process
// dies by SIGKILL just before that call: tests run it in a child process).
void inject_file_fault(const FileFault& fault);
void clear_file_faults();
// Calls of a kind made since the counters were reset (tests count transfers).
long file_call_count(FileCall call);
void reset_file_call_counts();

// Puts every platform seam back to its start (tests): no drives, blocks, file
// faults or call counts, no allocation limit, free-space or media figures, the
// host's clock and exit, two diskette drives, a colour display.
void reset_platform();

}  // namespace kvr
