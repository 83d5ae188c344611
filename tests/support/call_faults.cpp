#include "support/call_faults.h"

namespace kvrtest {

namespace {

constexpr const char* FILE_NAMES[] = {"open",   "create", "read",   "write",   "seek",     "close",  "commit",
                                      "commit_closed", "remove", "rename", "replace", "set_attr", "exists", "lock"};
constexpr const char* IMAGE_NAMES[] = {"open", "create", "stat", "read", "write", "sync",
                                       "chmod", "close", "rename", "remove", "list"};
static_assert(sizeof FILE_NAMES / sizeof *FILE_NAMES == static_cast<int>(kvr::FileCall::count));
static_assert(sizeof IMAGE_NAMES / sizeof *IMAGE_NAMES == static_cast<int>(kvr::ImageCall::count));

constexpr int FILE_KINDS = static_cast<int>(kvr::FileCall::count);
constexpr int IMAGE_KINDS = static_cast<int>(kvr::ImageCall::count);

bool is_transfer(const CallKind& c) {
  if (c.seam == Seam::file) {
    return c.kind == static_cast<int>(kvr::FileCall::read) || c.kind == static_cast<int>(kvr::FileCall::write);
  }
  return c.kind == static_cast<int>(kvr::ImageCall::read) || c.kind == static_cast<int>(kvr::ImageCall::write);
}

}  // namespace

bool is_sync(const CallKind& c) {
  if (c.seam == Seam::file) {
    return c.kind == static_cast<int>(kvr::FileCall::commit) || c.kind == static_cast<int>(kvr::FileCall::commit_closed);
  }
  return c.kind == static_cast<int>(kvr::ImageCall::sync);
}

std::string call_name(const CallKind& call) {
  if (call.seam == Seam::file) {
    return std::string("file ") + (call.kind >= 0 && call.kind < FILE_KINDS ? FILE_NAMES[call.kind] : "?");
  }
  return std::string("image ") + (call.kind >= 0 && call.kind < IMAGE_KINDS ? IMAGE_NAMES[call.kind] : "?");
}

long CallCounts::total() const {
  long t = 0;
  for (const auto& c : counts) t += c.second;
  return t;
}

CallCounts count_calls() {
  CallCounts counts;
  for (int k = 0; k < FILE_KINDS; ++k) {
    long n = kvr::file_call_count(static_cast<kvr::FileCall>(k));
    if (n > 0) counts.counts.push_back({{Seam::file, k}, n});
  }
  for (int k = 0; k < IMAGE_KINDS; ++k) {
    long n = kvr::image_call_count(static_cast<kvr::ImageCall>(k));
    if (n > 0) counts.counts.push_back({{Seam::image, k}, n});
  }
  return counts;
}

void reset_call_counts() {
  kvr::reset_file_call_counts();
  kvr::reset_image_call_counts();
}

std::string CallFault::describe() const {
  static const char* const HOW[] = {"fails", "comes up short", "meets a full disc", "is never made (killed)"};
  return call_name(call) + " #" + std::to_string(nth) + " " + HOW[how];
}

void inject_call_fault(const CallFault& fault) {
  const int nth = static_cast<int>(fault.nth);
  if (fault.call.seam == Seam::file) {
    kvr::FileFault f{static_cast<kvr::FileCall>(fault.call.kind), nth, kvr::FileFault::fail};
    if (fault.how == CallFault::short_transfer) {
      f.kind = kvr::FileFault::short_transfer;
      f.count = 1;
    } else if (fault.how == CallFault::disc_full) {
      f.kind = kvr::FileFault::disc_full;
    }
    kvr::inject_file_fault(f);
    return;
  }
  kvr::ImageFault f{static_cast<kvr::ImageCall>(fault.call.kind), nth, kvr::ImageFault::fail};
  if (fault.how == CallFault::short_transfer) {
    f.kind = kvr::ImageFault::short_transfer;
    f.count = 1;
  } else if (fault.how == CallFault::crash) {
    f.kind = kvr::ImageFault::crash;
  }
  kvr::inject_image_fault(f);
}

void clear_call_faults() {
  kvr::clear_file_faults();
  kvr::clear_image_faults();
}

std::vector<CallFault> every_fault(const CallCounts& counts) {
  std::vector<CallFault> faults;
  for (const auto& [call, n] : counts.counts) {
    for (long i = 1; i <= n; ++i) {
      faults.push_back({call, i, CallFault::fail});
      if (is_transfer(call)) faults.push_back({call, i, CallFault::short_transfer});
      if (call.seam == Seam::file && call.kind == static_cast<int>(kvr::FileCall::write)) {
        faults.push_back({call, i, CallFault::disc_full});
      }
      if (call.seam == Seam::image) faults.push_back({call, i, CallFault::crash});
    }
  }
  return faults;
}

}  // namespace kvrtest
