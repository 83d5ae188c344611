// The text view read in windows: every window holds the bytes the whole text
// has there, and the text is the one check out makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mount/text_view.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

kvr::SourceReader reader_of(const Bytes& data) {
  return [&data](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) -> long {
    if (offset >= data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, n);
    return static_cast<long>(n);
  };
}

std::string read_all(kvr::TextView& view, const kvr::SourceReader& source, std::size_t window) {
  std::string text;
  std::vector<std::uint8_t> buffer(window);
  for (long got; (got = view.read(source, text.size(), buffer.data(), window)) > 0;) {
    text.append(buffer.begin(), buffer.begin() + got);
  }
  return text;
}

TEST(TextView, WindowsHoldTheWholeTextsBytes) {
  Bytes ascii;
  std::string expected;
  for (int i = 0; i < 600; ++i) {
    const std::string line(static_cast<std::size_t>(i % 41), static_cast<char>('a' + i % 26));
    ascii.push_back(static_cast<std::uint8_t>(line.size() >> 8));
    ascii.push_back(static_cast<std::uint8_t>(line.size()));
    ascii.insert(ascii.end(), line.begin(), line.end());
    if (line.size() % 2 != 0) ascii.push_back(' ');
    expected += line + "\n";
  }
  // A last record cut by the limit keeps its bytes without a line end.
  ascii.insert(ascii.end(), {0x00, 0x09, 'C', 'U', 'T'});
  expected += "CUT";
  Bytes stream(1024, 0);
  for (int i = 0; i < 2000; ++i) stream.insert(stream.end(), {'x', 0x10, 0x30, 0x0D});
  std::string stream_text;
  for (int i = 0; i < 2000; ++i) stream_text += "x" + std::string(16, ' ') + "\n";

  const struct {
    kvr::TextKind kind;
    const Bytes& data;
    const std::string& text;
  } cases[] = {{kvr::TextKind::ascii, ascii, expected}, {kvr::TextKind::text, stream, stream_text}};
  for (const auto& c : cases) {
    const kvr::SourceReader source = reader_of(c.data);
    kvr::TextView view(c.kind, c.data.size());
    EXPECT_EQ(view.size(source), static_cast<long long>(c.text.size()));
    for (std::size_t window : {1u, 7u, 4096u, 100000u}) {
      SCOPED_TRACE(window);
      EXPECT_EQ(read_all(view, source, window), c.text);
    }
    // A read from an earlier place converts again from the start.
    std::uint8_t buffer[5];
    ASSERT_EQ(view.read(source, 3, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, buffer + 5), c.text.substr(3, 5));
  }
}

}  // namespace
