/*
 * Tests the string list's zero-based editing, its bounds checks and how SetText splits text into
 * lines, comparing whole lists through the list's equality.
 */
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "StringListPrinter.h"

namespace quillet {
namespace {

TEST(StringList, KeepsOrderAndDuplicatesWithZeroBasedIndexes) {
  TStringList l;
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("b"), 1);
  l.Insert(0, "a");
  l.Insert(l.Count(), "c");
  l.Put(2, "B");
  EXPECT_EQ(l, (TStringList{"a", "b", "B", "c"}));
  l.Delete(1);
  EXPECT_EQ(l, (TStringList{"a", "B", "c"}));
  TStringList copy;
  copy.Assign(l);
  l.Clear();
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, IndexOutsideTheListThrows) {
  TStringList l{"only"};
  EXPECT_THROW(l.Strings(1), std::out_of_range);
  EXPECT_THROW(l.Strings(-1), std::out_of_range);
  EXPECT_THROW(l.Put(1, "x"), std::out_of_range);
  // Insert also takes Count() as a position, so with one item 1 would append and only 2 is out of
  // range.
  EXPECT_THROW(l.Insert(2, "x"), std::out_of_range);
  EXPECT_THROW(l.Delete(1), std::out_of_range);
  try {
    l.Delete(5);
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  // The failed calls leave the list untouched.
  EXPECT_EQ(l, TStringList{"only"});
}

TEST(StringList, SetTextSplitsAtEveryKindOfLineBreak) {
  const struct {
    std::string text;
    TStringList lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\r", {"a", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  // A trailing line break adds no empty line, while "\r\n" alone gives one empty line and "\r\r\n"
  // counts as two breaks.
  for (const auto& c : cases) {
    // Starting from one old line shows that SetText replaces the content rather than adding to it.
    TStringList l{"old"};
    l.SetText(c.text);
    EXPECT_EQ(l, c.lines) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace quillet
