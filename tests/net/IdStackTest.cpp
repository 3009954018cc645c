/*
 * Checks the stack's free functions without a connection: IPv4 text parsing and formatting, host
 * lookups through a counting resolver, IPv6 and bracket handling, socket error messages, the
 * tolerance list of CheckSocketResult, the socket limit of WaitForSockets, and the name checks and
 * address literals of greetings. Lookups of real names go to the system resolver.
 */
#include "net/IdStack.h"

#include <gtest/gtest.h>


namespace quillet {
namespace {

// With fewer than four parts, the last part fills all of the remaining bytes: "10.1" puts 1 in the
// low byte, and "1.2.65535" spreads 65535 over the last two bytes as 255, 255. A single number
// fills all four, so 3232235786 = 192*16777216 + 168*65536 + 1*256 + 10. Each part's upper bound
// shrinks with the bytes it must fill, so "1.16777216" is rejected.
TEST(IdStack, AddressTextForms) {
  struct {
    const char* text;
    bool valid;
    TIPv4Bytes bytes;
  } cases[] = {
      {"192.168.1.10", true, {192, 168, 1, 10}},
      {"3232235786", true, {192, 168, 1, 10}},  // one 32-bit number
      {"10.1", true, {10, 0, 0, 1}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"4294967295", true, {255, 255, 255, 255}},
      {"1.16777215", true, {1, 255, 255, 255}},
      {"1.2.65535", true, {1, 2, 255, 255}},
      {"127.1.2", true, {127, 1, 0, 2}},
      {"4294967296", false, {}},
      {"256.1", false, {}},
      {"1.16777216", false, {}},
      {"1.256.1", false, {}},
      {"1.2.65536", false, {}},
      {"192.168.1.256", false, {}},
      {"1.2.3.4.5", false, {}},
      {"a.b.c.d", false, {}},
      {"", false, {}},
      {"-1", false, {}},
      {"1.2.3.x", false, {}},
      {"mail.example.com", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIPAddress(c.text), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(TextToAddress(c.text), c.bytes) << c.text;
    } else {
      // An invalid text must raise EIdInvalidIPAddress with a message that quotes the text.
      try {
        TextToAddress(c.text);
        ADD_FAILURE() << c.text << " parsed";
      } catch (const EIdInvalidIPAddress& e) {
        EXPECT_EQ(e.what(), std::string(c.text) + " is not a valid IP address.");
      }
    }
  }
  EXPECT_EQ(AddressToText({10, 0, 0, 1}), "10.0.0.1");
  EXPECT_EQ(AddressToText({255, 0, 7, 99}), "255.0.7.99");
}

TEST(IdStackLookup, LocalhostAndAddressTextsNeedNoSystemLookup) {
  // A system lookup that is counted and always fails.
  int lookups = 0;
  // The resolver reports failure by returning a negated error number.
  const THostByName recording = [&lookups](const std::string&, TIPv4Bytes&) {
    ++lookups;
    return -WSAHOST_NOT_FOUND;
  };
  for (const char* name : {"localhost", "LOCALHOST", "LocalHost"})
    EXPECT_EQ(LookupHost(name, recording), "127.0.0.1") << name;
  // Address texts come back exactly as given, not rewritten as dotted quads.
  EXPECT_EQ(LookupHost("10.1", recording), "10.1");
  EXPECT_EQ(LookupHost("3232235786", recording), "3232235786");
  EXPECT_EQ(lookups, 0);
  // Only a real name reaches the resolver, and its failure surfaces as EIdSocketError carrying the
  // positive number.
  try {
    LookupHost("mail.example.com", recording);
    ADD_FAILURE() << "looked up";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAHOST_NOT_FOUND);
  }
  EXPECT_EQ(lookups, 1);
}

// What a connect tries for a Host: address texts as they stand, names as the resolver says.
TEST(IdStackLookup, AddressesOfAHost) {
  const struct {
    const char* host;
    bool ipv6;
    std::vector<std::string> addresses;  // empty: the lookup fails with host not found
  } cases[] = {
      {"127.0.0.1", false, {"127.0.0.1"}},
      {"::1", true, {"::1"}},
      {"[::1]", true, {"::1"}},
      {"[2001:db8::25]", true, {"2001:db8::25"}},
      {"::ffff:127.0.0.1", true, {"::ffff:127.0.0.1"}},
      {"[::1", false, {}},
      {"[127.0.0.1]", false, {}},
      {"no-such-host.invalid", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIPv6Address(c.host), c.ipv6) << c.host;
    std::vector<std::string> addresses;
    // LookupAddresses returns the error number instead of raising, and gives address texts back
    // without their brackets.
    const int error = LookupAddresses(c.host, addresses);
    EXPECT_EQ(error, c.addresses.empty() ? WSAHOST_NOT_FOUND : 0) << c.host;
    if (error == 0) {
      EXPECT_EQ(addresses, c.addresses) << c.host;
    }
  }
  // Brackets are removed only around an IPv6 address; a bracketed name is left as it is.
  EXPECT_EQ(WithoutBrackets("[::1]"), "::1");
  EXPECT_EQ(WithoutBrackets("[mx.test]"), "[mx.test]");
}

TEST(IdStack, UnknownHostRaisesHostNotFound) {
  try {
    LookupHost("no-such-host.invalid");
    FAIL() << "lookup succeeded";
  } catch (const EIdSocketError& e) {
    // The reserved .invalid name does not resolve, so the lookup raises host not found as 11001.
    EXPECT_EQ(e.ErrorNumber, 11001);
    EXPECT_EQ(std::string(e.what()), "Socket Error # 11001\r\nHost not found.");
  }
}

// Each message is "Socket Error # ", the number, CR LF, then the table's text; numbers with no
// text, such as 0 and 12345, get nothing after the CR LF.
TEST(IdStack, ErrorMessages) {
  struct {
    int number;
    const char* message;
  } cases[] = {
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {10060, "Socket Error # 10060\r\nConnection timed out."},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {11002, "Socket Error # 11002\r\nTemporary failure in name resolution."},
      {11004, "Socket Error # 11004\r\nThe name has no address."},
      {12345, "Socket Error # 12345\r\n"},
      {0, "Socket Error # 0\r\n"},
  };
  for (const auto& c : cases) {
    try {
      ThrowSocketError(c.number);
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorNumber, c.number);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Host not found belongs to the system's stack only, not to the common table.
  EXPECT_EQ(CommonSocketErrorText(11001), "");
}

// CheckSocketResult gives false for a non-negative result, true for a negative one whose number is
// in the tolerated list, and otherwise raises EIdSocketError with the positive number.
TEST(IdStack, CheckSocketResultToleratesListedNumbers) {
  EXPECT_FALSE(CheckSocketResult(0));
  EXPECT_FALSE(CheckSocketResult(5));
  EXPECT_TRUE(CheckSocketResult(-WSAECONNRESET, {WSAECONNABORTED, WSAECONNRESET}));
  try {
    CheckSocketResult(-WSAECONNREFUSED, {WSAECONNRESET});
    ADD_FAILURE() << "tolerated";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAECONNREFUSED);  // the number comes with the result
  }
}

// 65 sockets is one over the limit; both the read set and the write set are given the oversized
// list.
TEST(IdStack, WaitForSocketsRefusesMoreThan64) {
  std::vector<TSocket> many(65, 0);
  EXPECT_THROW(WaitForSockets(&many, nullptr, nullptr, TDeadline::In(0)), EIdStackSetSizeExceeded);
  try {
    WaitForSockets(nullptr, &many, nullptr, TDeadline::In(0));
  } catch (const EIdStackSetSizeExceeded& e) {
    EXPECT_STREQ(e.what(), "Set Size Exceeded.");
  }
}

// A single label, a trailing dot, an empty name and localhost names in any letter case are not
// qualified, while "localhost6.x" is. IPv4 literals are put in brackets, IPv6 ones also get the
// IPv6: tag, and an empty address gives an empty literal.
TEST(IdStackNames, GreetingNamesAndAddressLiterals) {
  const struct {
    const char* name;
    bool qualified;
  } names[] = {
      {"mail.example.org", true}, {"vm", false},          {"localhost", false},
      {"LocalHost.localdomain", false}, {"localhost6.x", true}, {"host.", false},
      {"", false},
  };
  for (const auto& c : names) EXPECT_EQ(IsFullyQualifiedName(c.name), c.qualified) << c.name;
  EXPECT_EQ(AddressLiteral("192.0.2.1"), "[192.0.2.1]");
  EXPECT_EQ(AddressLiteral("2001:db8::1"), "[IPv6:2001:db8::1]");
  EXPECT_EQ(AddressLiteral(""), "");
  // The local name depends on the machine, so it only has to be empty or qualified.
  const std::string local = LocalFullyQualifiedName();
  EXPECT_TRUE(local.empty() || IsFullyQualifiedName(local)) << local;
}

TEST(IdStack, LocalHostNameIsTheSystemName) {
  EXPECT_EQ(LocalHostName(), SockHostName());
  EXPECT_FALSE(LocalHostName().empty());
}

}  // namespace
}  // namespace quillet
