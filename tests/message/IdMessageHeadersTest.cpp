/*
 * Checks the header block that BuildHeaderList makes for a TIdMessage by comparing whole line
 * lists with expected text. The HeaderBlock fixture wraps the usual test message, adds an X-Mailer
 * extra header and holds a Czech single-byte locale, so each test starts from six known lines. The
 * tests cover Content-Type and MIME-Version as they follow from charset, encoding and parts, the
 * fixed order of all header fields, priority lines, stored raw and extra headers, the date from
 * the fake clock, encoded words for 8-bit text, the charset event, newsgroup quoting, and the
 * exceptions for UU messages and a failing zone query. Several tests also read ContentType back,
 * because building the headers writes the chosen multipart type into the message itself.
 */
#include "message/IdMessageHeaders.h"

#include <gtest/gtest.h>

#include <functional>

#include "FakeClock.h"
#include "ScopedLocale.h"
#include "StringListPrinter.h"
#include "UsualMessage.h"
#include "message/IdMessage.h"
#include "message/MailDate.h"

namespace quillet {
namespace {

// Content-Type values expected for multipart messages, compared as plain text; kMixed and
// kAlternative share one boundary, so those cases differ only in the subtype.
const std::string kMixed = "multipart/mixed; boundary=\"=_MoreStuf_2zzz1234sadvnqw3nerasdf\"";
const std::string kAlternative = "multipart/alternative; boundary=\"=_MoreStuf_2zzz1234sadvnqw3nerasdf\"";
const std::string kRelated =
    "multipart/related; type=\"multipart/alternative\"; boundary=\"=_MoreStuf_2relzzzsadvnq1234w3nerasdf\"";

// The program's usual message, X-Mailer included as the SMTP client sets it, under a
// single-byte Czech locale, so whole header blocks can be compared byte for byte.
class HeaderBlock : public testing::Test {
 protected:
  // Set in ExtraHeaders, so in every expected list it comes last, after all the generated lines.
  HeaderBlock() { m.ExtraHeaders().SetHeader("X-Mailer", "agent"); }

  // Copies the built header list into a TStringList, so it compares directly with the list
  // literals used below.
  TStringList Build() {
    TStringList lines;
    lines.Assign(BuildHeaderList(m));
    return lines;
  }

