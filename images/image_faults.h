// Test seam of the disc-image file calls: every host call the image files are
// read and written with is counted by kind, and a test can make a chosen call
// fail, move fewer bytes, or stand for the moment the program was killed.
// The image files' front over the one fault engine of platform/host_calls.h.
#pragma once

#include "platform/host_calls.h"

namespace kvr {

// The kinds of image calls (ImageCall) are in the table of host calls.

struct ImageFault {
  ImageCall call;
  int nth;  // 1 = the next call of that kind
  enum Kind {
    fail,            // that call does nothing and fails with error
    short_transfer,  // that read or write moves only count bytes
    crash,           // the program dies before that call: it and every later call do nothing and fail
  } kind;
  int error = 0;       // for fail: the errno (default EIO)
  unsigned count = 0;  // for short_transfer
};

void inject_image_fault(const ImageFault& fault);
// Clears every fault, a crash too (the next "run" of the program).
void clear_image_faults();
// Calls of a kind made since the counters were reset, and of every kind.
long image_call_count(ImageCall call);
long image_call_total();
void reset_image_call_counts();

}  // namespace kvr
