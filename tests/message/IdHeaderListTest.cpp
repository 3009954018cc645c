/*
 * Checks how the header list folds long header lines and how it reads, replaces and removes header
 * values. Folding breaks at the last blank or comma that fits within 78 columns and starts each
 * continuation with a blank. It keeps double-quoted text and multipart Content-Type values whole
 * and never splits a word longer than the width. Lookup by name ignores case, joins continuation
 * lines with one blank, and does not join a line that follows an empty line. Lines() copies the
 * list into a TStringList, so whole contents compare in one EXPECT_EQ.
 */
#include "message/IdHeaderList.h"

#include <gtest/gtest.h>

#include "StringListPrinter.h"

namespace quillet {
namespace {

// Assign copies every stored line, so folded continuations appear as separate entries.
TStringList Lines(const TIdHeaderList& list) {
  TStringList out;
  out.Assign(list);
  return out;
}

// The first line ends at "after" because the next blank lies past column 78. GetHeader joins the
// two lines back into the original 100 characters.
TEST(HeaderListFold, LongSubjectBreaksAtTheLastBlankBeforeColumn78) {
  const std::string subject =
      "Weekly report from the mail relay: all deliveries were done after two retries and the "
      "queue is empty";
  ASSERT_EQ(subject.size(), 100u);
  TIdHeaderList h;
  h.SetHeader("Subject", subject);
  EXPECT_EQ(
      Lines(h),
      (TStringList{"Subject: Weekly report from the mail relay: all deliveries were done after",
                   " two retries and the queue is empty"}));
  EXPECT_EQ(h.GetHeader("Subject"), subject);
}

// The break is made after the comma. The first line holds "To: ", the 70 a's and the comma, 75
// characters, and the 20 b's move to a continuation.
TEST(HeaderListFold, CommaStaysAtTheEndOfTheFirstLine) {
  TIdHeaderList h;
  h.SetHeader("To", std::string(70, 'a') + "," + std::string(20, 'b'));
  EXPECT_EQ(Lines(h),
            (TStringList{"To: " + std::string(70, 'a') + ",", " " + std::string(20, 'b')}));
}

// The quoted string is 94 characters: three runs of 30 with two blanks and two quotes. It cannot
// fit beside the name, so it moves whole to its own continuation line, and the blanks inside it
// are not used as breaks.
TEST(HeaderListFold, NeverBreaksInsideDoubleQuotes) {
  const std::string quoted =
      "\"" + std::string(30, 'q') + " " + std::string(30, 'r') + " " + std::string(30, 's') + "\"";
  TIdHeaderList h;
  h.SetHeader("X-Quoted", "start " + quoted + " end");
  EXPECT_EQ(Lines(h), (TStringList{"X-Quoted: start", " " + quoted, " end"}));
}

// With the name, the two lines are 82 and 111 characters, both past 78. Each still stays one line,
// checked by count and by length.
TEST(HeaderListFold, MultipartContentTypesStayWhole) {
  const char* values[] = {
      "multipart/alternative; boundary=\"=_MoreStuf_2zzz1234sadvnqw3nerasdf\"",
      "multipart/related; type=\"multipart/alternative\"; "
      "boundary=\"=_MoreStuf_2relzzzsadvnq1234w3nerasdf\"",
  };
  const size_t lengths[] = {82, 111};
  for (int i = 0; i < 2; ++i) {
    TIdHeaderList h;
    h.SetHeader("Content-Type", values[i]);
    ASSERT_EQ(h.Count(), 1) << values[i];
    EXPECT_EQ(h[0], std::string("Content-Type: ") + values[i]);
    EXPECT_EQ(h[0].size(), lengths[i]);
  }
}

// The first encoded word stays beside the name: a continuation line's blank would be read as
// part of the subject.
TEST(HeaderListFold, EncodedWordsOnTabContinuationsLeaveNoEmptyLine) {
  const std::string value =
      "=?ISO-8859-1?Q?P=F8=EDli=9A_=9Elu=9Dou=E8k=FD_k=F9=F2_=FAp=ECl_=EF=E1bels?=\r\n\t"
      "=?ISO-8859-1?Q?k=E9_=F3dy?= a =?ISO-8859-1?Q?je=9At=EC_n=ECco_nav=EDc_dlouh=E9ho?= textu";
  TIdHeaderList h;
  h.SetHeader("Subject", value);
  // The CR LF and tab inside the value become a line starting with a blank. The long rest breaks
  // again before the next encoded word, leaving "a" at the end of the middle line.
  EXPECT_EQ(
      Lines(h),
      (TStringList{"Subject: =?ISO-8859-1?Q?P=F8=EDli=9A_=9Elu=9Dou=E8k=FD_k=F9=F2_=FAp=ECl_=EF=E1bels?=",
                   " =?ISO-8859-1?Q?k=E9_=F3dy?= a",
                   " =?ISO-8859-1?Q?je=9At=EC_n=ECco_nav=EDc_dlouh=E9ho?= textu"}));
}

TEST(HeaderListFold, BreakDecidedWithOneCharacterLeftKeepsTheLineWhole) {
  TIdHeaderList h;
  // The break falls due after column 78; with one character left it is not made.
  const std::string whole = std::string(69, 'x') + " " + std::string(9, 'y');
  // whole is 69 + 1 + 9 = 79 characters and comes back unchanged. One more y makes 80, and the
  // line breaks at the blank.
  EXPECT_EQ(h.FoldHeaderLine(whole), TStringList{whole});
  const std::string split = whole + "y";
  EXPECT_EQ(h.FoldHeaderLine(split),
            (TStringList{std::string(69, 'x'), " " + std::string(10, 'y')}));
}

// A 100-character word cannot be broken, so it stays on the name's line whether or not a blank
// follows the colon. Only the words after it move to a continuation.
TEST(HeaderListFold, WordLongerThanTheWidthStaysWholeAndBesideTheName) {
  TIdHeaderList h;
  const std::string word(100, 'z');
  EXPECT_EQ(h.FoldHeaderLine("X-Id: " + word), TStringList{"X-Id: " + word});
  EXPECT_EQ(h.FoldHeaderLine("X-Id:" + word), TStringList{"X-Id:" + word});
  EXPECT_EQ(h.FoldHeaderLine("X-Id: " + word + " a b"), (TStringList{"X-Id: " + word, " a b"}));
}

TEST(HeaderListFold, TrailBytesOfADoubleByteCodeSetAreNeverExamined) {
  const TCharSet lead("\x81");
  // A trail byte that looks like a quote must not open one.
  const std::string text = "aaaa \x81\" bbbb cccc";
  // With \x81 as a lead byte, the quote after it is skipped as its trail, and the next blank
  // becomes a break at width 10. With no lead bytes, the quote opens a quoted run that reaches the
  // end, so nothing breaks.
  EXPECT_EQ(WrapAtBreaks(text, "\r\n ", TCharSet("\t ,"), 10, lead), "aaaa \x81\" \r\n bbbb cccc");
  EXPECT_EQ(WrapAtBreaks(text, "\r\n ", TCharSet("\t ,"), 10, TCharSet()), text);
}

// The value's CR LF and tab are stored as two lines. GetHeader finds the name in any case and
// joins the two lines with one blank.
TEST(HeaderListValue, TabContinuationIsStoredAsTwoLinesAndReadAsOne) {
  TIdHeaderList h;
  h.SetHeader("X-Two", "first\r\n\tsecond");
  EXPECT_EQ(Lines(h), (TStringList{"X-Two: first", "\tsecond"}));
  EXPECT_EQ(h.GetHeader("x-two"), "first second");
}

// "X-Raw:a: b" splits at its first colon. "Bare" has no colon, so its name is empty and it is
// never found. ValueAt gives empty outside 0 to Count() minus one. RemoveContinuations(4) on "A:
// 1" leaves all 7 lines, because the empty line after it and the line beyond it are not
// continuations.
TEST(HeaderListValue, ReadsAfterTheFirstColonAndStopsAtAnEmptyLine) {
  TIdHeaderList h{
      "Content-Type: text/plain;", "\tcharset=us-ascii", "X-Raw:a: b", "Bare", "A: 1", "",
      " not a continuation"};
  EXPECT_EQ(h.IndexOfHeader("content-type"), 0);
  EXPECT_EQ(h.GetHeader("CONTENT-TYPE"), "text/plain; charset=us-ascii");
  EXPECT_EQ(h.GetHeader("X-Raw"), "a: b");
  EXPECT_EQ(h.NameAt(3), "");
  EXPECT_EQ(h.IndexOfHeader("Bare"), -1);
  EXPECT_EQ(h.GetHeader("A"), "1");
  EXPECT_EQ(h.GetHeader("Missing"), "");
  EXPECT_EQ(h.ValueAt(-1), "");
  EXPECT_EQ(h.ValueAt(h.Count()), "");
  h.RemoveContinuations(4);
  EXPECT_EQ(h.Count(), 7);
}

// Only the first Subject is replaced, in its place, and it takes the new spelling of the name. Its
// blank and tab continuations go too, and the later duplicate stays.
TEST(HeaderListSet, ReplacesInPlaceWithItsContinuations) {
  TIdHeaderList h{"From: a@x.cz", "Subject: old", " folded",
                  "\tmore",       "To: b@y.cz",   "Subject: duplicate"};
  h.SetHeader("subject", "new");
  EXPECT_EQ(Lines(h),
            (TStringList{"From: a@x.cz", "subject: new", "To: b@y.cz", "Subject: duplicate"}));
}

// An empty value deletes the header and its continuation, and does nothing when the header is
// absent. A value for a new header is appended at the end.
TEST(HeaderListSet, EmptyValueRemovesTheHeaderWithItsContinuations) {
  TIdHeaderList h{"From: a@x.cz", "Subject: old", " folded", "To: b@y.cz"};
  h.SetHeader("Subject", "");
  EXPECT_EQ(Lines(h), (TStringList{"From: a@x.cz", "To: b@y.cz"}));
  h.SetHeader("Cc", "");
  EXPECT_EQ(Lines(h), (TStringList{"From: a@x.cz", "To: b@y.cz"}));
  h.SetHeader("Cc", "c@z.cz");
  EXPECT_EQ(Lines(h), (TStringList{"From: a@x.cz", "To: b@y.cz", "Cc: c@z.cz"}));
}

TEST(HeaderListSet, PutFoldedInsertsTheFoldedLinesAfterTheIndex) {
  TIdHeaderList h{"A: 1", "B: 2", "C: 3"};
  // The line at index 1, "B: 2", gives way to the folded lines of the value, with the tab
  // continuation kept as its own line.
  h.PutFolded("X: one\r\n\ttwo", 1);
  EXPECT_EQ(Lines(h), (TStringList{"A: 1", "X: one", "\ttwo", "C: 3"}));
}

TEST(HeaderListSet, AddFromEqualsListSplitsAtTheFirstEquals) {
  TIdHeaderList h;
  // Only the first '=' becomes ": ", so "a=b" stays as the value. An entry with no '=' is copied
  // unchanged.
  h.AddFromEqualsList(TStringList{"charset=a=b", "novalue"});
  EXPECT_EQ(Lines(h), (TStringList{"charset: a=b", "novalue"}));
}

}  // namespace
}  // namespace quillet
