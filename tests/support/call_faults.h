// The faults the tests lay on the host calls, over the one seam of
// platform/host_calls.h: the DOS file calls, the image-file calls and the
// directory syncs are counted together, and a fault falls on the n-th call of
// one kind.
#pragma once

#include <string>
#include <vector>

#include "platform/host_calls.h"

namespace kvrtest {

using CallKind = kvr::HostCall;
std::string call_name(const CallKind& call);
// A call that makes data durable (a commit, a sync).
bool is_sync(const CallKind& call);

// Calls of each kind since reset_call_counts, every family.
struct CallCounts {
  std::vector<std::pair<CallKind, long>> counts;  // only kinds called at least once
  long total() const;
};
CallCounts count_calls();
void reset_call_counts();

struct CallFault {
  enum How {
    fail,            // the call fails (DOS: access denied; image: EIO)
    short_transfer,  // a read or write moves one byte
    disc_full,       // DOS writes: from this one on nothing is stored and no space is free
    crash,           // the program dies before this call
  };
  CallKind call;
  long nth;
  How how;
  std::string describe() const;
};
void inject_call_fault(const CallFault& fault);
void clear_call_faults();

// Every fault worth laying on the calls counted: each call fails; each read
// and write also comes up short; each DOS write also meets a full disc; the
// program also dies before each image call.
std::vector<CallFault> every_fault(const CallCounts& counts);

}  // namespace kvrtest
