/*
 * Checks TIdMessage state apart from header building: defaults, how Encoding, AttachmentEncoding
 * and the parts' encoder info stay in step, which fields each reset clears, the date flag, setters
 * that copy, and the charset event. The part tests cover counting, the refusal to create the
 * abstract part, accessors that store values in PartHeaders, attachment names taken from paths,
 * deleting temporary files, encoding through the collection's current encoder, and Assign. The
 * MIME boundary stack and its parameter parser close the file. Fill and ExpectHeaderFieldsEmpty
 * work as a pair: Fill gives a value other than the default to every field the check reads.
 */
#include "message/IdMessage.h"

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "StringListPrinter.h"
#include "TempFolder.h"
#include "coders/IdCoderMIME.h"
#include "coders/IdMessageCoderMIME.h"
#include "coders/IdMessageCoderUUE.h"
#include "coders/IdMessageCoderXXE.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

// Every header field, address, list and part of m, with the given values.
void Fill(TIdMessage& m) {
  // Body and one text part are filled too, though the header check ignores them, so the tests can
  // tell a header reset from a body reset.
  m.SetSubject("s");
  m.SetOrganization("o");
  m.SetReferences("<r@x>");
  m.SetContentType("text/plain");
  m.SetCharSet("UTF-8");
  m.SetContentTransferEncoding("7bit");
  m.SetContentDisposition("inline");
  // Setting a date clears UseNowForDate, which the check expects to be true again after a reset.
  m.SetDate(EncodeDate(2020, 1, 1));
  m.SetPriority(TIdMessagePriority::mpLow);
  m.From().SetText("A <a@x>");
  m.Sender().SetText("S <s@x>");
  m.ReceiptRecipient().SetText("r@x");
  m.Recipients().AddItem().SetAddress("to@x");
  m.CCList().AddItem().SetAddress("cc@x");
  m.BccList().AddItem().SetAddress("bcc@x");
  m.ReplyTo().AddItem().SetAddress("re@x");
  m.NewsGroups().Add("comp.mail");
  m.RawHeaders().SetHeader("Received", "somewhere");
  m.ExtraHeaders().SetHeader("X-Mailer", "agent");
  // The boundary stack counts as a header field and is cleared by ResetHeaderFields.
  m.BoundaryStack().PushBoundary("b1");
  m.SetMsgId("<id@x>");
  m.SetUID("17");
  m.SetFlags({TIdMessageFlag::mfSeen});
  m.Body().Add("line");
  m.Parts().Add<TIdText>();
}

// A date of 0.0 together with UseNowForDate means no fixed date, so the builder takes the clock's
// time.
void ExpectHeaderFieldsEmpty(const TIdMessage& m) {
  EXPECT_EQ(m.Subject(), "");
  EXPECT_EQ(m.Organization(), "");
  EXPECT_EQ(m.References(), "");
  EXPECT_EQ(m.ContentType(), "");
  EXPECT_EQ(m.CharSet(), "");
  EXPECT_EQ(m.ContentTransferEncoding(), "");
  EXPECT_EQ(m.ContentDisposition(), "");
  EXPECT_EQ(m.Date(), 0.0);
  EXPECT_TRUE(m.UseNowForDate());
  EXPECT_EQ(m.Priority(), TIdMessagePriority::mpNormal);
  for (const TIdEMailAddressItem* item : {&m.From(), &m.Sender(), &m.ReceiptRecipient()}) {
    EXPECT_EQ(item->Address(), "");
    EXPECT_EQ(item->Name(), "");
  }
  for (const TIdEMailAddressList* list : {&m.Recipients(), &m.CCList(), &m.BccList(), &m.ReplyTo()})
    EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(m.NewsGroups().Count(), 0);
  EXPECT_EQ(m.RawHeaders().Count(), 0);
  EXPECT_EQ(m.ExtraHeaders().Count(), 0);
  EXPECT_EQ(m.BoundaryStack().Count(), 0);
  EXPECT_EQ(m.MsgId(), "");
  EXPECT_EQ(m.UID(), "");
  EXPECT_TRUE(m.Flags().empty());
}

