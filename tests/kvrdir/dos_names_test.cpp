// DOS names of KVR files: derived names, collision names, and which stored
// names count as plain names of the directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dir_fixture.h"
#include "kvrdir/directory_file.h"

namespace {

using kvrdirtest::Bytes;

// Runs make_dos_name on an entry that is zero but for its name. The last byte of the buffer must
// be zero even when the name is short: for "PROG" the string ends at byte 4, and a function that
// stopped there would leave the 'x' in byte 12.
std::string derived_name(const Bytes& name10) {
  Bytes entry(32, 0);
  std::memcpy(entry.data(), name10.data(), 10);
  char out[13];
  std::memset(out, 'x', sizeof out);  // every byte must be written
  kvr::make_dos_name(entry.data(), out);
  EXPECT_EQ(out[12], '\0');
  return std::string(out);
}

Bytes ten(const std::string& text) {
  Bytes b(10, ' ');
  std::memcpy(b.data(), text.data(), text.size() < 10 ? text.size() : 10);
  return b;
}

struct DerivedCase {
  Bytes name;
  const char* expected;
};

// The first eight characters make the stem, and a ninth and tenth follow a dot. Trailing spaces
// are dropped, but a space with a character after it becomes '_', as does a character not allowed
// in a name. A zero byte is no padding: "PROG" followed by one gives "PROG_". A name of spaces
// alone still yields "_", so the result is not empty.
TEST(MakeDosName, DerivesEightPlusThreeNamesThroughTheCharacterTable) {
  Bytes trailing_zero = ten("PROG");
  trailing_zero[4] = 0;
  Bytes all_zero(10, 0);
  Bytes high_bit = ten("AB");
  high_bit[1] = 0xC1;  // only the low 7 bits count: 'A'
  const DerivedCase cases[] = {
      {ten("prog"), "PROG"},
      {ten("ABCDEFGHIJ"), "ABCDEFGH.IJ"},
      {ten("ABCDEFGHI"), "ABCDEFGH.I"},
      {ten("ABCDEFGH"), "ABCDEFGH"},
      {ten("MY FILE"), "MY_FILE"},
      {ten("A.B"), "A_B"},
      {ten("A*B?C.D:E"), "A_B_C_D_.E"},
      {ten(""), "_"},
      {ten(" X"), "_X"},
      {trailing_zero, "PROG_"},
      {all_zero, "________.__"},
      {ten("!#$%&'()-^"), "!#$%&'().-^"},
      {ten("_{}~`@"), "_{}~`@"},
      {ten("a+b,c;d<e>"), "A_B_C_D_.E_"},
      {ten("\"/[\\]|=\x7F"), "________"},
      {high_bit, "AA"},
  };
  for (const DerivedCase& c : cases) {
    EXPECT_EQ(derived_name(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
  }
}

// Uses the overload that finds the derived name already in the record and pads it there. The 0x55
// filling shows that bytes 12 to 14 are really cleared, which also ends the string returned.
std::string unique_in_place(const std::string& derived, int index) {
  std::uint8_t record[16];
  std::memset(record, 0x55, sizeof record);
  std::memcpy(record, derived.c_str(), derived.size() + 1);
  kvr::make_unique_name(record, index);
  EXPECT_EQ(record[15], 1) << "marker";
  EXPECT_EQ(record[12], 0);
  EXPECT_EQ(record[13], 0);
  EXPECT_EQ(record[14], 0);
  return std::string(reinterpret_cast<const char*>(record));
}

// Uses the overload that takes the name from elsewhere; both must build the same record.
std::string unique_copied(const std::string& name, int index) {
  std::uint8_t record[16];
  std::memset(record, 0x55, sizeof record);
  kvr::make_unique_name(record, name.c_str(), index);
  EXPECT_EQ(record[15], 1) << "marker";
  for (int i = 12; i < 15; ++i) EXPECT_EQ(record[i], 0) << i;
  return std::string(reinterpret_cast<const char*>(record));
}

struct UniqueCase {
  const char* name;
  int index;
  const char* expected;
};

// The stem is padded to eight with '_'. Up to index 255 two hex digits follow the first extension
// character, or '_' if there is none: "ABCDEFGH.IJ" with 0x1F loses its J and ends in ".I1F". From
// 256 on three digits fill the whole extension, so 300 gives ".12C".
TEST(MakeUniqueName, PadsTheNameAndAppendsTheIndexInHex) {
  const UniqueCase cases[] = {
      {"PROG", 5, "PROG____._05"},
      {"ABCDEFGH", 0x1F, "ABCDEFGH._1F"},
      {"ABCDEFGH.IJ", 0x1F, "ABCDEFGH.I1F"},
      {"ABCDEFGH.I", 0xAB, "ABCDEFGH.IAB"},
      {"PROG", 300, "PROG____.12C"},
      {"PROG", 255, "PROG____._FF"},
      {"PROG", 256, "PROG____.100"},
      {"PROG", 0, "PROG____._00"},
      {"_", 4095, "________.FFF"},
  };
  for (const UniqueCase& c : cases) {
    EXPECT_EQ(unique_in_place(c.name, c.index), c.expected) << c.name << " " << c.index;
    EXPECT_EQ(unique_copied(c.name, c.index), c.expected) << c.name << " " << c.index;
  }
}

struct PlainCase {
  const char* name;
  bool plain;
};

// Nothing is converted here, unlike in make_dos_name: lower case, spaces and bytes with the high
// bit set are refused, not mapped. Refusing separators, colons and leading dots keeps a stored
// name from leading out of its directory.
TEST(IsPlainDosName, AcceptsOnlyEightPlusThreeNamesOfTheNameCharacters) {
  const PlainCase cases[] = {
      {"PROG", true},
      {"PROG____._05", true},
      {"ABCDEFGH.IJK", true},
      {"A", true},
      {"_{}~`@!#.$%&", true},
      {"", false},
      {".", false},
      {"..", false},
      {".PROG", false},
      {"PROG.", false},
      {"A.B.C", false},
      {"ABCDEFGHI", false},
      {"ABCDEFGH.IJKL", false},
      {"..\\X", false},
      {"SUB\\PROG", false},
      {"SUB/PROG", false},
      {"C:PROG", false},
      {"C:\\PROG", false},
      {"prog", false},
      {"PR OG", false},
      {"PROG*", false},
      {"PROG\x7F", false},
      {"PR\xC1G", false},
  };
  for (const PlainCase& c : cases) EXPECT_EQ(kvr::is_plain_dos_name(c.name), c.plain) << c.name;
}

}  // namespace
