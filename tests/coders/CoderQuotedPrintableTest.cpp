/*
 * Tests the quoted-printable encoder against single cases, checks the length of soft-broken lines
 * and shows that calls are independent and respect the byte count. A text split in two and fed to
 * TQuotedPrintableWriter, with the byte after the first piece passed along, must give the same
 * output as the whole text. Shorter sources raise a read error.
 */
#include <gtest/gtest.h>

#include <string>

#include "CoderFixtures.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

std::string QP(const std::string& bytes) { return TIdEncoder::EncodeTextWith<TIdEncoderQuotedPrintable>(bytes); }

// Lengths around the line limit: 70 and 71 characters pass unchanged and 72 get a soft break.
const std::string X70(70, 'x');
const std::string X71(71, 'x');
const std::string X72(72, 'x');

// n bytes of "x" as soft-broken lines of 72 characters, and the rest of the last line.
std::string SoftBrokenXs(size_t n, size_t& lastLine) {
  std::string out;
  for (; n >= 72; n -= 72) out += X72 + "=\r\n";
  lastLine = n;
  return out + std::string(n, 'x');
}

TEST(EncoderQuotedPrintable, Rules) {
  size_t rest = 0;
  const std::string blockEdge = SoftBrokenXs(8191, rest);
  ASSERT_EQ(rest, 55u);  // the blank lands in a short line, so only its escape is at stake

  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"empty input", "", ""},
      {"equals sign", "a=b\r\n", "a=3Db\r\n"},
      {"equals sign first", "=\r\n", "=3D\r\n"},
      {"dot first", ".end\r\n", "=2Eend\r\n"},
      {"dot inside", "a.b\r\n", "a.b\r\n"},
      {"dot after a hard line break", "a\r\n.b\r\n", "a\r\n.b\r\n"},
      {"space before CR LF", "word \r\n", "word=20\r\n"},
      {"tab before LF", "a\t\n", "a=09\n"},
      {"space as last byte", "word ", "word "},
      {"tab between words", "a\tb\r\n", "a\tb\r\n"},
      {"8-bit bytes", "\xE8\x9A\r\n", "=E8=9A\r\n"},
      {"control bytes", std::string("\x00\x0B\x0C\x1F\x7F", 5), "=00=0B=0C=1F=7F"},
      {"no CR LF in, none out", "abc", "abc"},
      {"70 characters", X70 + "\r\n", X70 + "\r\n"},
      {"71 characters", X71 + "\r\n", X71 + "\r\n"},
      {"72 characters", X72 + "\r\n", X72 + "=\r\n\r\n"},
      {"escape as the 71st character", X70 + "\xE9\r\n", X70 + "=E9=\r\n\r\n"},
      {"dot after a soft break", X72 + ".a", X72 + "=\r\n=2Ea"},
      {"dot after a soft break inside a word", X71 + "y.z", X71 + "y=\r\n=2Ez"},
      {"CR LF counts towards the line", X71 + "\r\nyz", X71 + "\r\ny=\r\nz"},
      {"blank before a line break across the block edge", std::string(8191, 'x') + " \r\n",
       blockEdge + "=20\r\n"},
  };
  // Each case is encoded through a fresh encoder via EncodeTextWith.
  for (const auto& c : cases) EXPECT_EQ(QP(c.input), c.output) << c.name;
}

TEST(EncoderQuotedPrintable, SoftBrokenLinesStayWithinTheLimit) {
  std::string input;
  // Every third byte is 0xE9, which takes three characters, so escapes land on varying columns
  // near the line limit.
  for (int i = 0; i < 400; ++i) input += static_cast<char>(i % 3 == 0 ? 0xE9 : 'a' + i % 26);
  const std::string out = QP(input);
  size_t start = 0;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    // Each soft-broken line, counting its trailing "=", must stay between 73 and 75 characters.
    EXPECT_GE(end - start, 73u) << out.substr(start, end - start);
    EXPECT_LE(end - start, 75u) << out.substr(start, end - start);
    EXPECT_EQ(out[end - 1], '=');
  }
}

TEST(EncoderQuotedPrintable, CallsAreIndependentAndHonourTheCount) {
  TIdEncoderQuotedPrintable encoder;
  // The 72nd character at the very end of the input is still followed by a soft break, with no
  // line end after it.
  EXPECT_EQ(encoder.EncodeText(X71 + "a"), X71 + "a=");
  EXPECT_EQ(encoder.EncodeText(".a"), "=2Ea");  // a new call starts a new line

  const std::string bytes = "a=bcd";
  TIdReadMemoryStream s(bytes);
  // A count of 2 takes "a=" only, so the position stops at 2.
  EXPECT_EQ(encoder.EncodeFromStream(s, 2), "a=3D");
  EXPECT_EQ(s.Position(), 2);
  // A count past the end takes just the 3 bytes that remain.
  EXPECT_EQ(encoder.EncodeFromStream(s, 100), "bcd");
}

// A text written in two pieces, split anywhere, comes out as the whole text does: a long body
// line is encoded a piece at a time.
TEST(EncoderQuotedPrintable, PiecesGiveTheBytesOfTheWhole) {
  for (const std::string& text :
       {X70 + " .a=b\t\r\n.c", X71 + ".y " + "\r\n", std::string("a \r\n\xC3\xA1.") + X72 + "\t"}) {
    const std::string whole = QP(text);
    for (size_t split = 0; split <= text.size(); ++split) {
      std::string out;
      TQuotedPrintableWriter writer(out);
      // The byte that follows the first piece, or -1 when there is none, is passed along so that
      // the output for the piece's last bytes can match the whole text.
      writer.Write(std::string_view(text).substr(0, split),
                   split < text.size() ? static_cast<unsigned char>(text[split]) : -1);
      writer.Write(std::string_view(text).substr(split), -1);
      EXPECT_EQ(out, whole) << "split at " << split;
    }
  }
  std::string appended = "before\r\n";
  // Appends one encoded line with its line end, escaping the blank that would otherwise end the
  // line.
  AppendQuotedPrintableLine("a. ", appended);
  EXPECT_EQ(appended, "before\r\na.=20\r\n");
  EXPECT_EQ(EncodeQuotedPrintableLine(X72), X72 + "=\r\n\r\n");
}

TEST(EncoderQuotedPrintable, ShortSourceRaisesReadError) {
  // The stream claims 13 bytes but holds 3, so encoding to the claimed end falls short on the
  // read.
  test::TShrunkStream s(std::string("abc"));
  TIdEncoderQuotedPrintable encoder;
  EXPECT_THROW(encoder.EncodeFromStream(s), EReadError);
}

}  // namespace
}  // namespace quillet