TEST(Message, NewMessageDefaults) {
  TIdMessage m;
  ExpectHeaderFieldsEmpty(m);
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meMIME);
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
  // A new message starts with the MIME encoder info in its part collection.
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoMIME*>(&m.Parts().EncoderInfo()), nullptr);
  EXPECT_FALSE(m.NoEncode());
  EXPECT_FALSE(m.NoDecode());
  EXPECT_FALSE(m.DeleteTempFiles());
  // No charset handler is set, so the std::function-like member tests false.
  EXPECT_FALSE(m.OnInitializeISO);
  EXPECT_EQ(m.Body().Count(), 0);
  EXPECT_EQ(m.Parts().Count(), 0);
}

// SetEncoding also sets the AttachmentEncoding name and replaces the encoder info of the parts.
TEST(Message, EncodingSetsAttachmentEncoding) {
  TIdMessage m;
  m.SetEncoding(TIdMessageEncoding::meUU);
  EXPECT_EQ(m.AttachmentEncoding(), "UUE");
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoUUE*>(&m.Parts().EncoderInfo()), nullptr);
  m.SetEncoding(TIdMessageEncoding::meMIME);
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoMIME*>(&m.Parts().EncoderInfo()), nullptr);

  // XXE is reached through AttachmentEncoding only; Encoding stays.
  m.SetAttachmentEncoding("xxe");
  // The name is kept as written in lower case, yet the XXE encoder is still found.
  EXPECT_EQ(m.AttachmentEncoding(), "xxe");
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoXXE*>(&m.Parts().EncoderInfo()), nullptr);
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meMIME);
}

// An unknown name throws before anything changes, so UUE stays both as the name and as the encoder
// info.
TEST(Message, UnknownAttachmentEncodingKeepsThePreviousOne) {
  TIdMessage m;
  m.SetEncoding(TIdMessageEncoding::meUU);
  try {
    m.SetAttachmentEncoding("BinHex");
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Message encoder not found: BinHex");
  }
  EXPECT_EQ(m.AttachmentEncoding(), "UUE");
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoUUE*>(&m.Parts().EncoderInfo()), nullptr);
}

// ResetHeaderFields keeps body and parts, ResetBodyAndParts keeps the headers, and ResetMessage
// clears both while keeping the encoding, the flags and the handler.
TEST(Message, ResetsTouchExactlyTheirFields) {
  TIdMessage m;
  m.SetEncoding(TIdMessageEncoding::meUU);
  m.SetNoEncode(true);
  m.SetNoDecode(true);
  m.SetDeleteTempFiles(true);
  m.OnInitializeISO = [](TTransfer&, char&, std::string&) {};

  Fill(m);
  m.ResetHeaderFields();
  ExpectHeaderFieldsEmpty(m);
  EXPECT_EQ(m.Body(), TStringList{"line"});
  EXPECT_EQ(m.Parts().Count(), 1);

  Fill(m);
  m.ResetBodyAndParts();
  EXPECT_EQ(m.Body().Count(), 0);
  EXPECT_EQ(m.Parts().Count(), 0);
  EXPECT_EQ(m.Subject(), "s");
  EXPECT_EQ(m.Recipients().Count(), 1);

  Fill(m);
  m.ResetMessage();
  ExpectHeaderFieldsEmpty(m);
  EXPECT_EQ(m.Body().Count(), 0);
  EXPECT_EQ(m.Parts().Count(), 0);
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meUU);
  EXPECT_EQ(m.AttachmentEncoding(), "UUE");
  EXPECT_TRUE(m.NoEncode());
  EXPECT_TRUE(m.NoDecode());
  EXPECT_TRUE(m.DeleteTempFiles());
  EXPECT_TRUE(m.OnInitializeISO);
}

// Switching the flag from true to false stores the clock's current time as the date.
TEST(Message, UseNowForDateFollowsDate) {
  test::TFakeClock clock(EncodeDateTime(2026, 12, 13, 6, 55, 1, 0));
  TIdMessage m;
  m.SetClock(&clock);
  m.SetUseNowForDate(false);
  EXPECT_EQ(m.Date(), clock.Now());
  EXPECT_FALSE(m.UseNowForDate());

  // After 5 s, setting false again keeps the first stored time, because the flag was already
  // false.
  clock.Advance(5000);
  m.SetUseNowForDate(false);  // already false: the stored date stays
  EXPECT_EQ(m.Date(), EncodeDateTime(2026, 12, 13, 6, 55, 1, 0));

  // Switching to true clears the date to 0.0; a nonzero SetDate clears the flag and a zero one
  // sets it.
  m.SetUseNowForDate(true);
  EXPECT_EQ(m.Date(), 0.0);
  m.SetDate(EncodeDate(2010, 1, 1));
  EXPECT_FALSE(m.UseNowForDate());
  m.SetDate(0.0);
  EXPECT_TRUE(m.UseNowForDate());
}

