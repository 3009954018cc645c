/*
 * Checks how a Message-ID is built: MessageIdFor wraps a given unique part and a right part in
 * angle brackets, and NewMessageIdUniquePart makes the unique part from the time and random bits.
 */
#include "message/MessageId.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillet {
namespace {

// The right part is what follows the sender's last "@" when that is a valid domain or address
// literal, else the host name if it is valid and dotted, else "localhost.invalid".
TEST(MessageId, RightPartIsTheSendersDomainOrTheHostsFullNameNeverABareName) {
  const struct {
    const char* from;
    const char* host;
    const char* id;
  } cases[] = {
      {"alerts@example.org", "box.example.net", "<u@example.org>"},
      {"a@b@mail.example.org", "box", "<u@mail.example.org>"},
      {"alerts@[192.0.2.1]", "box", "<u@[192.0.2.1]>"},
      {"alerts@xn--bcher-kva.example", "box", "<u@xn--bcher-kva.example>"},
      {"alerts", "box.example.net", "<u@box.example.net>"},
      {"", "box.example.net", "<u@box.example.net>"},
      {"alerts@test", "box.example.net", "<u@test>"},
      {"alerts@", "box", "<u@localhost.invalid>"},
      {"alerts@exa mple.org", "box", "<u@localhost.invalid>"},
      {"alerts@example..org", "box", "<u@localhost.invalid>"},
      {"alerts@example.org>", "box", "<u@localhost.invalid>"},
      {"", "vm", "<u@localhost.invalid>"},
      {"alerts", "", "<u@localhost.invalid>"},
      {"alerts", "bad host.example", "<u@localhost.invalid>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageIdFor("u", c.from, c.host), c.id) << c.from << " / " << c.host;
}

TEST(MessageId, UniquePartIsTimeAndNinetySixRandomBits) {
  const std::string first = NewMessageIdUniquePart();
  const std::string second = NewMessageIdUniquePart();
  // Twelve or more hex digits of time, a dot, then 24 hex digits, which carry the 96 random bits
  // at four bits each.
  const std::regex form("[0-9a-f]{12,}\\.[0-9a-f]{24}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  // Only the part from the dot on is compared, so two calls within the same time step still pass.
  EXPECT_NE(first.substr(first.find('.')), second.substr(second.find('.')));
}

}  // namespace
}  // namespace quillet
