/*
 * Checks the one-based character search helpers and the e-mail address item and list. It covers
 * how an item writes its name and address as text, how SetText splits text back into the two
 * fields, and how a list parses comma-separated mailboxes. One item table drives two suites: a
 * parameterized one checks the written text, and a loop re-parses the rows marked parsesBack, so
 * each row states both directions. Parse tests start from a stale item or list, so a pass also
 * proves that parsing replaces earlier content. The error tests show that a parse error keeps what
 * was read before it.
 */
#include "message/IdEMailAddress.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Positions count from one, so 0 means none. In "ab3d5" the first digit '3' is the third
// character. In "12a4" the first non-digit 'a' is at 3. FirstNotOf on "1234" gives 0 because every
// character is in the set.
TEST(TextHelpers, CountPositionsFromOne) {
  const TCharSet digits = TCharSet::Range('0', '9');
  EXPECT_EQ(FirstOf(digits, "ab3d5"), 3u);
  EXPECT_EQ(FirstOf(digits, "abc"), 0u);
  EXPECT_EQ(FirstNotOf(digits, "12a4"), 3u);
  EXPECT_EQ(FirstNotOf(digits, "1234"), 0u);
  EXPECT_EQ(FirstNotOf(digits, ""), 0u);
  EXPECT_EQ(FirstNotOf(TCharSet(), ""), 1u);  // an empty set wins over an empty text
  EXPECT_EQ(TrimCharSet(TCharSet(" \t"), " \t a b\t "), "a b");
  EXPECT_EQ(TrimCharSet(TCharSet(" "), "   "), "");
}

// One row of the item table. The label names the gtest case, address and name build the item, and
// text is the expected Text().
struct ItemCase {
  const char* label;
  const char* address;
  const char* name;
  const char* text;
  bool parsesBack;  // setting Text to text gives address and name again
};

// Names holding a comma, dot, quote or backslash are quoted, with quote and backslash escaped. A
// local part with a blank or quote is quoted and the address bracketed. A name equal to the
// address only in upper case is dropped, while an exactly equal name is kept in quotes. Rows with
// parsesBack false write text that does not read back as the same pair.
const ItemCase kItemCases[] = {
    {"BareAddress", "john@example.com", "", "john@example.com", true},
    {"NameAndAddress", "john@example.com", "John Smith", "John Smith <john@example.com>", true},
    {"NameWithComma", "john@example.com", "Smith, John", "\"Smith, John\" <john@example.com>",
     true},
    {"NameWithDot", "j@x.org", "J. Smith", "\"J. Smith\" <j@x.org>", true},
    {"NameWithQuoteAndBackslash", "a@b.cz", "Say \"hi\" \\ there",
     "\"Say \\\"hi\\\" \\\\ there\" <a@b.cz>", true},
    {"LocalPartWithBlank", "john doe@example.com", "", "<\"john doe\"@example.com>", true},
    {"LocalPartWithBlankAndName", "john doe@example.com", "John", "John <\"john doe\"@example.com>",
     true},
    {"LocalPartWithQuote", "a\"b@x.cz", "", "<\"a\\\"b\"@x.cz>", true},
    {"DotBeforeOtherSpecialsIsNotQuoted", "john.doe smith@x.cz", "", "john.doe smith@x.cz", false},
    {"NoAt", "postmaster", "", "postmaster", true},
    {"NoAtWithName", "postmaster", "Post", "Post <postmaster>", true},
    {"EmptyAddressWithName", "", "John", "John <>", false},
    {"BothEmpty", "", "", "", true},
    {"NameEqualToUpperCasedAddress", "abc@x.cz", "ABC@X.CZ", "<abc@x.cz>", false},
    {"NameEqualToAddressIsQuoted", "abc@x.cz", "abc@x.cz", "\"abc@x.cz\" <abc@x.cz>", true},
};

class ItemText : public testing::TestWithParam<ItemCase> {};

// Builds the item straight from address and name and compares only the written text.
TEST_P(ItemText, Reads) {
  const ItemCase& c = GetParam();
  const TIdEMailAddressItem item(c.address, c.name);
  EXPECT_EQ(item.Text(), c.text);
}

