/*
 * Checks how the message client writes a message to an in-memory connection. It covers the
 * headers, the doubling of leading dots in body lines, the MIME layout of text parts and
 * attachments, UU and Japanese bodies, and the status and work events. The Writer fixture builds
 * the shared usual message, installs a TMemoryIOHandler as the connection, and records status
 * texts and the begin and end of write work in events. Each test then compares the exact bytes
 * sent and the event order. The last test checks the dot rule of TIdTCPStream directly, across
 * writes split at awkward points, and its lack of position, size and seek.
 */
#include "message/IdMessageClient.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "MemoryIOHandler.h"
#include "ScopedLocale.h"
#include "TempFolder.h"
#include "UsualMessage.h"
#include "message/IdMessage.h"
#include "message/IdTCPStream.h"
#include "net/IdStack.h"
#include "platform/FileStream.h"

namespace quillet {
namespace {

using test::TMemoryIOHandler;

// Each line followed by CR LF.
std::string Wire(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Boundaries expected literally in the output: mixed, related and the nested alternative one.
const std::string kMixed = "=_MoreStuf_2zzz1234sadvnqw3nerasdf";
const std::string kRelated = "=_MoreStuf_2relzzzsadvnq1234w3nerasdf";
const std::string kAlternative = "=_MoreStuf_2altzzz1234sadvnqw3nerasdf";
const std::string kPreamble = "This is a multi-part message in MIME format";
// Bytes 0 to 59: one full Base64 line of 57 bytes and a short one.
const std::string kSixtyBytes = [] {
  std::string s;
  for (int i = 0; i < 60; ++i) s += static_cast<char>(i);
  return s;
}();
// The Base64 of kSixtyBytes as the writer lays it out: 76 characters for the first 57 bytes, then
// 4 for the last 3, each line ended by CR LF.
const std::string kSixtyBytesBase64 =
    Wire({"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4", "OTo7"});

// The program's usual message, X-Mailer included, on an in-memory connection. events holds
// the status texts and the begin and end of write work.
class Writer : public testing::Test {
 protected:
  // The expected headers include test::UsualDateAndMailer, so X-Mailer is set before any test
  // runs. Only write work is recorded, as "begin N" and "end", next to every status text.
  Writer() {
    m.ExtraHeaders().SetHeader("X-Mailer", "agent");
    client.InstallHandler(&peer);
    client.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) { events.push_back(text); };
    client.OnWorkBegin = [this](TIdComponent&, TWorkMode mode, int32_t size) {
      if (mode == TWorkMode::wmWrite) events.push_back("begin " + std::to_string(size));
    };
    client.OnWorkEnd = [this](TIdComponent&, TWorkMode mode) {
      if (mode == TWorkMode::wmWrite) events.push_back("end");
    };
  }

  // Everything after the header block and its empty line.
  std::string SentBody() const { return peer.Sent().substr(peer.Sent().find("\r\n\r\n") + 4); }

  // Writes the bytes to a file in the temporary folder and adds an attachment part for that file,
  // so the writer reads the content from disk.
  TIdAttachment& Attach(const std::string& name, const std::string& bytes) {
    return m.Parts().Add<TIdAttachment>(folder.Write(name, bytes));
  }

  test::TTempFolder folder;
  test::TUsualMessage usual;
  // Binds to usual.Message while the fixture is constructed, so it must be declared after usual.
  // Edits to m change the message each test sends.
  TIdMessage& m = usual.Message;
  TMemoryIOHandler peer;
  TIdMessageClient client;
  std::vector<std::string> events;
};

// Write work begins with size 0. The second handler starts with empty output, so the empty-body
// message is compared from its first byte and ends right after the empty line.
TEST_F(Writer, UsualMessage) {
  client.PutMessage(m);
  EXPECT_EQ(peer.Sent(), test::UsualMessageData);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "Encoding text", "end"}));

  TMemoryIOHandler second;
  client.InstallHandler(&second);
  m.Body().Clear();  // an empty body: nothing after the empty line
  client.PutMessage(m);
  EXPECT_EQ(second.Sent(), test::UsualHeaders + test::UsualDateAndMailer + "\r\n");
}

// Each line whose first character is a dot gets one more dot in front. Dots elsewhere, as in "a.b"
// and " .x", are left alone.
TEST_F(Writer, EveryLineThatBeginsWithADotGetsAnother) {
  m.SetBody({".hidden", ".", "..", "a.b", "", " .x"});
  client.PutMessage(m);
  EXPECT_EQ(SentBody(), Wire({"..hidden", "..", "...", "a.b", "", " .x"}));
}

