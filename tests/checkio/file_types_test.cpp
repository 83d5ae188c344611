// The table of file types: every type a key or a switch offers is reached by
// that key or switch, and no row hides another.
#include <gtest/gtest.h>

#include <string>

#include "core/file_types.h"

namespace {

TEST(FileTypes, EveryKeyAndSwitchReachesItsOwnRow) {
  const std::uint16_t codes[] = {kvr::TYPE_ASCII, kvr::TYPE_DOS_TEXT, kvr::TYPE_SYSTM, kvr::TYPE_OMRA,
                                 kvr::TYPE_PROG,  kvr::TYPE_BDAT,     kvr::TYPE_BIN,   kvr::TYPE_DATA,
                                 kvr::TYPE_CODE,  kvr::TYPE_TEXT};
  for (std::uint16_t code : codes) {
    SCOPED_TRACE(code);
    const kvr::FileType* row = kvr::find_file_type(code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(kvr::file_type_of_key(row->menu_page, row->menu_key), row);
    ASSERT_NE(row->switch_word, nullptr);
    EXPECT_EQ(kvr::file_type_of_switch(row->switch_word), row);
  }
}

TEST(FileTypes, SwitchWordsAsCheckInReadsThem) {
  const struct {
    const char* word;
    std::uint16_t code;
  } cases[] = {{"D", kvr::TYPE_BDAT},     {"DX", kvr::TYPE_BDAT}, {"DATA", kvr::TYPE_DATA},
               {"DATAX", kvr::TYPE_BDAT}, {"T", kvr::TYPE_DOS_TEXT}, {"TEX", kvr::TYPE_DOS_TEXT},
               {"TEXT", kvr::TYPE_TEXT},  {"SYS", kvr::TYPE_SYSTM}, {"U", kvr::TYPE_OMRA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const kvr::FileType* row = kvr::file_type_of_switch(c.word);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->code, c.code);
  }
  EXPECT_EQ(kvr::file_type_of_switch("Z"), nullptr);
  EXPECT_EQ(kvr::file_type_of_switch("N"), nullptr);
  // DOS text is checked in as ASCII; no entry holds its own code.
  EXPECT_EQ(kvr::find_file_type(kvr::TYPE_DOS_TEXT)->entry_code, kvr::TYPE_ASCII);
}

}  // namespace
