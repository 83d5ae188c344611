#include "copy/copy.h"

namespace kvr {

// The copies are not built yet: F2 shows its title (drawn by the menu) and
// returns.
int copy_menu() { return 0; }

}  // namespace kvr