// A line break inside a body line starts a line on the wire too, so the "." after it must not
// end the data phase early (and let the rest be read as commands).
TEST_F(Writer, ADotAfterALineBreakInsideALineIsDoubledToo) {
  // A dot after a bare LF inside a line is doubled just like one after CR LF.
  m.SetBody({"a\r\n.\r\nRSET", "b\n.c"});
  client.PutMessage(m);
  EXPECT_EQ(SentBody(), "a\r\n..\r\nRSET\r\nb\n..c\r\n");
}

// With NoEncode, the raw headers and body lines go out as stored apart from dot doubling, which
// also applies to the header line, and no encoding events are raised. Passing true in the second
// call sends the headers and their empty line only.
TEST_F(Writer, NoEncodeSendsTheStoredLinesAsTheyAre) {
  m.SetNoEncode(true);
  m.RawHeaders().Add("Subject: stored");
  m.RawHeaders().Add(".odd header");
  m.SetBody({".dot", "caf\xE9"});
  client.PutMessage(m);
  EXPECT_EQ(peer.Sent(), Wire({"Subject: stored", "..odd header", "", "..dot", "caf\xE9"}));
  EXPECT_EQ(events, std::vector<std::string>{});  // no body writing of its own

  TMemoryIOHandler headersOnly;
  client.InstallHandler(&headersOnly);
  client.PutMessage(m, true);
  EXPECT_EQ(headersOnly.Sent(), Wire({"Subject: stored", "..odd header", ""}));
}

// With two text parts the message's own body is not sent, and the header says
// multipart/alternative with the mixed boundary. The first part gets text/plain and
// quoted-printable filled in, so byte E9 goes out as =E9 and its leading dot as =2E. The second
// part, set to 7bit, has its leading dot doubled instead.
TEST_F(Writer, TwoTextPartsAndNoAttachment) {
  m.SetBody({"not sent"});
  TIdText& first = m.Parts().Add<TIdText>(TStringList{"caf\xE9 au lait", ".start"});
  TIdText& second = m.Parts().Add<TIdText>(TStringList{".plain", "text"});
  second.SetContentTransfer("7bit");
  second.SetContentType("text/html");
  second.ExtraHeaders().Add("X-Part: 2");
  client.PutMessage(m);
  EXPECT_EQ(peer.Sent(), test::UsualHeaders +
                             Wire({"Content-Type: multipart/alternative; boundary=\"" + kMixed + "\"",
                                   "MIME-Version: 1.0"}) +
                             test::UsualDateAndMailer + "\r\n" +
                             Wire({kPreamble, "", "--" + kMixed, "Content-Type: text/plain",
                                   "Content-Transfer-Encoding: quoted-printable", "",
                                   "caf=E9 au lait", "=2Estart", "", "--" + kMixed,
                                   "Content-Type: text/html", "Content-Transfer-Encoding: 7bit",
                                   "X-Part: 2", "", "..plain", "text", "", "--" + kMixed + "--"}));
  // The values the writer filled in stay in the part.
  EXPECT_EQ(first.ContentType(), "text/plain");
  EXPECT_EQ(first.ContentTransfer(), "quoted-printable");
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "Encoding text", "Encoding text", "end"}));
}

TEST_F(Writer, LongQuotedPrintableLinesBreakSoftly) {
  m.SetBody({});
  m.Parts().Add<TIdText>(TStringList{std::string(80, 'x')});
  client.PutMessage(m);
  // An 80-character line is cut after 72 characters with a soft break '=' ending the first line,
  // and the other 8 follow.
  EXPECT_NE(SentBody().find(std::string(72, 'x') + "=\r\n" + std::string(8, 'x') + "\r\n"),
            std::string::npos)
      << SentBody();
}

// The single text part is not written at all. The message goes out as a plain body, "any text",
// with only MIME-Version added.
TEST_F(Writer, OneTextPartBesideABodyIsWrittenAsThePlainBody) {
  m.Parts().Add<TIdText>(TStringList{"the part"});
  client.PutMessage(m);
  // Neither the header nor the body speaks of multipart.
  EXPECT_EQ(peer.Sent(), test::UsualHeaders + Wire({"MIME-Version: 1.0"}) + test::UsualDateAndMailer + "\r\n" + "any text\r\n");
}

