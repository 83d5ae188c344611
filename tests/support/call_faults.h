// One front over the two seams every writing operation reaches the host
// through: the DOS file calls of the platform and the host calls the disc-image
// files are read and written with. The calls of both are counted together, and
// a fault is laid on the n-th call of one kind of either.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"
#include "volume/image_faults.h"

namespace kvrtest {

enum class Seam { file, image };

struct CallKind {
  Seam seam;
  int kind;  // a kvr::FileCall or a kvr::ImageCall
  bool operator<(const CallKind& o) const { return seam != o.seam ? seam < o.seam : kind < o.kind; }
  bool operator==(const CallKind& o) const { return seam == o.seam && kind == o.kind; }
};
std::string call_name(const CallKind& call);
// A call that makes data durable (a commit, a sync).
bool is_sync(const CallKind& call);

// Calls of each kind since reset_call_counts, both seams.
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
    crash,           // image files: the program dies before this call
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
