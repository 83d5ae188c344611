#include "checkio/checkio.h"

namespace kvr {

// Check in is not built yet: F5 shows its title (drawn by the menu) and
// returns.
int check_in() { return 0; }

}  // namespace kvr