// Each setter copies its argument, so later changes to the source list, item, body or headers do
// not reach the message.
TEST(Message, ObjectSettersCopy) {
  TIdMessage m;
  TIdEMailAddressList to;
  to.AddItem().SetAddress("a@x");
  m.SetRecipients(to);
  to.ItemAt(0).SetAddress("changed@x");
  to.AddItem();
  ASSERT_EQ(m.Recipients().Count(), 1);
  EXPECT_EQ(m.Recipients().ItemAt(0).Address(), "a@x");

  TIdEMailAddressItem from("me@x", "Me");
  m.SetFrom(from);
  from.SetAddress("other@x");
  EXPECT_EQ(m.From().Address(), "me@x");

  TStringList body{"one", "two"};
  m.SetBody(body);
  body.Add("three");
  EXPECT_EQ(m.Body(), (TStringList{"one", "two"}));

  TIdHeaderList extra;
  extra.SetHeader("X-A", "1");
  m.SetExtraHeaders(extra);
  extra.Clear();
  EXPECT_EQ(m.ExtraHeaders().GetHeader("X-A"), "1");
}

// With no handler, the transfer, encoding and charset stay unchanged; a handler gets all three by
// reference and can change each of them.
TEST(Message, FireIsoEventHandsTheTripleToTheHandler) {
  TIdMessage m;
  TTransfer transfer = TTransfer::bit8;
  char encoding = 'Q';
  std::string charset = "ISO-8859-1";
  m.FireIsoEvent(transfer, encoding, charset);  // no handler: nothing changes
  EXPECT_EQ(transfer, TTransfer::bit8);
  EXPECT_EQ(encoding, 'Q');
  EXPECT_EQ(charset, "ISO-8859-1");

  m.OnInitializeISO = [](TTransfer& t, char& e, std::string& c) {
    EXPECT_EQ(c, "ISO-8859-1");
    t = TTransfer::bit7;
    e = 'B';
    c = "UTF-8";
  };
  m.FireIsoEvent(transfer, encoding, charset);
  EXPECT_EQ(transfer, TTransfer::bit7);
  EXPECT_EQ(encoding, 'B');
  EXPECT_EQ(charset, "UTF-8");
}

// A part with a Content-ID counts both as an attachment and as a related part, so two attachments
// include one related. Counters change only when CountParts runs.
TEST(MessageParts, CountPartsTalliesTextRelatedAndPlainAttachments) {
  TIdMessage m;
  TIdMessageParts& parts = m.Parts();
  parts.Add<TIdText>();
  parts.Add<TIdAttachment>("/tmp/a.bin");
  parts.Add<TIdAttachment>("/tmp/logo.png").SetContentID("<logo@x>");
  parts.CountParts();
  EXPECT_EQ(parts.NumTextParts(), 1);
  EXPECT_EQ(parts.NumAttachments(), 2);
  EXPECT_EQ(parts.NumRelatedParts(), 1);

  parts.Add<TIdText>();
  // Removes the plain attachment at index 1, leaving the related one: 2 text parts, 1 attachment,
  // 1 related.
  parts.Delete(1);
  parts.CountParts();
  EXPECT_EQ(parts.NumTextParts(), 2);
  EXPECT_EQ(parts.NumAttachments(), 1);
  EXPECT_EQ(parts.NumRelatedParts(), 1);

  parts.Clear();
  parts.CountParts();
  EXPECT_EQ(parts.NumTextParts() + parts.NumAttachments() + parts.NumRelatedParts(), 0);
}

// Add without a part type throws, and the collection keeps its one part.
TEST(MessageParts, TheAbstractPartCannotBeCreated) {
  TIdMessage m;
  m.Parts().Add<TIdText>();
  try {
    m.Parts().Add();
    FAIL() << "no exception";
  } catch (const EIdCanNotCreateMessagePart& e) {
    EXPECT_STREQ(e.what(), "TIdMessagePart can not be created.  Use descendant classes. ");
  }
  EXPECT_EQ(m.Parts().Count(), 1);
}

