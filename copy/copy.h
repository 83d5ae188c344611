// Whole-volume copies: the copy menu (F2) and its three copies, from a VTD disc
// into a KVR directory, from one KVR directory into another, and from a KVR
// directory onto a VTD disc.
#pragma once

namespace kvr {

// Files copied by the copy that ran last (shown in its progress and final lines).
extern int files_copied;

// Disc transfers (vtd_rsector and vtd_wsector calls) the copies have made since
// the counters were last cleared; the benchmarks and tests read them.
struct DiscTransferCounts {
  long reads = 0;
  long writes = 0;
};
extern DiscTransferCounts copy_disc_transfers;

// The F2 sub-menu: the result of the chosen copy, or the scan code of F8.
int copy_menu();

// 0, or -1 when the copy failed or stopped on a failure (its message has been
// shown). Menu mode asks for the drive and directories; in command-line mode
// drive_number, drive_letter, dest_dir and src_dir are set by the caller.
int copy_disc_to_dir();
int copy_dir_to_dir();
int copy_dir_to_disc();

}  // namespace kvr
