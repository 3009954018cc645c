/*
 * Checks how header text is labelled and encoded. The default charset, encoding letter and
 * transfer are chosen from the locale, and a charset is chosen for given text from its bytes. Text
 * becomes Q or B encoded words cut to at most 75 characters, addresses are quoted or encoded, and
 * Shift_JIS is converted to ISO-2022-JP. An unstructured header is folded into lines that read
 * back to the original text. Locale-dependent cases run inside a TScopedLocale, and most cases are
 * tables run in a loop under SCOPED_TRACE with their labels.
 */
#include "coders/IdCoderHeader.h"

#include <gtest/gtest.h>

#include "HeaderText.h"
#include "ScopedLocale.h"
#include "StringListPrinter.h"
#include "coders/IdCoderMIME.h"
#include "message/IdEMailAddress.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

using test::DecodeB;
using test::DecodeQ;
using test::TScopedLocale;

// The three values the charset choosers fill in: transfer, encoding letter and charset name.
struct Triple {
  TTransfer transfer = TTransfer::bit7;
  char encoding = '?';
  std::string charset;
};

// Starts from values that no case expects, so any field the chooser leaves unset shows up as a
// mismatch.
Triple DefaultTriple() {
  Triple t{TTransfer::iso2022jp, '8', "stale"};
  ChooseDefaultCharset(t.transfer, t.encoding, t.charset);
  return t;
}

TEST(ChooseDefaultCharset, FollowsTheCodeSetAndTheLanguage) {
  const struct {
    const char* label;
    int primary;
    int sub;
    const char* codeSet;
    const char* charset;
    char encoding;
    TTransfer transfer;
  } cases[] = {
      // UTF-8 text is labelled UTF-8 and never converted to ISO-2022-JP.
      {"Czech UTF-8", 0x05, 0x01, "UTF-8", "UTF-8", 'Q', TTransfer::bit8},
      {"English UTF-8", 0x09, 0x01, "UTF-8", "UTF-8", 'Q', TTransfer::bit8},
      {"English in the C locale", 0x09, 0x01, "ANSI_X3.4-1968", "UTF-8", 'Q', TTransfer::bit8},
      {"Japanese UTF-8", 0x11, 0x01, "UTF-8", "UTF-8", 'B', TTransfer::bit8},
      {"simplified Chinese UTF-8", 0x04, 0x02, "UTF-8", "UTF-8", 'B', TTransfer::bit8},
      {"traditional Chinese UTF-8", 0x04, 0x01, "utf8", "UTF-8", 'B', TTransfer::bit8},
      {"Korean UTF-8", 0x12, 0x01, "UTF-8", "UTF-8", 'B', TTransfer::bit8},
      // Text in another code set gets the legacy charset of its language.
      {"simplified Chinese", 0x04, 0x02, "GB2312", "GB2312", 'B', TTransfer::bit8},
      {"traditional Chinese", 0x04, 0x01, "BIG5", "Big5", 'B', TTransfer::bit8},
      {"Hong Kong Chinese", 0x04, 0x03, "BIG5-HKSCS", "Big5", 'B', TTransfer::bit8},
      {"Japanese", 0x11, 0x01, "SHIFT_JIS", "ISO-2022-JP", 'B', TTransfer::iso2022jp},
      {"Korean", 0x12, 0x01, "EUC-KR", "EUC-KR", 'B', TTransfer::bit8},
      {"Czech", 0x05, 0x01, "ISO-8859-2", "ISO-8859-1", 'Q', TTransfer::bit8},
      {"English", 0x09, 0x01, "ISO-8859-1", "ISO-8859-1", 'Q', TTransfer::bit8},
      {"German", 0x07, 0x01, "ISO-8859-15", "ISO-8859-1", 'Q', TTransfer::bit8},
      {"no language", 0x00, 0x00, "CP1252", "ISO-8859-1", 'Q', TTransfer::bit8},
  };
  // Each case sets its own locale for the loop body only, so the cases do not affect each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedLocale locale(c.primary, c.sub, c.codeSet);
    const Triple t = DefaultTriple();
    EXPECT_EQ(t.charset, c.charset);
    EXPECT_EQ(t.encoding, c.encoding);
    EXPECT_EQ(t.transfer, c.transfer);
  }
}

