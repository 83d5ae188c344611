// The table of host calls and the one fault engine behind every seam.
#include "platform/host_calls.h"

#include <signal.h>

namespace kvr {

namespace {

// Counts host calls by kind and decides which of them go wrong. Faults are queued with a
// countdown; take_host_call counts a call, runs down the faults that match it and returns a
// CallHit that tells what the call should suffer. Two conditions outlast the fault that set them,
// a full disc and a crashed family, and they stay until the faults are cleared. Counters and
// faults are cleared separately, so resetting one leaves the other as it was.
constexpr const char* FILE_NAMES[] = {"file open",   "file create", "file read",          "file write",
                                      "file seek",   "file close",  "file commit",        "file commit_closed",
                                      "file remove", "file rename", "file replace",       "file set_attr",
                                      "file exists", "file lock",        "file stat", "file publish"};
constexpr const char* IMAGE_NAMES[] = {"image open",  "image create", "image stat",   "image read",
                                       "image write", "image sync",   "image chmod",  "image close",
                                       "image rename", "image remove", "image list"};
constexpr const char* DIR_NAMES[] = {"dir sync", "dir open"};
// These checks compare lengths only: a name put in the wrong place still compiles, so each table
// must follow the order of its enum.
static_assert(sizeof FILE_NAMES / sizeof *FILE_NAMES == static_cast<int>(FileCall::count));
static_assert(sizeof IMAGE_NAMES / sizeof *IMAGE_NAMES == static_cast<int>(ImageCall::count));
static_assert(sizeof DIR_NAMES / sizeof *DIR_NAMES == static_cast<int>(DirCall::count));

constexpr int FILE_KINDS = static_cast<int>(FileCall::count);
constexpr int IMAGE_KINDS = static_cast<int>(ImageCall::count);
constexpr int DIR_KINDS = static_cast<int>(DirCall::count);
// Slots run through the families one after another in CallFamily order. With 16 file and 11 image
// kinds, dir calls start at 27, so "dir open" (kind 1) takes slot 28, the last of 29.
constexpr int FAMILY_START[CALL_FAMILIES] = {0, FILE_KINDS, FILE_KINDS + IMAGE_KINDS};
constexpr int CALL_KINDS = FILE_KINDS + IMAGE_KINDS + DIR_KINDS;

constexpr int FAULT_SLOTS = 64;

struct PendingFault {
  HostFault fault;
  int calls_left;  // calls of its kind until it falls; 0 when spent
};

PendingFault pending[FAULT_SLOTS];
int pending_count = 0;
bool disc_full = false;
bool crashed = false;
CallFamily crashed_family = CallFamily::image;  // a crash strikes the calls of its family
long call_counts[CALL_KINDS];

int family_index(CallFamily family) {
  int f = static_cast<int>(family);
  return f >= 0 && f < CALL_FAMILIES ? f : -1;
}

// The call's slot in the counters, or -1 outside the table.
int index_of(HostCall call) {
  int f = family_index(call.family);
  if (f < 0 || call.kind < 0 || call.kind >= host_call_kinds(call.family)) return -1;
  return FAMILY_START[f] + call.kind;
}

// Kind -1 in a fault stands for every call of its family, and its countdown then runs across all
// of them together.
bool falls_on(const HostFault& fault, HostCall call) {
  return fault.call == call || (fault.call.kind == -1 && fault.call.family == call.family);
}

}  // namespace

int host_call_kinds(CallFamily family) {
  switch (family) {
    case CallFamily::file: return FILE_KINDS;
    case CallFamily::image: return IMAGE_KINDS;
    case CallFamily::dir: return DIR_KINDS;
  }
  return 0;
}

const char* host_call_name(HostCall call) {
  if (index_of(call) < 0) return "?";
  switch (call.family) {
    case CallFamily::file: return FILE_NAMES[call.kind];
    case CallFamily::image: return IMAGE_NAMES[call.kind];
    case CallFamily::dir: return DIR_NAMES[call.kind];
  }
  return "?";
}

bool is_transfer_call(HostCall call) {
  return call == HostCall(FileCall::read) || call == HostCall(FileCall::write) || call == HostCall(ImageCall::read) ||
         call == HostCall(ImageCall::write);
}

bool is_sync_call(HostCall call) {
  return call == HostCall(FileCall::commit) || call == HostCall(FileCall::commit_closed) ||
         call == HostCall(ImageCall::sync) || call == HostCall(DirCall::sync);
}

void inject_host_fault(const HostFault& fault) {
  if (pending_count >= FAULT_SLOTS) return;
  // index_of rejects kind -1, so the whole-family form is let through here by its family alone. A
  // fault that names no known call, or finds the table full, is dropped without a word.
  if (index_of(fault.call) < 0 && !(fault.call.kind == -1 && family_index(fault.call.family) >= 0)) return;
  pending[pending_count++] = PendingFault{fault, fault.nth < 1 ? 1 : fault.nth};
}

void clear_host_faults() {
  pending_count = 0;
  disc_full = false;
  crashed = false;
}

void clear_host_faults(CallFamily family) {
  // Closes the gaps in place and keeps the order of the faults that stay, since that order decides
  // which one strikes first.
  int kept = 0;
  for (int f = 0; f < pending_count; ++f) {
    if (pending[f].fault.call.family != family) pending[kept++] = pending[f];
  }
  pending_count = kept;
  if (family == CallFamily::file) disc_full = false;
  if (family == crashed_family) crashed = false;
}

long host_call_count(HostCall call) {
  int i = index_of(call);
  return i < 0 ? 0 : call_counts[i];
}

void reset_host_call_counts() {
  for (long& c : call_counts) c = 0;
}

void reset_host_call_counts(CallFamily family) {
  // An unknown family has 0 kinds, so the loop never runs and index_of's -1 is never used as a
  // subscript.
  for (int k = 0; k < host_call_kinds(family); ++k) call_counts[index_of(HostCall(family, k))] = 0;
}

bool disc_full_active() { return disc_full; }

namespace {
HostEffectWatcher effect_watcher = nullptr;
}  // namespace

void watch_host_effects(HostEffectWatcher watcher) { effect_watcher = watcher; }

bool host_effects_watched() { return effect_watcher != nullptr; }

void report_host_effect(const HostEffect& effect) {
  if (effect_watcher != nullptr) effect_watcher(effect);
}

CallHit take_host_call(HostCall call) {
  CallHit hit;
  int i = index_of(call);
  if (i < 0) return hit;
  ++call_counts[i];
  bool struck = false;
  for (int f = 0; f < pending_count; ++f) {
    PendingFault& p = pending[f];
    // The countdown moves only on a matching call: with nth 3 it goes 3, 2, 1, 0 and the fault
    // falls on the third.
    if (!falls_on(p.fault, call) || --p.calls_left != 0) continue;
    // A full disc stays full from this call on; the first other fault that
    // falls on the call applies.
    if (p.fault.how == HostFault::disc_full) {
      // Only the flag is set here, not the hit; drive_allocation reads it through disc_full_active
      // and reports no free clusters.
      disc_full = true;
      continue;
    }
    // A second fault due on the same call has already reached 0, so it is spent without effect
    // rather than put off to the next call.
    if (struck) continue;
    struck = true;
    switch (p.fault.how) {
      case HostFault::kill:
        ::raise(SIGKILL);
        break;
      // SIGSTOP halts the process; once continued, it goes on with this call unharmed unless its
      // family has crashed.
      case HostFault::pause:
        ::raise(SIGSTOP);
        break;
      case HostFault::crash:
        crashed = true;
        crashed_family = call.family;
        break;
      case HostFault::fail:
        hit.failed = true;
        hit.error = p.fault.error;
        break;
      case HostFault::short_transfer:
        hit.shortened = true;
        hit.count = p.fault.count;
        break;
      case HostFault::disc_full:
        break;
    }
  }
  // Spent faults must go before the next call, or their countdown would pass below 0 and they
  // would hold slots for good.
  int kept = 0;
  for (int f = 0; f < pending_count; ++f) {
    if (pending[f].calls_left != 0) pending[kept++] = pending[f];
  }
  pending_count = kept;
  // Runs after the faults, so the crashing call itself fails as do all later ones of its family.
  // Error 0 replaces what another fault may have set.
  if (crashed && call.family == crashed_family) {
    hit.failed = true;
    hit.error = 0;
    hit.shortened = false;
  }
  return hit;
}

}  // namespace kvr