  test::TUsualMessage usual;
  // After usual, so it stands in for the usual English locale while the test runs.
  test::TScopedLocale locale{LANG_CZECH, SUBLANG_DEFAULT, "ISO-8859-2"};
  // Both are references into usual, which is declared before them and so is built first.
  test::TFakeClock& clock = usual.Clock;
  TIdMessage& m = usual.Message;
};

// The six lines of the usual message, in the order the builder writes them when no other field is
// set.
const std::string kFrom = "From: sender@example.com";
const std::string kSubject = "Subject: any subject";
const std::string kTo = "To: recipient@example.com";
const std::string kDate = "Date: Sun, 13 Dec 2026 06:55:01 +0100";
const std::string kMessageId = std::string("Message-ID: ") + test::UsualMessageId;
const std::string kMailer = "X-Mailer: agent";

// ContentType stays empty: with no charset, no content fields and no parts, the builder has no
// type to choose.
TEST_F(HeaderBlock, UsualMessageHasExactlySixLines) {
  EXPECT_EQ(Build(), (TStringList{kFrom, kSubject, kTo, kDate, kMessageId, kMailer}));
  EXPECT_EQ(m.ContentType(), "");
}

// Each case gives the setup, the expected lines, and the ContentType that building leaves in the
// message.
TEST_F(HeaderBlock, ContentTypeAndMimeVersionByFieldsAndParts) {
  const struct {
    const char* name;
    std::function<void(TIdMessage&)> setup;
    TStringList lines;
    std::string contentType;  // as it stays in the message
  } cases[] = {
      {"charset without a content type",
       [](TIdMessage& m) { m.SetCharSet("ISO-8859-1"); },
       {kFrom, kSubject, kTo, "Content-Type: charset=\"ISO-8859-1\"", kDate, kMessageId, kMailer},
       "charset=\"ISO-8859-1\""},
      {"charset after a content type",
       [](TIdMessage& m) {
         // Setting the charset after the type folds it into the stored value as a second line, so
         // the header is written as two lines.
         m.SetContentType("text/plain");
         m.SetCharSet("ISO-8859-1");
       },
       {kFrom, kSubject, kTo, "Content-Type: text/plain;", "\tcharset=\"ISO-8859-1\"", kDate, kMessageId, kMailer},
       "text/plain;\r\n\tcharset=\"ISO-8859-1\""},
      {"content type and transfer encoding without parts",
       [](TIdMessage& m) {
         // With no parts, the transfer encoding gets its own line and no MIME-Version line is
         // written.
         m.SetContentType("text/plain");
         m.SetContentTransferEncoding("8bit");
       },
       {kFrom, kSubject, kTo, "Content-Type: text/plain", "Content-Transfer-Encoding: 8bit", kDate, kMessageId, kMailer},
       "text/plain"},
      {"one attachment",
       [](TIdMessage& m) { m.Parts().Add<TIdAttachment>("/tmp/report.pdf"); },
       {kFrom, kSubject, kTo, "Content-Type: " + kMixed, "MIME-Version: 1.0", kDate, kMessageId, kMailer},
       kMixed},
      {"a related attachment beside a plain one",
       [](TIdMessage& m) {
         // A part with a Content-ID makes the type multipart/related with a type parameter, even
         // with a plain attachment beside it.
         m.Parts().Add<TIdAttachment>("/tmp/report.pdf");
         m.Parts().Add<TIdAttachment>("/tmp/logo.png").SetContentID("<logo@example.com>");
       },
       {kFrom, kSubject, kTo, "Content-Type: " + kRelated, "MIME-Version: 1.0", kDate, kMessageId, kMailer},
       kRelated},
      {"attachments and text parts",
       [](TIdMessage& m) {
         // An attachment wins over a text part: the type is multipart/mixed, not alternative.
         m.Parts().Add<TIdText>();
         m.Parts().Add<TIdAttachment>("/tmp/report.pdf");
       },
       {kFrom, kSubject, kTo, "Content-Type: " + kMixed, "MIME-Version: 1.0", kDate, kMessageId, kMailer},
       kMixed},
      {"text parts only",
       [](TIdMessage& m) {
         // Text parts alone give multipart/alternative.
         m.Parts().Add<TIdText>();
         m.Parts().Add<TIdText>();
       },
       {kFrom, kSubject, kTo, "Content-Type: " + kAlternative, "MIME-Version: 1.0", kDate, kMessageId, kMailer},
       kAlternative},
      {"one text part and no body lines",
       [](TIdMessage& m) {
         // With the body emptied, a single text part is enough for multipart/alternative.
         m.Body().Clear();
         m.Parts().Add<TIdText>();
       },
       {kFrom, kSubject, kTo, "Content-Type: " + kAlternative, "MIME-Version: 1.0", kDate, kMessageId, kMailer},
       kAlternative},
      // The body lines are written in place of the single text part: a plain body, no multipart.
      {"one text part beside body lines",
       [](TIdMessage& m) {
         // The type stays the message's own, but the part still brings the MIME-Version line.
         m.SetContentType("text/plain");
         m.Parts().Add<TIdText>();
       },
       {kFrom, kSubject, kTo, "Content-Type: text/plain", "MIME-Version: 1.0", kDate, kMessageId, kMailer},
       "text/plain"},
      {"multipart type replaces the creator's and takes the charset",
       [](TIdMessage& m) {
         // The stored ContentType becomes the multipart value with the charset added as a folded
         // parameter after the boundary.
         m.SetContentType("text/plain");
         m.SetCharSet("UTF-8");
         m.Parts().Add<TIdAttachment>("/tmp/report.pdf");
       },
       // Longer than 78 with text after the quoted boundary: folded at the blank before it.
       {kFrom, kSubject, kTo, "Content-Type: multipart/mixed;",
        " boundary=\"=_MoreStuf_2zzz1234sadvnqw3nerasdf\";", "\tcharset=\"UTF-8\"", "MIME-Version: 1.0",
        kDate, kMessageId, kMailer},
       kMixed + ";\r\n\tcharset=\"UTF-8\""},
      {"UU message: body and a plain attachment, no MIME line",
       [](TIdMessage& m) {
         // In UU mode no Content-Type, transfer encoding or MIME-Version line is written, and the
         // stored type ends as text/plain without the charset parameter the MIME case adds.
         m.SetEncoding(TIdMessageEncoding::meUU);
         m.SetContentType("text/plain");
         m.SetCharSet("ISO-8859-1");
         m.SetContentTransferEncoding("7bit");
         m.Parts().Add<TIdAttachment>("/tmp/report.pdf");
       },
       {kFrom, kSubject, kTo, kDate, kMessageId, kMailer},
       "text/plain"},
  };
  // Each pass resets the body, parts, encoding and content fields, so no case sees values left by
  // an earlier one.
  for (const auto& c : cases) {
    m.ResetBodyAndParts();
    m.Body().Add("any text");
    m.SetEncoding(TIdMessageEncoding::meMIME);
    m.SetContentType("");
    m.SetCharSet("");
    m.SetContentTransferEncoding("");
    c.setup(m);
    EXPECT_EQ(Build(), c.lines) << c.name;
    EXPECT_EQ(m.ContentType(), c.contentType) << c.name;
  }
}

// Bcc and Content-Disposition are set but have no line in the expected block, and X-Priority comes
// between Message-ID and the extra headers.
TEST_F(HeaderBlock, EveryHeaderInItsOrder) {
  m.From().SetName("Jan Novak");
  // An address with a name is written as a quoted name in angle brackets, and list items are
  // joined by a comma and a blank.
  m.Recipients().AddItem() = TIdEMailAddressItem("second@example.com", "Second");
  m.CCList().AddItem().SetAddress("cc@example.com");
  m.BccList().AddItem().SetAddress("hidden@example.com");
  // Newsgroup names are joined by a comma with no blank.
  m.NewsGroups().Add("comp.mail");
  m.NewsGroups().Add("alt.test");
  m.SetContentType("text/plain");
  m.SetContentTransferEncoding("7bit");
  m.SetContentDisposition("inline");
  m.Sender().SetText("Relay <relay@example.com>");
  m.ReplyTo().AddItem().SetAddress("reply@example.com");
  m.SetOrganization("Example Ltd");
  m.ReceiptRecipient().SetAddress("receipts@example.com");
  m.SetReferences("<a@example.com> <b@example.com>");
  m.SetDate(EncodeDateTime(2010, 1, 1, 0, 0, 0, 0));
  m.SetPriority(TIdMessagePriority::mpHigh);
  m.SetMsgId("<id@example.com>");
  EXPECT_EQ(Build(), (TStringList{
                         "From: \"Jan Novak\" <sender@example.com>",
                         kSubject,
                         "To: recipient@example.com, \"Second\" <second@example.com>",
                         "Cc: cc@example.com",
                         "Newsgroups: comp.mail,alt.test",
                         "Content-Type: text/plain",
                         "Content-Transfer-Encoding: 7bit",
                         "Sender: Relay <relay@example.com>",
                         "Reply-To: reply@example.com",
                         "Organization: Example Ltd",
                         "Disposition-Notification-To: receipts@example.com",
                         "References: <a@example.com> <b@example.com>",
                         "Date: Fri, 1 Jan 2010 00:00:00 +0100",
                         "Message-ID: <id@example.com>",
                         "X-Priority: 2",
                         kMailer,
                     }));
}

// mpNormal writes no line; the other levels give 1, 2, 4 and 5.
TEST_F(HeaderBlock, PriorityLine) {
  const struct {
    TIdMessagePriority priority;
    const char* line;  // nullptr: no X-Priority line
  } cases[] = {
      {TIdMessagePriority::mpHighest, "X-Priority: 1"}, {TIdMessagePriority::mpHigh, "X-Priority: 2"},
      {TIdMessagePriority::mpNormal, nullptr},         {TIdMessagePriority::mpLow, "X-Priority: 4"},
      {TIdMessagePriority::mpLowest, "X-Priority: 5"},
  };
  for (const auto& c : cases) {
    m.SetPriority(c.priority);
    // The priority line, when there is one, goes between Message-ID and X-Mailer.
    TStringList expected{kFrom, kSubject, kTo, kDate, kMessageId};
    if (c.line) expected.Add(c.line);
    expected.Add(kMailer);
    EXPECT_EQ(Build(), expected) << static_cast<int>(c.priority);
  }
}

// A stored Subject or Date line keeps its position but gets the generated value, its continuation
// line is dropped, other stored lines such as Received stay, and the remaining generated fields
// follow in their usual order.
TEST_F(HeaderBlock, StoredLinesKeepTheirPlace) {
  m.RawHeaders().Add("Subject: stored");
  m.RawHeaders().Add(" stored continuation");
  m.RawHeaders().Add("Received: from relay");
  m.RawHeaders().Add("Date: Mon, 1 Jan 2001 00:00:00 +0000");
  EXPECT_EQ(Build(), (TStringList{kSubject, "Received: from relay", kDate, kFrom, kTo, kMessageId, kMailer}));
  EXPECT_EQ(m.RawHeaders().Count(), 4);  // the message's own lines stay
}

// Extra lines are appended unchanged, including a continuation line and a second Subject beside
// the generated one.
TEST_F(HeaderBlock, ExtraLinesAreAppendedAsTheyAre) {
  m.ExtraHeaders().Add("X-Folded: first");
  m.ExtraHeaders().Add("\tsecond");
  m.ExtraHeaders().Add("Subject: a second subject");
  EXPECT_EQ(Build(), (TStringList{kFrom, kSubject, kTo, kDate, kMessageId, kMailer, "X-Folded: first", "\tsecond",
                                  "Subject: a second subject"}));
}

// Advancing 61000 ms moves the start time 06:55:01 to 06:56:02. Index 3 is the Date line, after
// From, Subject and To.
TEST_F(HeaderBlock, DateIsTheClocksNowUnlessSet) {
  clock.Advance(61000);
  EXPECT_EQ(Build()[3], "Date: Sun, 13 Dec 2026 06:56:02 +0100");
  // Once a date is set, it is written in place of the clock's time.
  m.SetDate(EncodeDateTime(2004, 3, 5, 14, 3, 9, 0));
  EXPECT_EQ(Build()[3], "Date: Fri, 5 Mar 2004 14:03:09 +0100");
}

// Only the words that hold 8-bit bytes become Q encoded words, and neighbouring encoded words are
// merged into one; plain words stay as they are.
TEST_F(HeaderBlock, EightBitTextIsEncodedAndFolded) {
  m.SetSubject(
      "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2 \xfap\xecl \xef\xe1\x62\x65lsk\xe9 \xf3\x64y a "
      "je\x9at\xec n\xec\x63o nav\xed\x63 dlouh\xe9ho textu");
  m.From().SetName("Jan Dvo\xf8\xe1k");
  m.SetOrganization("Zpr\xe1va z serveru");
  EXPECT_EQ(Build(), (TStringList{
                         "From: Jan =?ISO-8859-1?Q?Dvo=F8=E1k?= <sender@example.com>",
                         // Every line that holds an encoded word, the first included, within 76.
                         "Subject: =?ISO-8859-1?Q?P=F8=EDli=9A_=9Elu=9Dou=E8k=FD_k=F9=F2_=FAp=ECl_?=",
                         " =?ISO-8859-1?Q?=EF=E1belsk=E9_=F3dy?= a =?ISO-8859-1?Q?je=9At=EC_n=ECco_n?=",
                         " =?ISO-8859-1?Q?av=EDc_dlouh=E9ho?= textu",
                         kTo,
                         "Organization: =?ISO-8859-1?Q?Zpr=E1va?= z serveru",
                         kDate,
                         kMessageId,
                         kMailer,
                     }));
}

// The handler receives the charset chosen for the text, and setting encoding to 'B' turns the
// encoded word into base64 under the same label.
TEST_F(HeaderBlock, InitializeIsoEventChangesTheCharsetChoice) {
  m.SetSubject("Zpr\xe1va z serveru");
  m.OnInitializeISO = [](TTransfer&, char& encoding, std::string& charset) {
    EXPECT_EQ(charset, "ISO-8859-1");
    encoding = 'B';
  };
  EXPECT_EQ(Build()[1], "Subject: =?ISO-8859-1?B?WnBy4XZh?= z serveru");
}

// Without a handler each text gets the label of its own bytes: in the C locale a subject of
// Latin-1 bytes is no UTF-8, while a UTF-8 name beside it is.
TEST_F(HeaderBlock, EachTextIsLabelledAsWhatItsBytesAre) {
  // A 7-bit locale, so the charset label depends only on the bytes of each text.
  test::TScopedLocale c{LANG_ENGLISH, SUBLANG_DEFAULT, "ANSI_X3.4-1968"};
  m.SetSubject("Zpr\xE1va z serveru");
  // These bytes are valid UTF-8 and get the UTF-8 label, while the 8-bit byte in the subject and
  // the recipient name does not and gets ISO-8859-1.
  m.From().SetName("Jan Dvo\xC5\x99\xC3\xA1k");
  m.Recipients().AddItem() = TIdEMailAddressItem("second@example.com", "Nov\xE1k");
  const TStringList lines = Build();
  // Guards the indexed reads below.
  ASSERT_GE(lines.Count(), 3);
  EXPECT_EQ(lines[0], "From: Jan =?UTF-8?Q?Dvo=C5=99=C3=A1k?= <sender@example.com>");
  EXPECT_EQ(lines[1], "Subject: =?ISO-8859-1?Q?Zpr=E1va?= z serveru");
  EXPECT_EQ(lines[2], "To: recipient@example.com, =?ISO-8859-1?Q?Nov=E1k?= <second@example.com>");
}

// A name that holds a blank, quote, comma or tab is put in quotes with inner quotes doubled; an
// empty name alone is written as two quotes, but an empty name in a longer list is written as
// nothing.
TEST_F(HeaderBlock, NewsgroupNames) {
  const struct {
    TStringList names;
    const char* line;  // nullptr: no Newsgroups line
  } cases[] = {
      {{}, nullptr},
      {{"comp.mail"}, "Newsgroups: comp.mail"},
      {{""}, "Newsgroups: \"\""},
      {{"a", ""}, "Newsgroups: a,"},
      {{"with blank", "q\"uote", "com,ma", "tab\there"},
       "Newsgroups: \"with blank\",\"q\"\"uote\",\"com,ma\",\"tab\there\""},
  };
  for (const auto& c : cases) {
    m.SetNewsGroups(c.names);
    const TIdHeaderList headers = BuildHeaderList(m);
    // IndexOfHeader returns -1 when the field is absent.
    const int i = headers.IndexOfHeader("Newsgroups");
    if (!c.line) {
      EXPECT_EQ(i, -1);
      continue;
    }
    // Newsgroups comes right after From, Subject and To.
    ASSERT_EQ(i, 3) << c.line;
    EXPECT_EQ(headers[i], c.line);
  }
}

// A text part or a part with a Content-ID in a UU message makes building throw, while the stored
// type stays text/plain.
TEST_F(HeaderBlock, UUMessageRefusesTextPartsAndRelatedAttachments) {
  const std::function<void(TIdMessage&)> refused[] = {
      [](TIdMessage& m) { m.Parts().Add<TIdText>(); },
      [](TIdMessage& m) { m.Parts().Add<TIdAttachment>("/tmp/logo.png").SetContentID("<logo@example.com>"); },
  };
  for (const auto& setup : refused) {
    m.ResetBodyAndParts();
    m.SetEncoding(TIdMessageEncoding::meUU);
    m.SetContentType("text/plain");
    m.SetCharSet("ISO-8859-1");
    m.Parts().Add<TIdAttachment>("/tmp/report.pdf");
    setup(m);
    try {
      BuildHeaderList(m);
      ADD_FAILURE() << "no exception";
    } catch (const EIdMessageException& e) {
      EXPECT_STREQ(e.what(), "Invalid Encoding. UU only allows Body and Attachments");
    }
    EXPECT_EQ(m.ContentType(), "text/plain");
    // Building counts the parts before it throws, so the counters cover both parts.
    EXPECT_EQ(m.Parts().NumAttachments() + m.Parts().NumTextParts(), 2);  // recounted
  }
}

// The multipart type is stored before the date fails to format, so the change stays after the
// exception.
TEST_F(HeaderBlock, FailingZoneQueryKeepsTheContentTypeChange) {
  m.SetTimeZoneQuery([] { return TTimeZoneInformation{}; });  // tziInvalid
  m.Parts().Add<TIdAttachment>("/tmp/report.pdf");
  try {
    BuildHeaderList(m);
    FAIL() << "no exception";
  } catch (const EIdFailedToRetreiveTimeZoneInfo& e) {
    EXPECT_STREQ(e.what(), "Failed attempting to retrieve time zone information.");
  }
  EXPECT_EQ(m.ContentType(), kMixed);
}

}  // namespace
}  // namespace quillet