// The row label becomes the test name, so a failing row shows up by name.
INSTANTIATE_TEST_SUITE_P(Cases, ItemText, testing::ValuesIn(kItemCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The item starts with stale values, so each passing row proves that SetText overwrites both
// fields, down to empty in BothEmpty.
TEST(ItemTextRoundTrip, ParsesTheWrittenFormBack) {
  for (const ItemCase& c : kItemCases) {
    if (!c.parsesBack) continue;
    SCOPED_TRACE(c.label);
    TIdEMailAddressItem item("stale@old", "Stale");
    item.SetText(c.text);
    EXPECT_EQ(item.Address(), c.address);
    EXPECT_EQ(item.Name(), c.name);
  }
}

// An empty address is written as "<>" only when a name precedes it; with no name the address part
// is empty.
TEST(ItemText, AddressPartOfEmptyAddressIsBracketsWhenNamed) {
  EXPECT_EQ(TIdEMailAddressItem("", "John").AddressPart(), "<>");
  EXPECT_EQ(TIdEMailAddressItem("", "").AddressPart(), "");
}

struct ParseCase {
  const char* label;
  const char* text;
  const char* address;
  const char* name;
};

const ParseCase kParseCases[] = {
    {"Blank", " \t ", "", ""},
    {"AddressThenComment", "john@x.org (John Smith)", "john@x.org", ""},
    {"CommentAfterBrackets", "John Smith <john@x.org> (work)", "john@x.org", "John Smith"},
    {"TextGluedToComment", "Work(desk) <j@x.org>", "j@x.org", "Work"},
    {"TabBeforeBrackets", "John\t<j@x.org>", "j@x.org", "John"},
    {"BlanksAfterAtInsideBrackets", "Jan <jan@ x . cz >", "jan@x.cz", "Jan"},
    {"QuotedNameBlanksTrimmed", "\"  Jan Novak \" <j@x.cz>", "j@x.cz", "Jan Novak"},
    {"EscapedQuoteBeforeComma", "\"Smith\\\" , John\" <a@x>", "a@x", "Smith\" , John"},
    {"GluedOpeningQuote", "Jan\"Novak\" <j@x.cz>", "j@x.cz", "JanNovak"},
    {"EmptyBrackets", "<>", "", ""},
};

class ItemParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ItemParse, SplitsNameAndAddress) {
  const ParseCase& c = GetParam();
  TIdEMailAddressItem item("stale@old", "Stale");
  item.SetText(c.text);
  EXPECT_EQ(item.Address(), c.address);
  EXPECT_EQ(item.Name(), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemParse, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ItemParse, AtAfterBracketedAddressFailsKeepingWhatWasRead) {
  TIdEMailAddressItem item;
  try {
    item.SetText("Jan <a@x.cz> b@y.cz");
    FAIL() << "no error";
  } catch (const EIdEmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
  EXPECT_EQ(item.Name(), "Jan");
  EXPECT_EQ(item.Address(), "a@x.cz");
}

// Pairs name and address with defaulted equality and a printer, so a failed vector comparison
// prints each item as [name|address].
struct Mailbox {
  std::string name;
  std::string address;
  bool operator==(const Mailbox&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Mailbox& m) {
  return os << '[' << m.name << "|" << m.address << ']';
}

// Copies each list item into a Mailbox, by index from 0 to Count() minus one.
std::vector<Mailbox> Mailboxes(const TIdEMailAddressList& list) {
  std::vector<Mailbox> out;
  for (int i = 0; i < list.Count(); ++i)
    out.push_back({list.ItemAt(i).Name(), list.ItemAt(i).Address()});
  return out;
}

struct ListCase {
  const char* label;
  const char* value;
  std::vector<Mailbox> items;
};

// Commas inside quotes or a comment do not split mailboxes. In a group "Team: ... ;" only the
// members become items. Empty entries between commas are skipped. "<>" between commas is dropped,
// but alone it yields one empty item.
const ListCase kListCases[] = {
    {"Single", "a@x.org", {{"", "a@x.org"}}},
    {"Empty", "   ", {}},
    {"QuotedComma",
     "\"Smith, John\" <j@x.org>, b@y.org",
     {{"Smith, John", "j@x.org"}, {"", "b@y.org"}}},
    {"CommentWithComma", "j@x.org (Smith, John), b@y.org", {{"", "j@x.org"}, {"", "b@y.org"}}},
    {"NamesAndBrackets",
     "John Smith <j@x.org>,Jane <k@y.org>",
     {{"John Smith", "j@x.org"}, {"Jane", "k@y.org"}}},
    {"Group",
     "Team: a@x.org, b@y.org;, c@z.org",
     {{"", "a@x.org"}, {"", "b@y.org"}, {"", "c@z.org"}}},
    {"OnlyCommasAndBlanks", " , ,\t ,", {}},
    {"EmptyBracketsBetweenCommas", "a@x.org, <>, b@y.org", {{"", "a@x.org"}, {"", "b@y.org"}}},
    {"EmptyBracketsAlone", "<>", {{"", ""}}},
};

class ListParse : public testing::TestWithParam<ListCase> {};

TEST_P(ListParse, FindsMailboxes) {
  const ListCase& c = GetParam();
  TIdEMailAddressList list;
  // A stale item is added first, and no expected list holds it, so ParseAddresses must empty the
  // list before parsing.
  list.AddItem().SetAddress("stale@old");
  list.ParseAddresses(c.value);
  EXPECT_EQ(Mailboxes(list), c.items);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListParse, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ListParse, AtOutsideAddressEndsTheParseKeepingTheItems) {
  TIdEMailAddressList list;
  try {
    list.ParseAddresses("a@x.org, <b@y.org> c@z.org, d@w.org");
    FAIL() << "no error";
  } catch (const EIdEmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
  EXPECT_EQ(Mailboxes(list), (std::vector<Mailbox>{{"", "a@x.org"}, {"", "b@y.org"}}));
}

// Assignment copies the items. Renaming a's first item and adding a second leave b with its one
// original item, and reading b past its end throws out_of_range.
TEST(AddressList, CopiesItemsOnAssignment) {
  TIdEMailAddressList a;
  a.AddItem() = TIdEMailAddressItem("a@x.org", "A");
  TIdEMailAddressList b;
  b = a;
  a.ItemAt(0).SetName("changed");
  a.AddItem();
  EXPECT_EQ(Mailboxes(b), (std::vector<Mailbox>{{"A", "a@x.org"}}));
  EXPECT_THROW(b.ItemAt(1), std::out_of_range);
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
}

}  // namespace
}  // namespace quillet