// With an empty body, the single text part is written as a MIME part between the preamble and the
// mixed boundaries.
TEST_F(Writer, OneTextPartWithoutBodyIsWrittenAsAPart) {
  m.SetBody({});
  m.Parts().Add<TIdText>(TStringList{"the part"});
  client.PutMessage(m);
  EXPECT_EQ(SentBody(), Wire({kPreamble, "", "--" + kMixed, "Content-Type: text/plain",
                              "Content-Transfer-Encoding: quoted-printable", "", "the part", "",
                              "--" + kMixed + "--"}));
}

// The body becomes a first text/plain part with 7bit, so its leading dot is doubled. The
// attachment's name and filename parameters go on continuation lines indented by eight blanks.
TEST_F(Writer, OneAttachmentBesideAPlainBody) {
  m.SetBody({"any text", ".dot"});
  TIdAttachment& a = Attach("data.bin", kSixtyBytes);
  client.PutMessage(m);
  EXPECT_EQ(peer.Sent(),
            test::UsualHeaders +
                Wire({"Content-Type: multipart/mixed; boundary=\"" + kMixed + "\"", "MIME-Version: 1.0"}) +
                test::UsualDateAndMailer + "\r\n" +
                Wire({kPreamble, "", "--" + kMixed, "Content-Type: text/plain",
                      "Content-Transfer-Encoding: 7bit", "", "any text", "..dot", "", "--" + kMixed,
                      "Content-Type: application/octet-stream;", "        name=\"data.bin\"",
                      "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                      "        filename=\"data.bin\"", ""}) +
                kSixtyBytesBase64 + Wire({"", "--" + kMixed + "--"}));
  EXPECT_EQ(a.ContentType(), "application/octet-stream");
  EXPECT_EQ(a.ContentTransfer(), "base64");
  EXPECT_EQ(a.Disposition(), "attachment");
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "Encoding attachment", "end"}));
}

// Values set before writing are sent as given: the inline disposition, the transfer spelling and
// the extra header all appear. The content type stays empty both in the output and in the part.
TEST_F(Writer, AttachmentValuesAlreadySetAreKept) {
  TIdAttachment& a = Attach("x.txt", "abc");
  a.SetContentTransfer("Base64");  // not exactly "base64": no type is filled in
  a.SetDisposition("inline");
  a.ExtraHeaders().Add("X-Note: kept");
  client.PutMessage(m);
  EXPECT_NE(SentBody().find(Wire({"Content-Type: ;", "        name=\"x.txt\"",
                                  "Content-Transfer-Encoding: Base64", "Content-Disposition: inline;",
                                  "        filename=\"x.txt\"", "X-Note: kept", "", "YWJj", ""})),
            std::string::npos)
      << SentBody();
  EXPECT_EQ(a.ContentType(), "");
}

// An attachment with a Content ID makes the message multipart/related, and every part, the body
// included, uses the related boundary. The Content-Id header comes after the disposition.
TEST_F(Writer, ARelatedAttachmentSwitchesTheWholeBodyToTheRelatedBoundary) {
  Attach("a.bin", "abc");
  Attach("logo.png", "xyz").SetContentID("<logo1>");
  client.PutMessage(m);
  EXPECT_NE(peer.Sent().find("Content-Type: multipart/related;"), std::string::npos);
  EXPECT_EQ(SentBody(),
            Wire({kPreamble, "", "--" + kRelated, "Content-Type: text/plain",
                  "Content-Transfer-Encoding: 7bit", "", "any text", "", "--" + kRelated,
                  "Content-Type: application/octet-stream;", "        name=\"a.bin\"",
                  "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                  "        filename=\"a.bin\"", "", "YWJj", "", "", "--" + kRelated,
                  "Content-Type: application/octet-stream;", "        name=\"logo.png\"",
                  "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                  "        filename=\"logo.png\"", "Content-Id: <logo1>", "", "eHl6", "",
                  "--" + kRelated + "--"}));
}

