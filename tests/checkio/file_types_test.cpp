// The table of file types: every type a key or a switch offers is reached by
// that key or switch, no row hides another, and the fields of a row agree.
#include <gtest/gtest.h>

#include <string>

#include "console/labels.h"
#include "core/file_types.h"

namespace {

bool fills_field(const char* text) { return text != nullptr && std::string(text).size() == 8; }

TEST(FileTypes, EveryKeyAndSwitchReachesItsOwnRow) {
  for (const kvr::FileType& row : kvr::file_types()) {
    if (row.menu_page == 0) continue;
    SCOPED_TRACE(row.code);
    EXPECT_EQ(kvr::find_file_type(row.code), &row);
    EXPECT_EQ(kvr::file_type_of_key(row.menu_page, row.menu_key), &row);
    EXPECT_TRUE(fills_field(row.key_upper) && fills_field(row.key_lower));
    ASSERT_NE(row.switch_word, nullptr);
    EXPECT_EQ(kvr::file_type_of_switch(row.switch_word), &row);
  }
}

// The rules one field states and another relies on.
TEST(FileTypes, RowsAgreeWithThemselves) {
  for (const kvr::FileType& row : kvr::file_types()) {
    SCOPED_TRACE(row.code);
    // An entry only ever holds a code whose row is its own.
    const kvr::FileType* entry_row = kvr::find_file_type(row.entry_code);
    ASSERT_NE(entry_row, nullptr);
    EXPECT_EQ(entry_row->entry_code, row.entry_code);
    // A value is kept only where the entry has room for it.
    EXPECT_TRUE(row.value == kvr::EntryValue::zero || row.fields == kvr::EntryFields::impl_value);
    // The record count is checked against the record size asked for, and
    // listed beside the record size the entry holds.
    EXPECT_EQ(row.record_header, row.figures == kvr::CheckinFigures::record_size);
    EXPECT_FALSE(row.record_header && row.fields == kvr::EntryFields::impl_value);
    // The load address is asked for where it is written.
    EXPECT_EQ(row.checkin == kvr::CheckinConversion::systm, row.figures == kvr::CheckinFigures::addresses);
    // A default name keeps room after the prefix and its "_".
    EXPECT_TRUE(row.name_prefix == nullptr || std::string(row.name_prefix).size() + 1 < 8u);
  }
}

// Check in's two pages of type keys, each type's label at its key beside the
// page's own keys.
TEST(FileTypes, TypeKeyPagesCarryTheRowsLabels) {
  const char* pages[2][8][2] = {
      {{"  KVR   ", " ASCII  "},
       {"  KVR   ", "  BDAT  "},
       {"  KVR   ", "  PROG  "},
       {"  KVR   ", "  BIN   "},
       {"  KVR   ", " SYSTM  "},
       {" More   ", " Types  "},
       {"DOS text", "as ASCII"},
       {" Exit   ", "  util  "}},
      {{"  KVR   ", "  TEXT  "},
       {"  KVR   ", "  CODE  "},
       {"  KVR   ", "  DATA  "},
       {"  KVR   ", "  OMRA  "},
       {"        ", "        "},
       {" Don't  ", "  know  "},
       {"        ", "        "},
       {" Exit   ", "  util  "}},
  };
  for (int page = 1; page <= 2; ++page) {
    const kvr::LabelSet set = kvr::file_type_labels(page);
    for (int key = 0; key < 8; ++key) {
      SCOPED_TRACE(testing::Message() << "page " << page << " F" << key + 1);
      ASSERT_NE(set.keys[key].upper, nullptr);
      ASSERT_NE(set.keys[key].lower, nullptr);
      EXPECT_STREQ(set.keys[key].upper, pages[page - 1][key][0]);
      EXPECT_STREQ(set.keys[key].lower, pages[page - 1][key][1]);
    }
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