// Bytes that are no UTF-8 are never labelled UTF-8, in whatever locale; UTF-8 text is labelled
// UTF-8 in every locale; ASCII keeps the locale's default.
TEST(ChooseCharsetFor, LabelsTextAsWhatItsBytesAre) {
  const std::string latin1 = "Zpr\xE1va";            // ISO-8859-1 or -2 á
  const std::string utf8 = "Zpr\xC3\xA1va";
  const std::string sjis = "\x88\x9F";                // a kanji in Shift_JIS
  const struct {
    const char* label;
    int primary;
    const char* codeSet;
    std::string text;
    const char* charset;
    char encoding;
    TTransfer transfer;
  } cases[] = {
      {"C locale, Latin-1 bytes", 0x09, "ANSI_X3.4-1968", latin1, "ISO-8859-1", 'Q', TTransfer::bit8},
      {"UTF-8 locale, Latin-1 bytes", 0x09, "UTF-8", latin1, "ISO-8859-1", 'Q', TTransfer::bit8},
      {"Japanese UTF-8 locale, Shift_JIS bytes", 0x11, "UTF-8", sjis, "ISO-8859-1", 'Q', TTransfer::bit8},
      {"C locale, UTF-8", 0x09, "ANSI_X3.4-1968", utf8, "UTF-8", 'Q', TTransfer::bit8},
      {"Czech Latin-2 locale, UTF-8", 0x05, "ISO-8859-2", utf8, "UTF-8", 'Q', TTransfer::bit8},
      {"Japanese Shift_JIS locale, UTF-8", 0x11, "SHIFT_JIS", utf8, "UTF-8", 'B', TTransfer::bit8},
      // The legacy charsets stay for text in a locale of another code set.
      {"Czech Latin-2 locale, Latin-2 bytes", 0x05, "ISO-8859-2", latin1, "ISO-8859-1", 'Q', TTransfer::bit8},
      {"Japanese Shift_JIS locale, Shift_JIS", 0x11, "SHIFT_JIS", sjis, "ISO-2022-JP", 'B', TTransfer::iso2022jp},
      {"Korean EUC-KR locale", 0x12, "EUC-KR", "\xC7\xD1", "EUC-KR", 'B', TTransfer::bit8},
      {"ASCII in the C locale", 0x09, "ANSI_X3.4-1968", "x =?y?=", "UTF-8", 'Q', TTransfer::bit8},
      {"ASCII in a Japanese Shift_JIS locale", 0x11, "SHIFT_JIS", "plain", "ISO-2022-JP", 'B',
       TTransfer::iso2022jp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedLocale locale(c.primary, 0x01, c.codeSet);
    // The same stale start as DefaultTriple, so all three outputs must be written by
    // ChooseCharsetFor.
    Triple t{TTransfer::iso2022jp, '8', "stale"};
    ChooseCharsetFor(c.text, t.transfer, t.encoding, t.charset);
    EXPECT_EQ(t.charset, c.charset);
    EXPECT_EQ(t.encoding, c.encoding);
    EXPECT_EQ(t.transfer, c.transfer);
  }
}

// Texts are Windows-1250 bytes, encoded with the default triple of a Czech system.
class CzechHeaderText : public testing::Test {
 protected:
  std::string Subject(const std::string& text) const {
    // An empty TCharSet adds no characters that force encoding, so only the encoder's own rules
    // decide which words are encoded.
    return EncodeHeaderText(text, TCharSet(), czech_.encoding, czech_.transfer, czech_.charset);
  }
  std::string Address(const std::string& name) const {
    return EncodeAddress(TIdEMailAddressItem("jan@firma.cz", name), czech_.encoding,
                         czech_.transfer, czech_.charset);
  }

  // locale_ is declared before czech_, so the locale is already set when DefaultTriple reads it
  // during member initialisation. Swapping the two would read the outer locale.
  TScopedLocale locale_{LANG_CZECH, SUBLANG_DEFAULT, "CP1250"};
  Triple czech_ = DefaultTriple();
};

TEST_F(CzechHeaderText, SubjectsEncodeOnlyTheWordsThatNeedIt) {
  // Only the word with a byte above ASCII becomes an encoded word. A run of such words is joined
  // into one word, with "_" standing for the blank between them.
  EXPECT_EQ(Subject("Zpr\xE1va z serveru"), "=?ISO-8859-1?Q?Zpr=E1va?= z serveru");
  EXPECT_EQ(Subject("Zpr\xE1va \xE8\xEDslo 5"), "=?ISO-8859-1?Q?Zpr=E1va_=E8=EDslo?= 5");
  EXPECT_EQ(Subject("any subject"), "any subject");
  EXPECT_EQ(
      EncodeHeaderText("Zpr\xE1va z serveru", TCharSet(), 'B', czech_.transfer, czech_.charset),
      "=?ISO-8859-1?B?WnBy4XZh?= z serveru");
}

TEST_F(CzechHeaderText, DisplayNamesAreEncodedOrQuoted) {
  EXPECT_EQ(Address("Jan Dvo\xF8\xE1k"), "Jan =?ISO-8859-1?Q?Dvo=F8=E1k?= <jan@firma.cz>");
  // The comma after the accented name is inside the encoded word, so it is escaped there and never
  // left bare before the address.
  EXPECT_EQ(Address("Nov\xE1k, Jan"), "=?ISO-8859-1?Q?Nov=E1k=2C?= Jan <jan@firma.cz>");
  // A name that needs no encoding is put in quotes.
  EXPECT_EQ(Address("Jan Novak"), "\"Jan Novak\" <jan@firma.cz>");
}

TEST_F(CzechHeaderText, LongSubjectIsCutIntoWordsOfAtMost75Characters) {
  const std::string encoded = Subject(
      "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1"
      "belsk\xE9 \xF3"
      "dy a je\x9At\xEC n\xEC"
      "co nav\xED"
      "c dlouh\xE9ho textu");
  const std::string first =
      "=?ISO-8859-1?Q?P=F8=EDli=9A_=9Elu=9Dou=E8k=FD_k=F9=F2_=FAp=ECl_=EF=E1bels?=";
  // CRLF at offset 75 means the first encoded word is exactly 75 characters long. The next word
  // follows after CRLF and a TAB.
  EXPECT_EQ(encoded.find("\r\n"), 75u);
  EXPECT_EQ(encoded, first +
                         "\r\n\t=?ISO-8859-1?Q?k=E9_=F3dy?= a "
                         "=?ISO-8859-1?Q?je=9At=EC_n=ECco_nav=EDc_dlouh=E9ho?= textu");
}

struct EncodeCase {
  const char* label;
  std::string text;
  char encoding;
  std::string expected;
};

TEST(EncodeHeaderText, Cases) {
  // "=?ISO-8859-1?Q?" has 15 characters. With the 3-character escape, 55 letters and "?=", the
  // word is 75 characters. In the next case, 1 letter and 55 letters make 71, and the escape would
  // reach 76, so it moves whole to the next word.
  const std::string a55(55, 'a');
  const EncodeCase cases[] = {
      {"empty", "", 'Q', ""},
      {"white space only", " \t\r\n ", 'Q', " \t\r\n "},
      {"printable ASCII with Q specials", "x = ? a_b", 'Q', "x = ? a_b"},
      {"eight means no encoding", "Zpr\xE1va \x01", '8', "Zpr\xE1va \x01"},
      {"white space around a span stays outside", "  a \xE1 b\t", 'Q',
       "  a =?ISO-8859-1?Q?=E1?= b\t"},
      {"white space inside a span", "\xE1\t\xE9\r\xED\n\xF3 \xFA", 'Q',
       "=?ISO-8859-1?Q?=E1=09=E9=0D=ED=0A=F3_=FA?="},
      {"Q extras escaped inside a span only", "a?=_ \xE1=?_", 'Q',
       "a?=_ =?ISO-8859-1?Q?=E1=3D=3F=5F?="},
      // A reader would decode it: encoded, it reads back as typed.
      {"looks like an encoded word", "=?UTF-8?Q?abc?= x", 'Q',
       "=?ISO-8859-1?Q?=3D=3FUTF-8=3FQ=3Fabc=3F=3D?= x"},
      {"holds the start of one", "x=?y", 'B', "=?ISO-8859-1?B?eD0/eQ==?="},
      {"lower-case q is Q and written as given", "\xE1", 'q', "=?ISO-8859-1?q?=E1?="},
      {"any other letter is B", "\xE1", 'X', "=?ISO-8859-1?X?4Q==?="},
      {"Q word full at 75", "\xE1" + a55 + "\xE9", 'Q',
       "=?ISO-8859-1?Q?=E1" + a55 + "?=\r\n\t=?ISO-8859-1?Q?=E9?="},
      {"escape never split", "a" + a55 + "\xE1", 'Q',
       "=?ISO-8859-1?Q?a" + a55 + "?=\r\n\t=?ISO-8859-1?Q?=E1?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case encodes with the bit8 transfer and ISO-8859-1, so only the text and the encoding
    // letter vary.
    EXPECT_EQ(EncodeHeaderText(c.text, TCharSet(), c.encoding, TTransfer::bit8, "ISO-8859-1"),
              c.expected);
  }
}

TEST(EncodeHeaderText, SpecialsForceEncoding) {
  // With AddressSpecials the comma forces its word into an encoded word. With an empty set the
  // same text stays as it is.
  EXPECT_EQ(EncodeHeaderText("a,b c", AddressSpecials, 'Q', TTransfer::bit7, "ISO-8859-1"),
            "=?ISO-8859-1?Q?a=2Cb?= c");
  EXPECT_EQ(EncodeHeaderText("a,b c", TCharSet(), 'Q', TTransfer::bit7, "ISO-8859-1"), "a,b c");
}

// How many whole 4-character groups fit depends on the length of the charset name. "=?Big5?B?" is
// 9 characters, and 9 + 16 * 4 + 2 = 75, while "=?ISO-8859-1?B?" is 15 characters, and 15 + 14 * 4
// + 2 = 73, where a 15th group would make 77.
TEST(EncodeHeaderText, BWordsHoldWholeGroupsUpTo75Characters) {
  const struct {
    const char* charset;
    size_t groupsPerWord;
  } cases[] = {
      {"ISO-8859-1", 14}, {"ISO-2022-JP", 14}, {"GB2312", 15}, {"EUC-KR", 15}, {"Big5", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    const std::string opening = std::string("=?") + c.charset + "?B?";
    std::string expected = opening;
    for (size_t g = 0; g < c.groupsPerWord; ++g) expected += "4eHh";
    expected += "?=\r\n\t" + opening + "4eHh4Q==?=";
    // Every full group of the repeated byte gives the same four characters. The 4 bytes beyond the
    // full words make one whole group and one padded group in the second word.
    const std::string text(3 * c.groupsPerWord + 4, '\xE1');
    EXPECT_EQ(EncodeHeaderText(text, TCharSet(), 'B', TTransfer::bit8, c.charset), expected);
  }
}

// "č" is C4 8D, "✓" E2 9C 93, "🐎" F0 9F 90 8E: escaped in Q as 6, 9 and 12 characters.
TEST(EncodeHeaderText, Utf8QWordsStartBeforeACharacterThatDoesNotFit) {
  // "=?UTF-8?Q?" has 10 characters. For example, 57 letters + 6 + 10 + 2 = 75 fits, but 58 letters
  // make 76, so the whole character starts the next word.
  const std::string open = "=?UTF-8?Q?", next = "?=\r\n\t=?UTF-8?Q?";
  const EncodeCase cases[] = {
      {"two bytes fit to 75", std::string(57, 'a') + "\u010D", 'Q',
       open + std::string(57, 'a') + "=C4=8D?="},
      {"two bytes one over", std::string(58, 'a') + "\u010D", 'Q',
       open + std::string(58, 'a') + next + "=C4=8D?="},
      {"three bytes one over", std::string(55, 'a') + "\u2713", 'Q',
       open + std::string(55, 'a') + next + "=E2=9C=93?="},
      {"four bytes fit to 75", std::string(51, 'a') + "\U0001F40E", 'Q',
       open + std::string(51, 'a') + "=F0=9F=90=8E?="},
      {"four bytes one over", std::string(52, 'a') + "\U0001F40E", 'Q',
       open + std::string(52, 'a') + next + "=F0=9F=90=8E?="},
      {"a truncated sequence ends its character", "\xC4\xC4\x8D", 'Q', open + "=C4=C4=8D?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodeHeaderText(c.text, TCharSet(), c.encoding, TTransfer::bit8, "UTF-8"),
              c.expected);
  }
}

TEST(EncodeHeaderText, Utf8BWordsHoldWholeCharacters) {
  // "=?UTF-8?B?" has 10 characters, so 15 groups (45 bytes) give 10 + 60 + 2 = 72, and a 16th
  // group would reach 76.
  const std::string open = "=?UTF-8?B?", next = "?=\r\n\t=?UTF-8?B?";
  std::string a42;  // Base64 of 42 bytes "a"
  for (int g = 0; g < 14; ++g) a42 += "YWFh";
  // 45 bytes fill the 15 groups of a word; one more byte would cut the character, so it moves on
  // and the word ends in a padded group.
  EXPECT_EQ(EncodeHeaderText(std::string(43, 'a') + "\u010D", TCharSet(), 'B', TTransfer::bit8,
                             "UTF-8"),
            open + a42 + "YcSN?=");
  // 44 letters plus the 2-byte character make 46 bytes. The character cannot be split across the
  // 45-byte limit, so the first word ends with the 44th letter in a padded group.
  EXPECT_EQ(EncodeHeaderText(std::string(44, 'a') + "\u010D", TCharSet(), 'B', TTransfer::bit8,
                             "UTF-8"),
            open + a42 + "YWE=" + next + "xI0=?=");
}

// Accepts a byte string only if every lead byte is followed by the right number of continuation
// bytes. The byte count comes from the lead byte's range: below 0x80 is 1, 0xC0–0xDF is 2,
// 0xE0–0xEF is 3, and 0xF0 and above is 4. A continuation byte in lead position, or a sequence cut
// off by the end, returns false. For example, C4 8D passes because 0x8D & 0xC0 is 0x80.
bool IsWholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(EncodeHeaderText, EveryUtf8WordDecodesOnItsOwnToWholeCharacters) {
  // Every word needs encoding, so the whole text is one span cut into many words.
  std::string text = "P\u0159\u00EDli\u0161";
  for (int i = 0; i < 8; ++i)
    text += " \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u2713\U0001F40E \u00FAp\u011Bl";
  for (const char encoding : {'Q', 'B'}) {
    SCOPED_TRACE(encoding);
    const std::string encoded =
        EncodeHeaderText(text, TCharSet(), encoding, TTransfer::bit8, "UTF-8");
    const std::string open = std::string("=?UTF-8?") + encoding + "?";
    std::string joined;
    int words = 0;
    // Splits the output at each CRLF TAB. After the last word, start is set past the end, which
    // stops the loop. Each word must be at most 75 characters, be framed by the opening and "?=",
    // and decode alone to whole UTF-8.
    for (size_t start = 0; start <= encoded.size(); ++words) {
      size_t end = encoded.find("\r\n\t", start);
      if (end == std::string::npos) end = encoded.size();
      const std::string word = encoded.substr(start, end - start);
      SCOPED_TRACE(word);
      EXPECT_LE(word.size(), 75u);
      ASSERT_EQ(word.substr(0, open.size()), open);
      ASSERT_EQ(word.substr(word.size() - 2), "?=");
      const std::string_view inner =
          std::string_view(word).substr(open.size(), word.size() - open.size() - 2);
      const std::string decoded = encoding == 'Q' ? DecodeQ(inner) : DecodeB(inner);
      EXPECT_TRUE(IsWholeUtf8(decoded));
      // The whole text is one encoded span, so the decoded words are joined with no separator and
      // must give the text back byte for byte.
      joined += decoded;
      start = end + 3;
    }
    EXPECT_GT(words, 5);
    EXPECT_EQ(joined, text);
  }
}

TEST(EncodeHeaderText, Iso2022JpConvertsFirstAndEncodesTheEscapes) {
  // The Shift_JIS bytes are converted to ISO-2022-JP before B encoding, so the encoded word
  // carries the escape sequences. With '8' the converted bytes are written raw.
  EXPECT_EQ(EncodeHeaderText("\x88\x9F ok", TCharSet(), 'B', TTransfer::iso2022jp, "ISO-2022-JP"),
            "=?ISO-2022-JP?B?GyRCMCEbKEI=?= ok");
  EXPECT_EQ(EncodeHeaderText("\x88\x9F", TCharSet(), '8', TTransfer::iso2022jp, "ISO-2022-JP"),
            "\x1B$B0!\x1B(B");
}

TEST(EncodeAddress, QuotesPlainNamesAndJoinsLists) {
  auto encode = [](const TIdEMailAddressItem& item) {
    return EncodeAddress(item, 'Q', TTransfer::bit8, "ISO-8859-1");
  };
  EXPECT_EQ(encode(TIdEMailAddressItem("a@x.cz")), "a@x.cz");
  EXPECT_EQ(encode(TIdEMailAddressItem("a@x.cz", "Jan")), "\"Jan\" <a@x.cz>");
  // Inside the quotes, each double quote and backslash gets a backslash in front of it.
  EXPECT_EQ(encode(TIdEMailAddressItem("a@x.cz", "Say \"hi\" \\o/")),
            "\"Say \\\"hi\\\" \\\\o/\" <a@x.cz>");
  EXPECT_EQ(encode(TIdEMailAddressItem("a b@x.cz", "Jan")), "\"Jan\" <a b@x.cz>");

  TIdEMailAddressList list;
  // An empty list gives an empty string. Items are joined with ", ", and each is encoded as
  // EncodeAddress would encode it alone.
  EXPECT_EQ(EncodeAddressList(list, 'Q', TTransfer::bit8, "ISO-8859-1"), "");
  list.AddItem() = TIdEMailAddressItem("a@x.cz");
  list.AddItem() = TIdEMailAddressItem("b@y.cz", "B\xE9la");
  EXPECT_EQ(EncodeAddressList(list, 'Q', TTransfer::bit8, "ISO-8859-1"),
            "a@x.cz, =?ISO-8859-1?Q?B=E9la?= <b@y.cz>");
}

struct JisCase {
  const char* label;
  std::string sjis;
  std::string jis;
};

TEST(ShiftJisToIso2022Jp, Cases) {
  // Each run of double-byte characters is wrapped between these two escape sequences. ASCII
  // outside a run is copied unchanged.
  const std::string in = "\x1B$B", out = "\x1B(B";
  const JisCase cases[] = {
      {"kanji", "\x88\x9F", in + "\x30\x21" + out},
      {"half-width ka with voiced mark", "\xB6\xDE", in + "\x25\x2C" + out},
      {"half-width ha with semi-voiced mark", "\xCA\xDF", in + "\x25\x51" + out},
      {"half-width ha with voiced mark", "\xCA\xDE", in + "\x25\x50" + out},
      {"half-width u with voiced mark", "\xB3\xDE", in + "\x25\x74" + out},
      {"kana without voiced form keeps the mark", "\xB1\xDE", in + "\x25\x22\x21\x2B" + out},
      {"semi-voiced mark outside the ha row", "\xB6\xDF", in + "\x25\x2B\x21\x2C" + out},
      {"half-width punctuation", "\xA1\xA2\xA3\xA4\xA5\xB0",
       in + "\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x21\x3C" + out},
      {"half-width wo and n", "\xA6\xDD", in + "\x25\x72\x25\x73" + out},
      {"ASCII around",
       "a\x88\x9F"
       "b",
       "a" + in + "\x30\x21" + out + "b"},
      {"trail bytes of all three ranges", "\x81\x40\x81\x80\x82\xA0",
       in + "\x21\x21\x21\x60\x24\x22" + out},
      {"lead bytes from E0", "\xE0\x40\xEA\xA4", in + "\x5F\x21\x74\x26" + out},
      {"single bytes dropped", "\x80\xA0\xFD\xFE\xFF", ""},
      {"user-defined area dropped with its next byte",
       "a\xF0\x40"
       "b\xFC",
       "ab"},
      {"invalid trail dropped with its lead", "\x88\x20x\x88\x7F", "x"},
      {"lone lead at the end dropped", "x\x88", "x"},
      {"drops keep the mode", "\x88\x9F\x80\x88\x9F", in + "\x30\x21\x30\x21" + out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ShiftJisToIso2022Jp(c.sjis), c.jis);
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Subject lines as header generation makes them with UTF-8 Q words; each case also checks that
// no line is longer than 998, none with an encoded word longer than 76, and that a reader gets
// the text back.
TEST(EncodeUnstructuredHeader, FoldsOnlyAtBlanksAndEncodesWhatFoldingCannotCarry) {
  // unbalanced starts with an open double quote that is never closed and grows to at least 300
  // characters, so it has to be folded.
  const std::string w60(60, 'w');
  const std::string quote = "He said \"we ship on Monday, unless the tests fail again" + std::string(30, '!');
  std::string unbalanced = quote;
  while (unbalanced.size() < 300) unbalanced += " and the weekend is long";
  const struct {
    const char* label;
    std::string text;
    // An empty list checks only the limits and the read-back, unless readBack is also empty.
    TStringList lines;  // empty: only the general checks
    std::string readBack;
  } cases[] = {
      {"the usual subject", "Test", {"Subject: Test"}, "Test"},
      {"a comma is no fold point", w60 + " abcdefghij,klmnopq end",
       {"Subject: " + w60, " abcdefghij,klmnopq end"}, w60 + " abcdefghij,klmnopq end"},
      {"a TAB starts the next line", w60 + "\tabcdefghij klmnopq",
       {"Subject: " + w60, "\tabcdefghij klmnopq"}, w60 + "\tabcdefghij klmnopq"},
      {"blanks at the ends go", " \t x  y \t", {"Subject: x  y"}, "x  y"},
      {"only blanks: no header", " \t ", {}, ""},
      {"an unbalanced quote folds like any text", unbalanced, {}, unbalanced},
      {"a word that looks encoded", "=?UTF-8?Q?abc?=", {"Subject: =?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fabc=3F=3D?="},
       "=?UTF-8?Q?abc?="},
      {"a line break is encoded, never written", "abc\r\nBcc: x@example.com",
       {"Subject: =?UTF-8?Q?abc=0D=0ABcc:?= x@example.com"}, "abc\r\nBcc: x@example.com"},
      {"a 989-character word fits the first line", std::string(989, 'a'),
       {"Subject: " + std::string(989, 'a')}, std::string(989, 'a')},
      {"a 990-character word does not", std::string(990, 'a'), {}, std::string(990, 'a')},
      {"a 1200-character word after a short one", "see " + std::string(1200, 'z'), {},
       "see " + std::string(1200, 'z')},
      {"a word too long for any line beside one that is encoded anyway",
       "\u017E " + std::string(1200, 'z') + " \u017E", {}, "\u017E " + std::string(1200, 'z') + " \u017E"},
      {"a long word on a later line still fits there", "a " + std::string(996, 'b'),
       {"Subject: a", " " + std::string(996, 'b')}, "a " + std::string(996, 'b')},
      {"Czech, emoji and CJK", "Zpr\u00E1va \u010D\u00EDslo 5 \U0001F40E \u4E2D\u6587\u6807\u9898 ok",
       {"Subject: =?UTF-8?Q?Zpr=C3=A1va_=C4=8D=C3=ADslo?= 5 =?UTF-8?Q?=F0=9F=90=8E_?=",
        " =?UTF-8?Q?=E4=B8=AD=E6=96=87=E6=A0=87=E9=A2=98?= ok"},
       "Zpr\u00E1va \u010D\u00EDslo 5 \U0001F40E \u4E2D\u6587\u6807\u9898 ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TStringList lines = EncodeUnstructuredHeader("Subject", c.text, 'Q', TTransfer::bit8, "UTF-8");
    // Exact lines are compared when a case gives them, or when no read-back is expected. This way
    // the blanks-only case must produce no lines at all.
    if (c.lines.Count() > 0 || c.readBack.empty()) {
      EXPECT_EQ(lines, c.lines);
    }
    for (const std::string& line : lines) {
      // No line may exceed 998 characters. A line that holds an encoded word must keep to 76.
      EXPECT_LE(line.size(), 998u) << line;
      if (line.find("=?UTF-8?") != std::string::npos) {
        EXPECT_LE(line.size(), 76u) << line;
      }
      // A line break in the text must never reach a line as a raw CR or LF.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
    if (!c.readBack.empty()) {
      EXPECT_EQ(test::ReadUnstructured(lines), c.readBack);
    }
  }
}

TEST(EncodeUnstructuredHeader, EveryCharsetAndEncodingReadsBack) {
  std::string text;
  // Twelve copies of mixed accented, quoted and plain text make the header long enough to need at
  // least four lines in each combination.
  for (int i = 0; i < 12; ++i) text += "\xE1\xE9 plain, \"quoted\t\xED\xF3 x=?y ";
  for (const char encoding : {'Q', 'B'}) {
    for (const char* charset : {"ISO-8859-1", "UTF-8"}) {
      SCOPED_TRACE(std::string(1, encoding) + " " + charset);
      const TStringList lines = EncodeUnstructuredHeader("Organization", text, encoding, TTransfer::bit8, charset);
      ASSERT_GT(lines.Count(), 3);
      EXPECT_TRUE(lines[0].starts_with("Organization: =?"));
      for (const std::string& line : lines) EXPECT_LE(line.size(), 76u) << line;
      // The trailing blank of the text is dropped by the encoder, so the read-back lacks the last
      // character.
      EXPECT_EQ(test::ReadUnstructured(lines), text.substr(0, text.size() - 1));
    }
  }
  // "8": no encoded words, folded all the same.
  const TStringList plain = EncodeUnstructuredHeader("Subject", text, '8', TTransfer::bit8, "UTF-8");
  // With '8' nothing is encoded, yet the text is still folded. Joining the lines gives the header
  // back, because each fold keeps its blank at the start of the next line.
  EXPECT_GT(plain.Count(), 3);
  std::string unfolded;
  for (const std::string& line : plain) unfolded += line;
  EXPECT_EQ(unfolded, "Subject: " + text.substr(0, text.size() - 1));
}

}  // namespace
}  // namespace quillet