// Both text parts go into a nested multipart/alternative block with its own boundary, placed first
// even though the html part was added after the attachment. The attachment follows in the mixed
// body, and the message's own body is not sent.
TEST_F(Writer, TwoTextPartsAndAnAttachmentNestAnAlternativeBody) {
  m.Parts().Add<TIdText>(TStringList{"plain"});
  m.Parts().Add<TIdAttachment>(folder.Write("a.bin", "abc"));
  TIdText& html = m.Parts().Add<TIdText>(TStringList{"<p>html</p>"});
  html.SetContentType("text/html");
  client.PutMessage(m);
  EXPECT_EQ(SentBody(),
            Wire({kPreamble, "", "--" + kMixed, "Content-Type: multipart/alternative; ",
                  "        boundary=\"" + kAlternative + "\"", "", "--" + kAlternative,
                  "Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "",
                  "plain", "", "", "--" + kAlternative, "Content-Type: text/html",
                  "Content-Transfer-Encoding: quoted-printable", "", "<p>html</p>", "", "",
                  "--" + kAlternative + "--", "", "--" + kMixed,
                  "Content-Type: application/octet-stream;", "        name=\"a.bin\"",
                  "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                  "        filename=\"a.bin\"", "", "YWJj", "", "--" + kMixed + "--"}));
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "Encoding text", "Encoding text",
                                              "Encoding attachment", "end"}));
}

// A UU data line of 14 bytes has "." as its count character: it needs the extra dot.
TEST_F(Writer, UUMessageWithAnAttachment) {
  // With UU encoding no MIME headers are added. The attachment follows the body as a begin and end
  // block, and its data line carries the extra dot.
  m.SetEncoding(TIdMessageEncoding::meUU);
  m.SetBody({"see the file", ".dot"});
  Attach("hello.txt", "Hello, World!\n");
  client.PutMessage(m);
  EXPECT_EQ(peer.Sent(), test::UsualHeaders + test::UsualDateAndMailer + "\r\n" +
                             Wire({"see the file", "..dot", "", "begin 660 hello.txt",
                                   "..2&5L;&\\L(%=O<FQD(0H`", "`", "end", ""}));
}

TEST_F(Writer, JapaneseBodyGoesOutAsIso2022Jp) {
  // Under a Japanese locale with the SHIFT_JIS code page, PutBody writes the two-byte character
  // inside ISO-2022-JP escape sequences and still doubles the leading dot of ".x".
  test::TScopedLocale japanese{LANG_JAPANESE, SUBLANG_DEFAULT, "SHIFT_JIS"};
  m.SetBody({"a\x88\x9F" "b", ".x"});
  client.PutBody(m);
  EXPECT_EQ(peer.Sent(), Wire({"a\x1B$B\x30\x21\x1B(Bb", "..x"}));
}

TEST_F(Writer, FailuresPassOnAndTheWorkIsClosed) {
  // The attachment file is never written, so opening it throws EFOpenError. The end event still
  // fires, and the output stops at the empty line after the part header.
  const std::string path = folder.File("gone.bin");
  m.Parts().Add<TIdAttachment>(path);
  EXPECT_THROW(client.PutMessage(m), EFOpenError);
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(SentBody().substr(SentBody().size() - 4), "\r\n\r\n");  // up to the part header

  TMemoryIOHandler broken;
  // With the failure set up by FailSend(3, ...), only "one" and "two" reach the peer before
  // EIdSocketError passes out of PutBody. The end event is still recorded.
  broken.FailSend(3, WSAECONNRESET);
  client.InstallHandler(&broken);
  events.clear();
  m.Parts().Clear();
  m.SetBody({"one", "two", "three"});
  EXPECT_THROW(client.PutBody(m), EIdSocketError);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "Encoding text", "end"}));
  EXPECT_EQ(broken.Sent(), "one\r\ntwo\r\n");
}

TEST(IdTCPStream, DotRuleAcrossWritesReadsAndNoPosition) {
  TMemoryIOHandler peer;
  peer.AddInput("0123456789");
  TIdTCPConnection conn;
  conn.InstallHandler(&peer);
  TIdTCPStream stream(conn);
  // The stream remembers whether the next byte starts a line across separate writes. A dot after
  // CR LF or a bare LF is doubled even when the break came in an earlier write, while a dot after
  // a lone CR or in mid-line is not.
  for (const std::string piece : {".a\r\n", ".", "b\r", "\n.c", ".d\n", "", "x", ".y\n.\n"})
    EXPECT_EQ(stream.Write(piece.data(), static_cast<int64_t>(piece.size())),
              static_cast<int64_t>(piece.size()));
  EXPECT_EQ(peer.Sent(), "..a\r\n..b\r\n..c.d\nx.y\n..\n");
  EXPECT_EQ(peer.SendCalls(), 7);  // one send per write that has bytes

  // Reads pass straight through from the peer's input. Position, size and seek each return -1.
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(stream.Position(), -1);
  EXPECT_EQ(stream.Size(), -1);
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soBeginning), -1);
}

}  // namespace
}  // namespace quillet
