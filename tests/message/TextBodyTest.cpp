#include "message/TextBody.h"

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "ScopedLocale.h"
#include "StringListPrinter.h"
#include "message/IdMessage.h"
#include "message/IdMessageHeaders.h"

namespace quillet {
namespace {

TEST(BodyNeedsEncoding, EightBitBytesControlsAndOverlongLines) {
  const struct {
    const char* label;
    TStringList lines;
    bool needs;
  } cases[] = {
      {"no lines", {}, false},
      {"printable ASCII and TAB", {"any text", "", "a\tb ~"}, false},
      {"998 octets", {std::string(998, 'x')}, false},
      {"999 octets", {"short", std::string(999, 'x')}, true},
      {"UTF-8 letter", {"any text", "Zpr\xC3\xA1va"}, true},
      {"DEL", {"a\x7F"}, true},
      {"ESC", {"\x1B[0m"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyNeedsEncoding(c.lines), c.needs) << c.label;
}

const std::string kFrom = "From: sender@example.com";
const std::string kSubject = "Subject: any subject";
const std::string kTo = "To: recipient@example.com";
const std::string kDate = "Date: Sun, 13 Dec 2026 06:55:01 +0100";
const std::string kMailer = "X-Mailer: agent";

// The send job's message on a fixed clock in a zone one hour east of UTC.
struct TSendJobMessage {
  explicit TSendJobMessage(const TStringList& body) {
    m.SetClock(&clock);
    m.SetTimeZoneQuery([] { return TTimeZoneInformation{TTimeZoneId::tziStandard, -60, 0, 0}; });
    m.From().SetAddress("sender@example.com");
    m.Recipients().AddItem().SetAddress("recipient@example.com");
    m.SetSubject("any subject");
    m.SetBody(body);
  }

  // The header block as the writer sends it: the SMTP client adds X-Mailer after the send job.
  TStringList Headers() {
    m.ExtraHeaders().SetHeader("X-Mailer", "agent");
    TStringList lines;
    lines.Assign(BuildHeaderList(m));
    return lines;
  }

  test::TFakeClock clock{EncodeDateTime(2026, 12, 13, 6, 55, 1, 0)};
  TIdMessage m;
};

TEST(EncodeTextBody, GoesAsTypedOrAsUtf8QuotedPrintable) {
  test::TScopedLocale locale{LANG_CZECH, SUBLANG_DEFAULT, "UTF-8"};
  const TStringList mimeHeaders{kFrom,
                                kSubject,
                                kTo,
                                "Content-Type: text/plain;",
                                "\tcharset=\"UTF-8\"",
                                "Content-Transfer-Encoding: quoted-printable",
                                kDate,
                                "MIME-Version: 1.0",
                                kMailer};
  const std::string x72(72, 'x');
  TStringList long1200;
  for (int i = 0; i < 16; ++i) long1200.Add(x72 + "=");
  long1200.Add(std::string(1200 - 16 * 72, 'x'));
  const struct {
    const char* label;
    TStringList body;
    TStringList headers;
    TStringList sent;
  } cases[] = {
      {"short ASCII", {"any text", ".", "a=b "}, {kFrom, kSubject, kTo, kDate, kMailer},
       {"any text", ".", "a=b "}},
      {"8-bit",
       {"Zpr\xC3\xA1va \xC4\x8D\xC3\xADslo 5 \xE2\x80\x93 \xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xE2\x9C\x93",
        "", "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 "
        "\xC3\xBAp\xC4\x9Bl \xC4\x8F\xC3\xA1\x62\x65lsk\xC3\xA9 \xC3\xB3\x64y \xF0\x9F\x90\x8E",
        ".a=b "},
       mimeHeaders,
       // A character's escapes may straddle a soft break: the decoder joins the bytes again.
       {"Zpr=C3=A1va =C4=8D=C3=ADslo 5 =E2=80=93 =C3=BCn=C3=AFc=C3=B6d=C3=A9 =E2=9C=", "=93", "",
        "P=C5=99=C3=ADli=C5=A1 =C5=BElu=C5=A5ou=C4=8Dk=C3=BD k=C5=AF=C5=88 =C3=BA=",
        "p=C4=9Bl =C4=8F=C3=A1belsk=C3=A9 =C3=B3dy =F0=9F=90=8E", "=2Ea=3Db=20"}},
      {"1200-character ASCII line", {std::string(1200, 'x')}, mimeHeaders, long1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TSendJobMessage job(c.body);
    EncodeTextBody(job.m);
    EXPECT_EQ(job.Headers(), c.headers);
    EXPECT_EQ(job.m.Body(), c.sent);
  }
}

}  // namespace
}  // namespace quillet
