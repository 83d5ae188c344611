#include "place/place.h"

namespace kvr {

// Not built yet.
std::unique_ptr<KvrPlace> directory_place(const char*) { return nullptr; }

}  // namespace kvr
