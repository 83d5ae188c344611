// Destination names of check out: the type letters, the text-file name, the
// typed destination split into directory and file, and the entry search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checkio/check_out.h"
#include "checkio/checkout_fixture.h"
#include "console/input.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace cotest {
namespace {

// BDAT and DATA share the letter D, and a type that is not known gets X. A name of eight
// characters without a dot gets one first, so MYDATA12 becomes MYDATA12.D, while a full 8 + 1 + 3
// name stays as it is.
TEST(CheckOutTypeLetter, EveryTypeAndTheDotAfterEightCharacters) {
  const struct {
    const char* name;
    std::uint16_t type;
    const char* expected;
  } cases[] = {
      {"PROG", kvr::TYPE_PROG, "PROGP"},         {"F", kvr::TYPE_ASCII, "FA"},
      {"F", kvr::TYPE_BIN, "FB"},                {"F", kvr::TYPE_BDAT, "FD"},
      {"F", kvr::TYPE_DATA, "FD"},               {"F", kvr::TYPE_CODE, "FC"},
      {"F", kvr::TYPE_TEXT, "FT"},               {"F", kvr::TYPE_OMRA, "FU"},
      {"F", kvr::TYPE_SYSTM, "FS"},              {"F", 0x1234, "FX"},
      {"MYDATA12", kvr::TYPE_DATA, "MYDATA12.D"}, {"SYS_BOOT.BI", kvr::TYPE_SYSTM, "SYS_BOOT.BIS"},
      {"PLOTPPPP.PPP", kvr::TYPE_PROG, "PLOTPPPP.PPP"},  // no room for another letter
  };
  for (const auto& c : cases) {
    char name[16];
    std::strcpy(name, c.name);
    kvr::append_type_letter(name, c.type);
    EXPECT_STREQ(name, c.expected) << c.name;
  }
}

// The letter goes to the end of the name while there is room, then to the end of the base, as in
// HELLOA.TXT. When the base is full too, its end counts up: in HELLOAZZ both Z's turn to A and the
// carry makes the A before them a B. No more than the last three characters take part, so ABCDEZZZ
// has no successor although its E could still grow.
TEST(CheckOutTypeLetter, NamesAfterACollisionAreNamesDosCanHold) {
  const struct {
    const char* name;
    std::uint16_t type;
    const char* expected;  // nullptr: no name left
  } cases[] = {
      {"PLOT", kvr::TYPE_PROG, "PLOTP"},
      {"PLOTPPPP", kvr::TYPE_PROG, "PLOTPPPP.P"},
      {"PLOTPPPP.PP", kvr::TYPE_PROG, "PLOTPPPP.PPP"},
      {"PLOTPPPP.PPP", kvr::TYPE_PROG, "PLOTPPPQ.PPP"},
      {"HELLO.TXT", kvr::TYPE_ASCII, "HELLOA.TXT"},        // the extension is full
      {"HELLOAAA.TXT", kvr::TYPE_ASCII, "HELLOAAB.TXT"},
      {"HELLOAZZ.TXT", kvr::TYPE_ASCII, "HELLOBAA.TXT"},    // letters count up with a carry
      {"HELLO_9Z.TXT", kvr::TYPE_ASCII, "HELLO_AA.TXT"},    // other characters come before A
      {"ABCDEFGH.IJP", kvr::TYPE_PROG, "ABCDEFGI.IJP"},    // a KVR name of 10 characters
      {"HELLO.TXTAAA", kvr::TYPE_ASCII, "HELLOA.TXT"},     // cut to what DOS keeps first
      {"LONGERNAME", kvr::TYPE_BIN, "LONGERNA.B"},
      {"ABCDEZZZ.TXT", kvr::TYPE_ASCII, nullptr},
  };
  for (const auto& c : cases) {
    char name[16];
    std::strcpy(name, c.name);
    const bool next = kvr::next_collision_name(name, c.type);
    EXPECT_EQ(next, c.expected != nullptr) << c.name;
    // The buffer is compared only after a success; what it holds after a refusal is not laid down
    // here.
    if (next && c.expected != nullptr) {
      EXPECT_STREQ(name, c.expected) << c.name;
    }
  }
}

// The base ends at the dot or after eight characters, whichever comes first, and any extension is
// replaced: REPORT01.XY gives REPORT01.TXT.
TEST(CheckOutTxtName, BaseOfTheDerivedName) {
  const struct {
    const char* derived;
    const char* expected;
  } cases[] = {{"LETTER", "LETTER.TXT"}, {"REPORT01.XY", "REPORT01.TXT"}, {"ABCDEFGHIJ", "ABCDEFGH.TXT"}, {"_", "_.TXT"}};
  for (const auto& c : cases) {
    // Room for the longest result, 8 + 1 + 3 characters and the NUL.
    char out[13];
    kvr::make_txt_name(c.derived, out);
    EXPECT_STREQ(out, c.expected) << c.derived;
  }
}

class SplitDestPath : public CheckoutTest {};

// A text that names an existing directory sets only the directory, closed with one backslash
// unless it is a bare drive. Any other text is taken as a file: the part before the last separator
// must be an existing directory, and the file gets the whole path. Letters are raised to upper
// case but slashes stay as typed. A file that already exists is accepted here, so the split does
// not guard against overwriting.
TEST_F(SplitDestPath, DirectoriesFilesAndRefusals) {
  kvrtest::make_directory(host("OUT/SUB"));
  kvrtest::write_file(host("OUT/FILE"), "x");
  const struct {
    const char* text;
    int result;
    const char* directory;  // nullptr: left as it was
    const char* file;
  } cases[] = {
      {"c:\\out", 0, "C:\\OUT\\", nullptr},
      {"C:\\OUT\\", 0, "C:\\OUT\\", nullptr},
      {"out/sub", 0, "OUT/SUB\\", nullptr},
      {"C:", 0, "C:", nullptr},
      {"Q:", -1, nullptr, nullptr},
      {"new.bas", 0, "", "NEW.BAS"},
      {"C:\\OUT\\NEW", 0, "C:\\OUT\\", "C:\\OUT\\NEW"},
      {"out/sub/new", 0, "OUT/SUB/", "OUT/SUB/NEW"},
      {"C:\\OUT\\FILE", 0, "C:\\OUT\\", "C:\\OUT\\FILE"},
      {"C:\\OUT\\FILE\\NEW", -1, nullptr, nullptr},
      {"C:\\NONE\\NEW", -1, nullptr, nullptr},
      {"X.", -1, nullptr, nullptr},
      {"C:\\OUT\\X.", -1, nullptr, nullptr},
      {"", -1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char text[kvr::LINE_BUFFER_SIZE];
    std::strcpy(text, c.text);
    // The filler tells an output that was not written from one set to the empty string: "new.bas"
    // empties the directory, a refusal leaves both buffers alone.
    char directory[kvr::DEST_DIR_SIZE] = "untouched";
    char file[kvr::CHECKOUT_PATH_SIZE] = "untouched";
    EXPECT_EQ(kvr::split_dest_path(text, directory, file), c.result) << c.text;
    EXPECT_STREQ(directory, c.directory != nullptr ? c.directory : "untouched") << c.text;
    EXPECT_STREQ(file, c.file != nullptr ? c.file : "untouched") << c.text;
  }
}

TEST_F(SplitDestPath, TextsTooLongForTheDirectoryAreRefused) {
  // A directory that exists but whose text does not fit the directory buffer.
  std::string deep = "OUT";
  while (deep.size() < kvr::DEST_DIR_SIZE) deep += "/DDDDDDDD";
  kvrtest::make_directory(host(deep));
  char text[256];
  std::snprintf(text, sizeof text, "%s", deep.c_str());
  char directory[kvr::DEST_DIR_SIZE] = "untouched";
  char file[kvr::CHECKOUT_PATH_SIZE] = "untouched";
  EXPECT_EQ(kvr::split_dest_path(text, directory, file), -1);
  // Now the directory is only the parent of a new file, which takes the other path through the
  // split; the length must be refused there too.
  std::snprintf(text, sizeof text, "%s/NEW", deep.c_str());
  EXPECT_EQ(kvr::split_dest_path(text, directory, file), -1);
  EXPECT_STREQ(directory, "untouched");
}

class FindKvrEntry : public CheckoutTest {};

// A sector holds 256 / 32 = 8 entries, so index 9 is in the second directory sector, number 2 + 1
// = 3. The search has to pass the purged PLOT at index 0 and read on into that sector to find the
// live one.
TEST_F(FindKvrEntry, NamesAsTypedPastPurgedEntriesAndAcrossSectors) {
  Volume v(3);
  v.set_entry(0, Entry{"PLOT", kvr::TYPE_PURGED, 5, 1});
  v.set_entry(1, Entry{"OTHER", kvr::TYPE_BIN, 6, 1});
  v.set_entry(9, Entry{"PLOT", kvr::TYPE_PROG, 7, 3});
  // The gap is filled because an unset entry is the end marker, and the search would stop before
  // index 9.
  for (int i = 2; i < 9; ++i) v.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 8, 1});
  v.set_entry(11, Entry{"GHOST", kvr::TYPE_PROG, 10, 1});  // entry 10 is the end marker
  make_kvr_directory("KVR", v, {});
  const int fd = kvr::dos_open("C:\\KVR\\KVRVTD.DIR", kvr::DOS_READ);
  ASSERT_GT(fd, 0);

  // Names are passed padded to ten characters, as the entry stores them. The result is the type,
  // or -1 if there is no such name, and checkout_entry receives the place and a copy of the entry.
  EXPECT_EQ(kvr::find_kvr_entry(fd, "PLOT      "), kvr::TYPE_PROG);
  EXPECT_EQ(kvr::checkout_entry.index, 9);
  EXPECT_EQ(kvr::checkout_entry.sector, 3u);
  EXPECT_EQ(kvr::checkout_entry.sector_count, 3u);
  EXPECT_EQ(Bytes(kvr::checkout_entry.entry, kvr::checkout_entry.entry + 32), Entry({"PLOT", kvr::TYPE_PROG, 7, 3}).bytes());
  // Case counts, and so does the full length: "PLO" must not match PLOT.
  EXPECT_EQ(kvr::find_kvr_entry(fd, "plot      "), -1);
  EXPECT_EQ(kvr::find_kvr_entry(fd, "PLO       "), -1);
  // Entries behind the end marker are not looked at.
  EXPECT_EQ(kvr::find_kvr_entry(fd, "GHOST     "), -1);
  kvr::best_effort(kvr::dos_close(fd));
}

}  // namespace
}  // namespace cotest
