/*
 * Counts the host calls a run makes and turns those counts into faults to lay on a repeat of the
 * run. The counts from count_calls go to every_fault, and each fault it lists goes to
 * inject_call_fault, which puts it in the host layer's own terms. Counters and pending faults live
 * in that layer, so a test resets the counts before the run it measures and clears the faults
 * after a broken one.
 */
#include "support/call_faults.h"

namespace kvrtest {

namespace {

// A family missing here would be neither counted nor given faults by every_fault.
constexpr kvr::CallFamily FAMILIES[] = {kvr::CallFamily::file, kvr::CallFamily::image, kvr::CallFamily::dir};

}  // namespace

bool is_sync(const CallKind& call) { return kvr::is_sync_call(call); }

std::string call_name(const CallKind& call) { return kvr::host_call_name(call); }

long CallCounts::total() const {
  long t = 0;
  for (const auto& c : counts) t += c.second;
  return t;
}

CallCounts count_calls() {
  CallCounts counts;
  for (kvr::CallFamily family : FAMILIES) {
    for (int k = 0; k < kvr::host_call_kinds(family); ++k) {
      long n = kvr::host_call_count(kvr::HostCall(family, k));
      if (n > 0) counts.counts.push_back({kvr::HostCall(family, k), n});
    }
  }
  return counts;
}

void reset_call_counts() { kvr::reset_host_call_counts(); }

std::string CallFault::describe() const {
  // Indexed by CallFault::How, as is the table in inject_call_fault: a change to the order of the
  // enum must be made in both.
  static const char* const HOW[] = {"fails", "comes up short", "meets a full disc", "is never made (killed)"};
  return call_name(call) + " #" + std::to_string(nth) + " " + HOW[how];
}

void inject_call_fault(const CallFault& fault) {
  static const kvr::HostFault::How HOW[] = {kvr::HostFault::fail, kvr::HostFault::short_transfer,
                                            kvr::HostFault::disc_full, kvr::HostFault::crash};
  kvr::inject_host_fault(kvr::HostFault{fault.call, static_cast<int>(fault.nth), HOW[fault.how], 0,
                                        fault.how == CallFault::short_transfer ? 1u : 0u});
}

void clear_call_faults() { kvr::clear_host_faults(); }

// Two calls of FileCall::write give six faults: fail, short_transfer and disc_full on call 1, then
// the same on call 2.
std::vector<CallFault> every_fault(const CallCounts& counts) {
  std::vector<CallFault> faults;
  for (const auto& [call, n] : counts.counts) {
    for (long i = 1; i <= n; ++i) {
      faults.push_back({call, i, CallFault::fail});
      if (kvr::is_transfer_call(call)) faults.push_back({call, i, CallFault::short_transfer});
      if (call == kvr::HostCall(kvr::FileCall::write)) faults.push_back({call, i, CallFault::disc_full});
      if (call.family == kvr::CallFamily::image) faults.push_back({call, i, CallFault::crash});
    }
  }
  return faults;
}

}  // namespace kvrtest