// Each setter writes its header into PartHeaders in the order of first setting, and an empty value
// removes that header.
TEST(MessageParts, HeaderAccessorsUseThePartHeaders) {
  TIdMessage m;
  TIdAttachment& a = m.Parts().Add<TIdAttachment>("/tmp/a.bin");
  a.SetContentType("image/png");
  a.SetContentTransfer("base64");
  a.SetContentID("<a@x>");
  a.SetDisposition("inline");
  EXPECT_EQ(a.PartHeaders(), (TStringList{"Content-Type: image/png", "Content-Transfer-Encoding: base64",
                                          "Content-ID: <a@x>", "Content-Disposition: inline"}));
  EXPECT_EQ(a.ContentType(), "image/png");
  EXPECT_EQ(a.Disposition(), "inline");

  a.SetContentType("");
  EXPECT_EQ(a.PartHeaders().IndexOfHeader("Content-Type"), -1);
  EXPECT_EQ(a.ContentType(), "");

  // Long values are folded when set and unfolded when read.
  const std::string longType = "application/octet-stream; name=\"" + std::string(40, 'n') + "\"; x-note=" +
                               std::string(30, 'v');
  a.SetContentType(longType);
  EXPECT_GT(a.PartHeaders().Count(), 4);
  EXPECT_EQ(a.ContentType(), longType);
}

// The name is the text after the last '/', '\\' or ':', so a path ending in a separator gives an
// empty name. New attachments do not delete their file.
TEST(MessageParts, AttachmentNameIsTheFileNameOfThePath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/user/report.pdf", "report.pdf"},
      {"C:\\docs\\letters\\a.txt", "a.txt"},
      {"C:a.txt", "a.txt"},
      {"plain.txt", "plain.txt"},
      {"dir/sub\\x:y.bin", "y.bin"},
      {"/home/user/", ""},
  };
  TIdMessage m;
  for (const auto& c : cases) {
    TIdAttachment& a = m.Parts().Add<TIdAttachment>(c.path);
    EXPECT_EQ(a.SourcePath(), c.path);
    EXPECT_EQ(a.AttachmentName(), c.name) << c.path;
    EXPECT_FALSE(a.DeleteWhenFreed());
  }
}

// Deleting part 1 frees it and removes its file. ResetMessage frees the rest, so cleared.txt goes
// and kept.txt, without the flag, stays.
TEST(MessageParts, DeleteWhenFreedRemovesTheFile) {
  test::TTempFolder folder;
  TIdMessage m;
  m.Parts().Add<TIdAttachment>(folder.Write("kept.txt", "k"));
  m.Parts().Add<TIdAttachment>(folder.Write("gone.txt", "g")).SetDeleteWhenFreed(true);
  m.Parts().Add<TIdAttachment>(folder.File("missing.txt")).SetDeleteWhenFreed(true);
  m.Parts().Add<TIdAttachment>(folder.Write("cleared.txt", "c")).SetDeleteWhenFreed(true);
  m.Parts().Delete(1);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cleared.txt", "kept.txt"}));
  m.ResetMessage();  // frees the rest; the missing file is no error
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"kept.txt"});
}

// EncodeTo uses whichever encoder the collection holds when it is called, so switching the message
// to UU changes the output of the same attachment.
TEST(MessageParts, EncodeToUsesTheCollectionsEncoderAndTheAttachmentName) {
  test::TTempFolder folder;
  const std::string bytes = "The quick brown fox jumps over the lazy dog";
  TIdMessage m;
  TIdAttachment& a = m.Parts().Add<TIdAttachment>(folder.Write("fox.txt", bytes));
  a.SetAttachmentName("renamed.txt");

  TMemoryStream mime;
  a.EncodeTo(mime);
  EXPECT_EQ(mime.DataString(), TIdEncoder::EncodeTextWith<TIdEncoderMIME>(bytes) + "\r\n");

  m.SetEncoding(TIdMessageEncoding::meUU);
  TMemoryStream uue;
  a.EncodeTo(uue);
  const std::string block = uue.DataString();
  // The UUE header line takes the AttachmentName, not the file name on disk.
  EXPECT_EQ(block.substr(0, block.find("\r\n")), "begin 660 renamed.txt");
  EXPECT_EQ(block.substr(block.size() - 8), "`\r\nend\r\n");

  // A source path that cannot be opened throws EFOpenError before any byte is written.
  a.SetSourcePath(folder.File("missing.txt"));
  TMemoryStream none;
  EXPECT_THROW(a.EncodeTo(none), EFOpenError);
  EXPECT_EQ(none.Size(), 0);
}

