#include "place/place.h"

namespace kvr {

// Not built yet.
std::unique_ptr<KvrPlace> disc_place(int) { return nullptr; }

}  // namespace kvr
