#include "checkio/checkio.h"

namespace kvr {

// Check in and check out are not built yet: F5 and F6 show their titles (drawn
// by the menu) and return.
int check_out() { return 0; }

}  // namespace kvr
