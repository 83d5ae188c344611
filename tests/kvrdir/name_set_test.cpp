// The flat set of DOS names Pack keeps: the same answers as an ordinary set
// over many names, through its growth, for names that differ only in case or
// in the last character, and for names too long for a slot.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "kvrdir/name_set.h"

namespace {

TEST(NameSet, AnswersAsAnOrdinarySetThroughGrowth) {
  kvr::NameSet names;
  std::set<std::string> model;
  char name[16];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(name, sizeof name, "F%07d.%c%02d", (i * 7919) % 50000, 'A' + i % 3, i % 97);
    EXPECT_TRUE(names.insert(name));
    model.insert(name);
  }
  EXPECT_EQ(names.size(), model.size());
  for (int i = 0; i < 60000; ++i) {
    std::snprintf(name, sizeof name, "F%07d.%c%02d", i, 'A' + i % 3, i % 97);
    ASSERT_EQ(names.contains(name), model.count(name) != 0) << name;
  }
  for (const std::string& kept : model) ASSERT_TRUE(names.contains(kept.c_str())) << kept;
}

TEST(NameSet, NamesDifferingInCaseOrOneCharacterAreApart) {
  kvr::NameSet names;
  EXPECT_TRUE(names.insert("PROG____._01"));
  EXPECT_TRUE(names.insert("PROG____._01"));
  EXPECT_EQ(names.size(), 1u) << "a name kept twice is one name";
  EXPECT_TRUE(names.contains("PROG____._01"));
  EXPECT_FALSE(names.contains("prog____._01"));
  EXPECT_FALSE(names.contains("PROG____._0"));
  EXPECT_FALSE(names.contains("PROG____._012"));
  EXPECT_FALSE(names.contains(""));
  EXPECT_FALSE(names.insert("")) << "an empty name marks a free slot";
  EXPECT_TRUE(names.insert("ABCDEFGHIJKLMNO")) << "15 characters fill a slot";
  EXPECT_FALSE(names.insert("ABCDEFGHIJKLMNOP")) << "16 leave no room for its end";
  EXPECT_FALSE(names.contains("ABCDEFGHIJKLMNOP"));
  names.clear();
  EXPECT_EQ(names.size(), 0u);
  EXPECT_FALSE(names.contains("PROG____._01"));
  EXPECT_TRUE(names.insert("PROG____._01"));
  EXPECT_TRUE(names.contains("PROG____._01"));
}

}  // namespace
