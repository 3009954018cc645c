#include "message/TextBody.h"

#include <gtest/gtest.h>

#include "MemoryIOHandler.h"
#include "coders/IdCoderMIME.h"
#include "platform/MemoryStream.h"
#include "UsualMessage.h"
#include "message/IdMessage.h"
#include "message/IdMessageClient.h"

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

// Each line followed by CR LF.
std::string Wire(const TStringList& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The usual message with the given body lines, through the body rule and then, as the SMTP
// client does it, X-Mailer and the writer: the bytes that go after DATA.
std::string Sent(const TStringList& body) {
  test::TUsualMessage usual;
  usual.Message.SetBody(body);
  EncodeTextBody(usual.Message);
  usual.Message.ExtraHeaders().SetHeader("X-Mailer", "agent");
  test::TMemoryIOHandler peer;
  TIdMessageClient client;
  client.InstallHandler(&peer);
  client.PutMessage(usual.Message);
  return peer.Sent();
}

TEST(EncodeTextBody, GoesAsTypedOrAsUtf8QuotedPrintable) {
  const std::string mimeHeaders =
      test::UsualHeaders + Wire({"Content-Type: text/plain;", "\tcharset=\"UTF-8\"",
                                 "Content-Transfer-Encoding: quoted-printable",
                                 "Date: Sun, 13 Dec 2026 06:55:01 +0100",
                                 std::string("Message-ID: ") + test::UsualMessageId, "MIME-Version: 1.0",
                                 "X-Mailer: agent", ""});
  const std::string usualHeaders = test::UsualHeaders + test::UsualDateAndMailer + "\r\n";
  const std::string x72(72, 'x');
  TStringList long1200;
  for (int i = 0; i < 16; ++i) long1200.Add(x72 + "=");
  long1200.Add(std::string(1200 - 16 * 72, 'x'));
  const struct {
    const char* label;
    TStringList body;
    std::string sent;
  } cases[] = {
      {"short ASCII", {"any text", ".", "a=b "}, usualHeaders + Wire({"any text", "..", "a=b "})},
      {"8-bit",
       {"Zpr\xC3\xA1va \xC4\x8D\xC3\xADslo 5 \xE2\x80\x93 \xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xE2\x9C\x93",
        "",
        "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 "
        "\xC3\xBAp\xC4\x9Bl \xC4\x8F\xC3\xA1"
        "belsk\xC3\xA9 \xC3\xB3"
        "dy \xF0\x9F\x90\x8E",
        ".a=b "},
       // A character's escapes may straddle a soft break: the reader joins the bytes again.
       mimeHeaders +
           Wire({"Zpr=C3=A1va =C4=8D=C3=ADslo 5 =E2=80=93 =C3=BCn=C3=AFc=C3=B6d=C3=A9 =E2=9C=",
                 "=93", "",
                 "P=C5=99=C3=ADli=C5=A1 =C5=BElu=C5=A5ou=C4=8Dk=C3=BD k=C5=AF=C5=88 =C3=BA=",
                 "p=C4=9Bl =C4=8F=C3=A1belsk=C3=A9 =C3=B3dy =F0=9F=90=8E", "=2Ea=3Db=20"})},
      {"1200-character ASCII line", {std::string(1200, 'x')}, mimeHeaders + Wire(long1200)},
  };
  for (const auto& c : cases) EXPECT_EQ(Sent(c.body), c.sent) << c.label;
}

// The transfer encoding a body gets, and what a reader decodes from it.
TEST(EncodeTextBody, Base64WhenShorterThanQuotedPrintable) {
  const std::string cjk = "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C";  // 4 CJK + comma
  const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89";
  std::string longCjk;
  for (int i = 0; i < 200; ++i) longCjk += cjk;
  const struct {
    const char* label;
    TStringList body;
    const char* encoding;
  } cases[] = {
      {"CJK", {cjk, "OK " + cjk}, "base64"},
      {"emoji", {emoji + emoji + " ok"}, "base64"},
      {"long CJK line", {longCjk}, "base64"},
      {"Czech stays quoted-printable",
       {"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88"},
       "quoted-printable"},
      {"one emoji in Latin text stays quoted-printable", {"Backup of the server done " + emoji},
       "quoted-printable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TUsualMessage usual;
    usual.Message.SetBody(c.body);
    EncodeTextBody(usual.Message);
    EXPECT_EQ(usual.Message.ContentTransferEncoding(), c.encoding);
    std::string wire;
    for (const std::string& line : usual.Message.Body()) {
      EXPECT_LE(line.size(), 76u);
      wire += line + (std::string(c.encoding) == "base64" ? "" : "\r\n");
    }
    if (std::string(c.encoding) == "base64") {
      ASSERT_EQ(wire.size() % 4, 0u) << wire;
      TIdDecoderMIME decoder;
      TMemoryStream out;
      decoder.WriteDecoded(wire, out);
      EXPECT_EQ(out.DataString(), Wire(c.body));
    }
  }
}

// 213 KB of CJK text went as 464 KB of quoted-printable; in Base64 it takes a third more than
// the text itself, and the line ends of its 76-character lines.
TEST(EncodeTextBody, ALongCjkBodyGrowsByAboutAThird) {
  const std::string line = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82";
  TStringList body;
  size_t size = 0;
  while (size < 213 * 1024) {
    std::string l;
    for (int i = 0; i < 20; ++i) l += line;
    body.Add(l);
    size += l.size() + 2;
  }
  const size_t sent = Sent(body).size();
  RecordProperty("body_octets", static_cast<int>(size));
  RecordProperty("message_octets", static_cast<int>(sent));
  EXPECT_LT(sent, size * 4 / 3 * 78 / 76 + 1024) << "body " << size << " octets, message " << sent;
  EXPECT_GT(sent, size * 4 / 3);
}

}  // namespace
}  // namespace quillet
