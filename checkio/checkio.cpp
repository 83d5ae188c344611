#include "checkio/checkio.h"

namespace kvr {

// Check out is not built yet: F6 shows its title (drawn by the menu) and
// returns.
int check_out() { return 0; }

}  // namespace kvr
