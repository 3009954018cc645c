#include "message/MailboxEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

TEST(MailboxEntry, AnAddressAloneOrANameAndTheAddressInBracketsIsReadAsWritten) {
  const struct {
    const char* entry;
    const char* address;
    const char* name;
  } cases[] = {
      {"a@x.test", "a@x.test", ""},
      {"  a@x.test\t", "a@x.test", ""},
      {"first.last+tag@sub.x.test", "first.last+tag@sub.x.test", ""},
      {"root@[192.0.2.1]", "root@[192.0.2.1]", ""},
      {"Alerts <a@x.test>", "a@x.test", "Alerts"},
      {"Alerts<a@x.test>", "a@x.test", "Alerts"},
      {"J. R. Doe <j@x.test>", "j@x.test", "J. R. Doe"},
      {"<a@x.test>", "a@x.test", ""},
      {"Alerts < a@x.test >", "a@x.test", "Alerts"},
      {"\"Doe, John\" <j@x.test>", "j@x.test", "Doe, John"},
      {"\"say \\\"hi\\\" <now>\" <j@x.test>", "j@x.test", "say \"hi\" <now>"},
      {"Jan Dvo\xC5\x99\xC3\xA1k <jan@x.test>", "jan@x.test", "Jan Dvo\xC5\x99\xC3\xA1k"},
      {"j\xC3\xB6rg@b\xC3\xBC" "cher.test", "j\xC3\xB6rg@b\xC3\xBC" "cher.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TIdEMailAddressItem item;
    ASSERT_TRUE(ReadMailboxEntry(c.entry, item));
    EXPECT_EQ(item.Address(), c.address);
    EXPECT_EQ(item.Name(), c.name);
  }
}

// Each of these the header parser would repair, cut or read as something else.
TEST(MailboxEntry, WhatWouldHaveToBeRepairedOrCutIsNoMailbox) {
  const char* const entries[] = {
      "<a@x.test",                     // a stray "<"
      "a@x.test>",                     // a stray ">"
      "a b@x.test",                    // a blank in the local part
      "a@x .test",                     // and in the domain
      "a@x.test (Alerts)",             // a comment
      "(Alerts) a@x.test",
      "Alerts <a@x.test> (admin)",
      "Alerts a@x.test",               // a name without brackets
      "a@b@x.test",                    // two "@"
      "a@x.test> NOTIFY=NEVER",        // what would change the command
      "Alerts <a@x.test>>",
      "Alerts <<a@x.test>",
      "Alerts <a@x.test> b@x.test",
      "<a@x.test>@b",
      "x.test",                        // no "@"
      "@x.test",
      "a@",
      "a..b@x.test",                   // dots that are no dot-atom
      ".a@x.test",
      "a@x..test",
      "a@x.test.",
      "\"a b\"@x.test",                // a quoted local part
      "a@[192.0.2.1",                  // an address literal cut short
      "a@[192.0.2 .1]",
      "Alerts <>",                     // no address
      "<>",
      "\"Doe, John <j@x.test>",        // a name whose quote does not end
      "\"Doe\" John <j@x.test>",       // a quoted and an unquoted word
      "Doe, John <j@x.test>",          // a comma outside quotes: two entries, this one whole
      "Doe \"John\" <j@x.test>",
      "Group: a@x.test;",              // group syntax
      "a@x.test;",
      "",
      "   ",
  };
  for (const char* entry : entries) {
    TIdEMailAddressItem item("kept@x.test", "Kept");
    EXPECT_FALSE(ReadMailboxEntry(entry, item)) << entry;
    EXPECT_EQ(item.Address(), "kept@x.test") << entry;
    EXPECT_EQ(item.Name(), "Kept") << entry;
  }
}

TEST(MailboxEntry, ListsSplitAtCommasOutsideQuotedNames) {
  using Entries = std::vector<std::string_view>;
  const struct {
    const char* list;
    Entries entries;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"a@x.test", {"a@x.test"}},
      {"a@x.test, Bob <b@x.test>,c@x.test", {"a@x.test", "Bob <b@x.test>", "c@x.test"}},
      {"a@x.test,", {"a@x.test"}},
      {"\"Doe, John\" <j@x.test>, a@x.test", {"\"Doe, John\" <j@x.test>", "a@x.test"}},
      {"\"a \\\", b\" <j@x.test>, c", {"\"a \\\", b\" <j@x.test>", "c"}},
      {"\"unended, a@x.test", {"\"unended, a@x.test"}},
      {"Doe, John <j@x.test>", {"Doe", "John <j@x.test>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitMailboxEntries(c.list), c.entries) << c.list;
}

TEST(MailboxEntry, PlainAddresses) {
  EXPECT_TRUE(IsPlainAddress("a@x.test"));
  EXPECT_TRUE(IsPlainAddress("!#$%&'*+-/=?^_`{|}~@x.test"));
  EXPECT_TRUE(IsPlainAddress("a@[IPv6:2001:db8::1]"));
  EXPECT_FALSE(IsPlainAddress("a@x.test "));
  EXPECT_FALSE(IsPlainAddress("a\"b@x.test"));
  EXPECT_FALSE(IsPlainAddress("a@[x]y"));
}

}  // namespace
}  // namespace quillet
