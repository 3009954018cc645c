#include "message/TextBody.h"

#include <gtest/gtest.h>

#include "MemoryIOHandler.h"
#include "coders/IdCoderMIME.h"
#include "UsualMessage.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "platform/Format.h"
#include "message/IdMessage.h"
#include "message/IdMessageClient.h"

namespace quillet {
namespace {

TEST(BodyNeedsEncoding, EightBitBytesControlsAndOverlongLines) {
  const std::string x998(998, 'x');
  const struct {
    const char* label;
    std::string text;
    bool needs;
  } cases[] = {
      {"no lines", "", false},
      {"printable ASCII and TAB", "any text\r\n\r\na\tb ~\n", false},
      {"998 octets", x998, false},
      {"998 octets to each line, whatever ends it", x998 + "\r" + x998 + "\n" + x998 + "\r\n" + x998,
       false},
      {"999 octets", "short\n" + x998 + "x", true},
      {"UTF-8 letter", "any text\nZpr\xC3\xA1va", true},
      {"DEL", "a\x7F", true},
      {"ESC", "\x1B[0m", true},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyNeedsEncoding(c.text), c.needs) << c.label;
}

// A body is labelled with the charset its bytes are in, never UTF-8 for other bytes.
TEST(BodyCharset, UTF8TextElseTheLocalesCodeSetElseISO88591) {
  const struct {
    const char* label;
    const char* codeSet;
    std::string text;
    const char* charset;
  } cases[] = {
      {"UTF-8 in the C locale", "ANSI_X3.4-1968", "Zpr\xC3\xA1va", "UTF-8"},
      {"ASCII with a long line", "ISO-8859-2", std::string(1000, 'x'), "UTF-8"},
      {"UTF-8 in a Latin-2 locale", "ISO-8859-2", "Zpr\xC3\xA1va", "UTF-8"},
      {"Latin-2 bytes in a Latin-2 locale", "ISO-8859-2", "Zpr\xE1va", "ISO-8859-2"},
      {"Shift_JIS bytes in a Shift_JIS locale", "SHIFT_JIS", "\x88\x9F", "SHIFT_JIS"},
      {"Latin-1 bytes in the C locale", "ANSI_X3.4-1968", "Zpr\xE1va", "ISO-8859-1"},
      {"Latin-1 bytes in a UTF-8 locale", "UTF-8", "Zpr\xE1va", "ISO-8859-1"},
  };
  for (const auto& c : cases) {
    test::TScopedLocale locale(LANG_ENGLISH, SUBLANG_DEFAULT, c.codeSet);
    EXPECT_EQ(BodyCharset(c.text), c.charset) << c.label;
    TIdMessage m;
    SetTextBody(m, c.text);
    EXPECT_EQ(m.CharSet(), c.charset) << c.label;
  }
}

// Each line followed by CR LF.
std::string Wire(const TStringList& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The lines joined by LF, as a pipe gives a body.
std::string Text(const TStringList& lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "\n") + l;
  return s;
}

// The usual message with the given body text, through the body rule and then, as the SMTP
// client does it, X-Mailer and the writer: the bytes that go after DATA.
std::string Sent(const std::string& body) {
  test::TUsualMessage usual;
  SetTextBody(usual.Message, body);
  usual.Message.ExtraHeaders().SetHeader("X-Mailer", "agent");
  test::TMemoryIOHandler peer;
  TIdMessageClient client;
  client.InstallHandler(&peer);
  client.PutMessage(usual.Message);
  return peer.Sent();
}

TEST(SetTextBody, GoesAsTypedOrAsUtf8QuotedPrintable) {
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
  for (const auto& c : cases) EXPECT_EQ(Sent(Text(c.body)), c.sent) << c.label;
}

// The transfer encoding a body gets, and what a reader decodes from it.
TEST(SetTextBody, Base64WhenShorterThanQuotedPrintable) {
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
    SetTextBody(usual.Message, Text(c.body));
    EXPECT_EQ(usual.Message.ContentTransferEncoding(), c.encoding);
    std::string wire;
    WriteTextBody(usual.Message.BodyText(), usual.Message.ContentTransferEncoding(),
                  [&](std::string_view piece) { wire += piece; });
    std::string joined;
    for (const std::string& line : SplitLines(wire)) {
      EXPECT_LE(line.size(), 76u);
      joined += line;
    }
    if (std::string(c.encoding) == "base64") {
      ASSERT_EQ(joined.size() % 4, 0u) << joined;
      EXPECT_EQ(TIdDecoderMIME().DecodeText(joined), Wire(c.body));
    }
  }
}

// 213 KB of CJK text went as 464 KB of quoted-printable; in Base64 it takes a third more than
// the text itself, and the line ends of its 76-character lines.
TEST(SetTextBody, ALongCjkBodyGrowsByAboutAThird) {
  const std::string line = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82";
  TStringList body;
  size_t size = 0;
  while (size < 213 * 1024) {
    std::string l;
    for (int i = 0; i < 20; ++i) l += line;
    body.Add(l);
    size += l.size() + 2;
  }
  const size_t sent = Sent(Text(body)).size();
  RecordProperty("body_octets", static_cast<int>(size));
  RecordProperty("message_octets", static_cast<int>(sent));
  EXPECT_LT(sent, size * 4 / 3 * 78 / 76 + 1024) << "body " << size << " octets, message " << sent;
  EXPECT_GT(sent, size * 4 / 3);
}

// A line longer than what is encoded at a time goes out as one encoded line, across the pieces
// the writer takes: no soft break lost or doubled, and no dot of the data phase added where a
// piece begins inside the line.
TEST(SetTextBody, ALineLongerThanAPieceIsEncodedWhole) {
  std::string dots;
  while (dots.size() < 200 * 1024) dots += "a.";
  for (const std::string lead : {"", "x", "xy", "xyz"}) {
    SCOPED_TRACE("lead " + lead);
    const std::string line = lead + dots;
    const std::string sent = Sent(line);
    const size_t body = sent.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(sent.substr(body + 4), EncodeQuotedPrintableLine(line));
  }
}

// Any body, however its lines end, goes out as the same bytes as the line list it splits into.
TEST(SetTextBody, LineEndsOfEveryKindSplitAsTheLineList) {
  const struct {
    const char* label;
    std::string text;
    TStringList lines;
  } cases[] = {
      {"empty", "", {}},
      {"one line break", "\n", {""}},
      {"closing break adds no line", "a\r\n", {"a"}},
      {"CR, LF and CR LF", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"CR CR LF", "a\r\r\n", {"a", ""}},
      {"empty lines kept", "a\n\n\nb", {"a", "", "", "b"}},
  };
  for (const auto& c : cases) {
    std::string wire;
    WriteTextBody(c.text, "", [&](std::string_view piece) { wire += piece; });
    EXPECT_EQ(wire, Wire(c.lines)) << c.label;
  }
}

}  // namespace
}  // namespace quillet
