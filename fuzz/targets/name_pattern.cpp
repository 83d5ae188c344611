// The name pattern of LIST and GET against a name, both from the input: the
// first byte splits it. A match is checked against a plain recursive matcher,
// and a pattern without wildcards must match exactly its own name.
#include <cstring>
#include <string>

#include "catalog/host_name.h"
#include "catalog/name_pattern.h"
#include "fuzz/fuzz_support.h"

namespace {

bool slow_match(const char* p, const std::uint8_t* n, std::size_t length) {
  if (*p == '\0') return length == 0;
  if (*p == '*') return slow_match(p + 1, n, length) || (length > 0 && slow_match(p, n + 1, length - 1));
  if (length == 0) return false;
  if (*p == '?' || static_cast<std::uint8_t>(*p) == *n) return slow_match(p + 1, n + 1, length - 1);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  const std::size_t split = in.byte() % 24;
  kvrfuzz::Bytes pattern_bytes = in.take(split);
  std::string pattern(pattern_bytes.begin(), pattern_bytes.end());
  pattern = pattern.c_str();  // a pattern ends at its first zero byte, as an argument does
  std::uint8_t field[10];
  std::memset(field, ' ', sizeof field);
  kvrfuzz::Bytes name = in.take(10);
  std::memcpy(field, name.data(), name.size());
  const std::size_t length = kvr::trimmed_name_length(field);

  const bool fast = kvr::name_matches(pattern.c_str(), field, length);
  if (pattern.size() <= 12 && fast != slow_match(pattern.c_str(), field, length)) kvrfuzz::fail("matcher disagrees");
  if (!kvr::is_wildcard_pattern(pattern.c_str())) {
    const bool same = pattern.size() == length && std::memcmp(pattern.data(), field, length) == 0;
    if (fast != same) kvrfuzz::fail("exact name");
  }
  // The host name of the field gives the field back.
  std::uint8_t back[10];
  if (!kvr::kvr_name_of(kvr::host_name_of(field), back) || std::memcmp(back, field, 10) != 0) {
    kvrfuzz::fail("host name round trip");
  }
  return 0;
}
