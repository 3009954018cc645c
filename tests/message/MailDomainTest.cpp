#include "message/MailDomain.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

TEST(MailDomain, DomainsOutsideAsciiGoOutInALabelsAndAsciiOnesAsTheyAre) {
  const struct {
    std::string domain;
    std::string ascii;
  } cases[] = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"M\xC3\xBCnchen.de", "xn--mnchen-3ya.de"},             // mapped to lower case first
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},                     // non-transitional: "ss" would be another domain
      {"mail.\xE4\xBE\x8B\xE3\x81\x88.test", "mail.xn--r8jz45g.test"},
      {"Example.ORG", "Example.ORG"},                          // ASCII is never touched
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"[192.0.2.1]", "[192.0.2.1]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DomainToASCII(c.domain), c.ascii) << c.domain;
}

TEST(MailDomain, WhatIdnaRefusesIsAnError) {
  const std::string refused[] = {
      "b\xFC" "cher.example",                 // ISO-8859-1, not UTF-8
      "\xE2\x99\xA5.test",                    // a symbol IDNA2008 does not allow
      "\xC3\xBC" + std::string(70, 'a') + ".test",  // a label longer than 63 octets
  };
  for (const auto& domain : refused) {
    EXPECT_THROW(DomainToASCII(domain), EIdIDNAError) << domain;
    EXPECT_THROW(AddressWithASCIIDomain("a@" + domain), EIdIDNAError) << domain;
  }
}

TEST(MailDomain, OnlyTheDomainOfAnAddressChanges) {
  EXPECT_EQ(AddressWithASCIIDomain("j\xC3\xB6rg@b\xC3\xBC" "cher.example"),
            "j\xC3\xB6rg@xn--bcher-kva.example");
  EXPECT_EQ(AddressWithASCIIDomain("a@x.test"), "a@x.test");
  EXPECT_EQ(AddressWithASCIIDomain("j\xC3\xB6rg"), "j\xC3\xB6rg");
  EXPECT_EQ(AddressWithASCIIDomain(""), "");
}

}  // namespace
}  // namespace quillet
