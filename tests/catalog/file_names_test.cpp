// The name patterns of LIST and GET, the host file names of KVR names, and
// the name texts of the listing formats.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "catalog/file_list.h"
#include "catalog/host_name.h"
#include "catalog/name_pattern.h"

namespace {

// Builds a name as a directory entry holds it: ten bytes, padded on the right with blanks, so
// "PROG" gets six and "" becomes ten. The copy goes by the string's size, not by a terminator, so
// zero bytes inside a name survive, and it stops at ten bytes.
std::array<std::uint8_t, 10> field(const std::string& name) {
  std::array<std::uint8_t, 10> f;
  f.fill(' ');
  std::memcpy(f.data(), name.data(), std::min<std::size_t>(name.size(), 10));
  return f;
}

// The pattern is held against the trimmed length, not all ten bytes: "PROG" is matched as four
// characters, which is why "*G" can find its last letter.
bool matches(const char* pattern, const std::string& name) {
  auto f = field(name);
  return kvr::name_matches(pattern, f.data(), kvr::trimmed_name_length(f.data()));
}

// The table fixes that "?" takes exactly one character and "*" a run of them, even an empty one.
// "P?G" fails on PROG because one "?" cannot cover both R and O, and the dot in "*.*" is an
// ordinary character that the name must contain.
TEST(NamePattern, MatchesAsTheCatalogShowsNames) {
  const struct {
    const char* pattern;
    std::string name;
    bool match;
  } cases[] = {
      {"*", "PROG", true},
      {"*", "", true},             // a name of blanks only
      {"?", "", false},
      {"", "", true},
      {"PROG", "PROG", true},      // trailing blanks are not part of the name
      {"PROG ", "PROG", false},
      {"prog", "PROG", false},     // case counts
      {"P*", "PROG", true},
      {"*G", "PROG", true},
      {"*R*", "PROG", true},
      {"P?OG", "PROG", true},
      {"P?G", "PROG", false},
      {"*X*", "PROG", false},
      {"A*B*C", "AXBYBZC", true},
      {"A*B*C", "AXBYBZ", false},
      {"**", "AB", true},
      {"A B", "A B", true},        // an inner blank is a character
      {"?????????*", "ABCDEFGHIJ", true},
      {"???????????", "ABCDEFGHIJ", false},
      {"*.*", "A.B", true},
      {"*.*", "AB", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(NamePattern, BytesAboveSevenBitsAndZeroBytes) {
  // The length is given because a string made from the bare literal would end at the zero byte and
  // lose the Z.
  const std::string name("\x80\xFF\0Z", 4);
  // A pattern is a C string and cannot hold a zero byte itself, so "?" has to stand for it.
  EXPECT_TRUE(matches("\x80\xFF?Z", name));
  EXPECT_TRUE(matches("*Z", name));
  // This would match if the name were taken to end at its zero byte.
  EXPECT_FALSE(matches("\x80\xFF", name));
  EXPECT_TRUE(kvr::is_wildcard_pattern("A?"));
  EXPECT_FALSE(kvr::is_wildcard_pattern("AB"));
}

// An escape is "%" and two upper-case hex digits. The percent sign is escaped too, or "50%25"
// could be read back two ways. A dot is escaped only in front, so ".." gives "%2E.", and a blank
// name becomes a single "%20" because a host name cannot be empty.
TEST(HostName, EscapesWhatAHostNameWouldLose) {
  const struct {
    std::string name;
    const char* host;
  } cases[] = {
      {"PROG", "PROG"},
      {"", "%20"},
      {"A/B", "A%2FB"},
      {".PROFILE", "%2EPROFILE"},
      {"..", "%2E."},
      {"A.B", "A.B"},
      {"50%", "50%25"},
      {"A B", "A B"},
      {std::string("\x01\x7F\x80\xFF", 4), "%01%7F%80%FF"},
      {std::string("A\0", 2), "A%00"},
      {"lower", "lower"},
  };
  for (const auto& c : cases) {
    auto f = field(c.name);
    EXPECT_EQ(kvr::host_name_of(f.data()), c.host) << c.name;
    // Starts as zeros, so the comparison below also proves that the trailing blanks were written
    // back.
    std::array<std::uint8_t, 10> back{};
    ASSERT_TRUE(kvr::kvr_name_of(c.host, back.data())) << c.host;
    EXPECT_EQ(back, f) << c.host;
  }
}

// Every byte value in every position goes to a host name and back.
TEST(HostName, EveryByteRoundTrips) {
  for (int position = 0; position < 10; ++position) {
    for (int byte = 0; byte < 256; ++byte) {
      std::array<std::uint8_t, 10> f;
      // The other nine bytes are plain letters, so whatever is escaped comes from the byte under
      // test. A blank in the last position is a trailing one and must come back from the padding.
      f.fill('N');
      f[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(byte);
      const std::string host = kvr::host_name_of(f.data());
      ASSERT_FALSE(host.empty());
      ASSERT_EQ(host.find('/'), std::string::npos);
      ASSERT_EQ(host.find('\0'), std::string::npos);
      // Reading the first character relies on the check above that the name is not empty.
      ASSERT_NE(host[0], '.');
      std::array<std::uint8_t, 10> back{};
      ASSERT_TRUE(kvr::kvr_name_of(host, back.data())) << host;
      ASSERT_EQ(back, f) << host;
    }
  }
}

// Only the spelling that host_name_of produces is taken, so two host names cannot stand for one
// KVR name. "%2f" fails for its lower-case digit, "%41" because A needs no escape, "A " for its
// trailing blank, and "ABCDEFGHIJK" for its eleventh character.
TEST(HostName, RefusesNamesItDoesNotMake) {
  for (const char* host : {"", "%2", "%zz", "%2f", "%41", "A%", ".X", "A/B", "ABCDEFGHIJK", "A ", "%20%20",
                           "\x80"}) {
    std::array<std::uint8_t, 10> out{};
    EXPECT_FALSE(kvr::kvr_name_of(host, out.data())) << host;
  }
}

TEST(ListTexts, NamesInTheThreeFormats) {
  // Holds a quote, a comma, a backslash, a line feed and two bytes above seven bits, which the
  // three formats treat differently.
  const std::string name("A\"B,\\\x0A\x80\xFF", 8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  EXPECT_EQ(kvr::table_text(bytes, name.size()), "A\"B,\\\\\\x0A\\x80\\xFF");
  EXPECT_EQ(kvr::json_string(bytes, name.size()), "\"A\\\"B,\\\\\\u000A\\u0080\\u00FF\"");
  // The bytes become UTF-8 first, 0x80 turning into C2 80 and 0xFF into C3 BF. The field is then
  // quoted and its inner quote doubled, while the backslash and the line feed stay as they are.
  EXPECT_EQ(kvr::csv_field(kvr::latin1_utf8(bytes, name.size())), "\"A\"\"B,\\\n\xC2\x80\xC3\xBF\"");
  EXPECT_EQ(kvr::csv_field("PROG"), "PROG");
  EXPECT_EQ(kvr::csv_field(" X"), "\" X\"");
  EXPECT_EQ(kvr::type_name(0x1234), "4660");
  // A type without a name is shown as a signed 16-bit number: 0x8001 is 32769, less 65536 gives
  // -32767.
  EXPECT_EQ(kvr::type_name(0x8001), "-32767");
  EXPECT_EQ(kvr::type_name(0xE94B), "Om-ra");
  EXPECT_EQ(kvr::type_name(0), "NULL");
}

TEST(ListTexts, IsoTimes) {
  // Nineteen characters and the terminating zero.
  char text[20];
  // Each byte holds two decimal digits, in the order year, month, day, hour, minute, second. The
  // century is derived: 0x89 gives 1989 and 0x24 gives 2024.
  const std::uint8_t stamp_1989[6] = {0x89, 0x03, 0x05, 0x14, 0x07, 0x09};
  ASSERT_TRUE(kvr::iso_time(stamp_1989, text));
  EXPECT_STREQ(text, "1989-03-05T14:07:09");
  const std::uint8_t stamp_2024[6] = {0x24, 0x12, 0x31, 0x23, 0x59, 0x58};
  ASSERT_TRUE(kvr::iso_time(stamp_2024, text));
  EXPECT_STREQ(text, "2024-12-31T23:59:58");
  // The last day of February in leap years, 2000 among them.
  for (const auto& leap : {std::array<std::uint8_t, 6>{0x00, 0x02, 0x29, 0, 0, 0}, {0x88, 0x02, 0x29, 0, 0, 0},
                           {0x24, 0x02, 0x29, 0, 0, 0}, {0x89, 0x01, 0x31, 0, 0, 0}, {0x89, 0x12, 0x31, 0, 0, 0}}) {
    // The braces make the bytes print as numbers instead of characters, in decimal: 0x89 shows as
    // 137.
    EXPECT_TRUE(kvr::iso_time(leap.data(), text)) << int{leap[0]} << "-" << int{leap[1]};
  }
  // Days their months do not have are no dates either.
  for (const auto& bad : {std::array<std::uint8_t, 6>{0x89, 0x00, 0x05, 0, 0, 0}, {0x89, 0x13, 0x05, 0, 0, 0},
                          {0x8A, 0x03, 0x05, 0, 0, 0}, {0x89, 0x03, 0x00, 0, 0, 0}, {0x89, 0x03, 0x05, 0x24, 0, 0},
                          {0x89, 0x03, 0x05, 0, 0x60, 0}, {0x01, 0x02, 0x29, 0x12, 0, 0}, {0x89, 0x02, 0x30, 0x10, 0, 0},
                          {0x89, 0x04, 0x31, 0, 0, 0}, {0x89, 0x11, 0x31, 0, 0, 0}, {0x89, 0x01, 0x32, 0, 0, 0}}) {
    // Besides impossible days, the table covers month 0 and 13, day 0, hour 24, minute 60 and the
    // year byte 0x8A, whose low digit is not decimal.
    EXPECT_FALSE(kvr::iso_time(bad.data(), text)) << int{bad[0]} << "-" << int{bad[1]} << "-" << int{bad[2]};
  }
}

}  // namespace