// Assign copies the text lines, content headers and extra headers; for attachments it copies the
// name and Content-ID but keeps the target's own source path and DeleteWhenFreed.
TEST(MessageParts, AssignCopiesHeadersAndOwnState) {
  TIdMessage m;
  TIdText& t1 = m.Parts().Add<TIdText>(TStringList{"hello", "world"});
  t1.SetContentType("text/html");
  t1.ExtraHeaders().SetHeader("X-Part", "1");
  TIdText& t2 = m.Parts().Add<TIdText>();
  t2.Assign(t1);
  EXPECT_EQ(t2.TextLines(), (TStringList{"hello", "world"}));
  EXPECT_EQ(t2.ContentType(), "text/html");
  EXPECT_EQ(t2.ExtraHeaders().GetHeader("X-Part"), "1");

  TIdAttachment& a1 = m.Parts().Add<TIdAttachment>("/tmp/one.bin");
  a1.SetAttachmentName("shown.bin");
  a1.SetDeleteWhenFreed(true);
  a1.SetContentID("<one@x>");
  TIdAttachment& a2 = m.Parts().Add<TIdAttachment>("/tmp/two.bin");
  a2.Assign(a1);
  EXPECT_EQ(a2.AttachmentName(), "shown.bin");
  EXPECT_EQ(a2.ContentID(), "<one@x>");
  EXPECT_EQ(a2.SourcePath(), "/tmp/two.bin");
  EXPECT_FALSE(a2.DeleteWhenFreed());
  a1.SetDeleteWhenFreed(false);  // /tmp/one.bin is not ours
}

// The newest boundary is on top. Pushing one equal to the current top, ignoring case, only sets
// RepeatedBoundary; an empty push does nothing, and popping an empty stack is harmless.
TEST(MIMEBoundary, StackNewestFirst) {
  TIdMIMEBoundary stack;
  EXPECT_EQ(stack.CurrentBoundary(), "");
  stack.PushBoundary("outer");
  stack.PushBoundary("inner");
  EXPECT_EQ(stack.CurrentBoundary(), "inner");
  EXPECT_FALSE(stack.RepeatedBoundary());

  stack.PushBoundary("INNER");  // the same one again, ignoring case
  EXPECT_TRUE(stack.RepeatedBoundary());
  EXPECT_EQ(stack.Count(), 2);
  stack.PushBoundary("");  // changes nothing
  EXPECT_TRUE(stack.RepeatedBoundary());
  EXPECT_EQ(stack.Count(), 2);

  stack.PopBoundary();
  EXPECT_EQ(stack.CurrentBoundary(), "outer");
  stack.PopBoundary();
  stack.PopBoundary();  // nothing left to pop
  EXPECT_EQ(stack.Count(), 0);
  stack.PushBoundary("b");
  stack.ClearBoundaries();
  EXPECT_EQ(stack.CurrentBoundary(), "");
}

// The result is upper-cased: the text after a boundary= name matched in any case, taken inside
// quotes up to the closing quote or the end, or unquoted to the end with any later parameters.
// With no parameter, the whole value is returned upper-cased.
TEST(MIMEBoundary, ParseBoundaryParameter) {
  const struct {
    const char* value;
    const char* boundary;
  } cases[] = {
      {"multipart/mixed; boundary=\"=_Ab12\"", "=_AB12"},
      {"multipart/mixed; boundary=\"unclosed", "UNCLOSED"},
      {"multipart/mixed; Boundary=plain; charset=x", "PLAIN; CHARSET=X"},
      {"text/plain", "TEXT/PLAIN"},
      {"multipart/mixed; boundary=\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TIdMIMEBoundary::ParseBoundaryParameter(c.value), c.boundary) << c.value;
}

}  // namespace
}  // namespace quillet
