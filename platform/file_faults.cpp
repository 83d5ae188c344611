// Faults injected into file calls, and the call counters, for tests.
#include <signal.h>

#include "platform/dos_layer.h"

namespace kvr {

namespace {

constexpr int FAULT_SLOTS = 64;
constexpr int CALL_KINDS = static_cast<int>(FileCall::count);

struct PendingFault {
  FileFault fault;
  int calls_left;  // calls of its kind until it falls; 0 when spent
};

PendingFault pending[FAULT_SLOTS];
int pending_count = 0;
bool disc_full = false;
long call_counts[CALL_KINDS];

int index_of(FileCall call) {
  int i = static_cast<int>(call);
  return i >= 0 && i < CALL_KINDS ? i : -1;
}

}  // namespace

void inject_file_fault(const FileFault& fault) {
  if (pending_count >= FAULT_SLOTS || index_of(fault.call) < 0) return;
  pending[pending_count++] = PendingFault{fault, fault.nth < 1 ? 1 : fault.nth};
}

void clear_file_faults() {
  pending_count = 0;
  disc_full = false;
}

long file_call_count(FileCall call) {
  int i = index_of(call);
  return i < 0 ? 0 : call_counts[i];
}

void reset_file_call_counts() {
  for (long& c : call_counts) c = 0;
}

bool disc_full_active() { return disc_full; }

FaultHit take_file_fault(FileCall call) {
  FaultHit hit;
  int i = index_of(call);
  if (i < 0) return hit;
  ++call_counts[i];
  for (int f = 0; f < pending_count; ++f) {
    PendingFault& p = pending[f];
    if (p.fault.call != call) continue;
    if (--p.calls_left != 0) continue;
    if (p.fault.kind == FileFault::kill) ::raise(SIGKILL);
    // A full disc stays full from this call on; the first other fault applies.
    if (p.fault.kind == FileFault::disc_full) {
      disc_full = true;
    } else if (!hit.hit) {
      hit.hit = true;
      hit.fault = p.fault;
    }
  }
  int kept = 0;
  for (int f = 0; f < pending_count; ++f) {
    if (pending[f].calls_left != 0) pending[kept++] = pending[f];
  }
  pending_count = kept;
  return hit;
}

}  // namespace kvr
