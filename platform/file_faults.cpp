// The DOS file calls' front over the one fault engine (platform/host_calls.h).
#include "platform/dos_layer.h"

namespace kvr {

namespace {

// HostFault::crash has no counterpart in FileFault, so it cannot be injected through this front.
HostFault::How how_of(FileFault::Kind kind) {
  switch (kind) {
    case FileFault::fail: return HostFault::fail;
    case FileFault::short_transfer: return HostFault::short_transfer;
    case FileFault::disc_full: return HostFault::disc_full;
    case FileFault::kill: return HostFault::kill;
  }
  return HostFault::fail;
}

}  // namespace

void inject_file_fault(const FileFault& fault) {
  inject_host_fault(HostFault{fault.call, fault.nth, how_of(fault.kind), fault.error, fault.count});
}

// The directory syncs are the DOS layer's calls too.
void clear_file_faults() {
  // Clearing the file family also ends a full disc.
  clear_host_faults(CallFamily::file);
  clear_host_faults(CallFamily::dir);
}

long file_call_count(FileCall call) { return host_call_count(call); }

void reset_file_call_counts() {
  reset_host_call_counts(CallFamily::file);
  reset_host_call_counts(CallFamily::dir);
}

// Counts the call and reduces its outcome to a failure or a short transfer; a crash arrives as a
// failure with error 0. A full disc alone gives no hit here, since take_host_call only raises the
// flag that disc_full_active() reports.
FaultHit take_file_fault(FileCall call) {
  FaultHit hit;
  CallHit taken = take_host_call(call);
  if (taken.failed) {
    hit.hit = true;
    hit.fault = FileFault{call, 1, FileFault::fail, taken.error, 0};
  } else if (taken.shortened) {
    hit.hit = true;
    hit.fault = FileFault{call, 1, FileFault::short_transfer, 0, taken.count};
  }
  return hit;
}

}  // namespace kvr
