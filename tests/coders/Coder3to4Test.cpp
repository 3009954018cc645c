/*
 * Tests the base64 (MIME), UUE and XXE coders built on TIdEncoder3to4 and their decoders against
 * fixed vectors, round trips and failing input. Encoders are driven from strings through
 * EncodeText or from a TIdReadMemoryStream through EncodeFromStream with a byte count, and the
 * tests check the text produced, the stream position afterwards and the exception text. Counts
 * that are not a multiple of three, and sources shorter than they claim, must fail without moving
 * the stream or changing the output string.
 */
#include <gtest/gtest.h>

#include <string>

#include "CoderFixtures.h"
#include "coders/IdCoderMIME.h"
#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "net/IdException.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

using test::Pangram;
using test::RandomBytes;

// Decodes the whole text in one DecodeText call on the given decoder and returns the bytes.
std::string Decode(TIdDecoder& decoder, const std::string& text) { return decoder.DecodeText(text); }

TEST(EncoderMIME, StandardVectors) {
  const struct {
    const char* name;
    std::string bytes;
    std::string base64;
  } cases[] = {
      {"RFC 4648 empty", "", ""},
      {"RFC 4648 f", "f", "Zg=="},
      {"RFC 4648 fo", "fo", "Zm8="},
      {"RFC 4648 foo", "foo", "Zm9v"},
      {"RFC 4648 foob", "foob", "Zm9vYg=="},
      {"RFC 4648 fooba", "fooba", "Zm9vYmE="},
      {"RFC 4648 foobar", "foobar", "Zm9vYmFy"},
      {"zero bytes", std::string(3, '\0'), "AAAA"},
      {"high bytes", "\xFF\xFE\xFD", "//79"},
      {"both extra characters", "\xFB\xFF", "+/8="},
      {"AUTH LOGIN user name", "username", "dXNlcm5hbWU="},
  };
  // One decoder serves every case, so each DecodeText call has to start without state left over
  // from the previous case.
  TIdDecoderMIME decoder;
  for (const auto& c : cases) {
    EXPECT_EQ(TIdEncoder::EncodeTextWith<TIdEncoderMIME>(c.bytes), c.base64) << c.name;
    EXPECT_EQ(Decode(decoder, c.base64), c.bytes) << c.name;
  }
}

TEST(EncoderMIME, RandomDataDecodesBack) {
  TIdEncoderMIME encoder;
  TIdDecoderMIME decoder;
  // Sizes step by 37, so the padding cases 0, 1 and 2 bytes past a whole group all recur.
  for (size_t n = 0; n <= 4100; n += 37) {
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
    const std::string text = encoder.EncodeText(bytes);
    // Every started group of three bytes gives four characters: for n = 37, (37 + 2) / 3 = 13
    // groups, so 52 characters.
    ASSERT_EQ(text.size(), 4 * ((n + 2) / 3)) << n << " bytes";
    ASSERT_EQ(text.find_first_not_of(std::string(Base64CodeTable) + "="), std::string::npos) << n << " bytes";
    ASSERT_EQ(Decode(decoder, text), bytes) << n << " bytes";
  }
}

// 58 bytes split at 57 give one unpadded block and one block with a single byte left over.
TEST(EncoderMIME, CountsCutTheStreamAndLeaveThePosition) {
  TIdEncoderMIME encoder;
  const std::string bytes = RandomBytes(58, 1);
  TIdReadMemoryStream s(bytes);

  // A count of zero reads nothing and returns empty text, leaving the position at 0.
  EXPECT_EQ(encoder.EncodeFromStream(s, 0), "");
  EXPECT_EQ(s.Position(), 0);

  // 57 bytes are 19 whole groups, so 76 characters and no fill character.
  const std::string first = encoder.EncodeFromStream(s, 57);
  EXPECT_EQ(first.size(), 76u);
  EXPECT_EQ(first.find('='), std::string::npos);
  EXPECT_EQ(s.Position(), 57);
  // Only 1 byte remains, so a count of 57 reads just that byte and pads its group with two fill
  // characters.
  const std::string second = encoder.EncodeFromStream(s, 57);
  EXPECT_EQ(second.size(), 4u);
  EXPECT_EQ(second.substr(2), "==");
  EXPECT_EQ(s.Position(), 58);
  EXPECT_EQ(encoder.EncodeFromStream(s, 57), "");  // at the end
  EXPECT_EQ(encoder.EncodeText(bytes), first + second);

  // Without a count the encoder takes the rest of the stream, here the last 28 bytes.
  s.SetPosition(30);  // everything that is left
  EXPECT_EQ(encoder.EncodeFromStream(s), encoder.EncodeText(bytes.substr(30)));
}

TEST(Encoder3to4, CountNotAMultipleOfThreeFailsBeforeReading) {
  const std::string bytes = "only ten b";
  TIdEncoderMIME mime;
  TIdEncoderUUE uue;
  TIdEncoderXXE xxe;
  for (TIdEncoder3to4* encoder : {static_cast<TIdEncoder3to4*>(&mime), static_cast<TIdEncoder3to4*>(&uue),
                                  static_cast<TIdEncoder3to4*>(&xxe)}) {
    // 56 and 1 are not multiples of three and -1 is negative; each must be refused before any byte
    // is read, so the position stays at 2.
    for (int32_t count : {56, 1, -1}) {
      TIdReadMemoryStream s(bytes);
      s.SetPosition(2);
      try {
        encoder->EncodeFromStream(s, count);
        ADD_FAILURE() << count << ": no error";
      } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "Uneven size in Encode.") << count;
      }
      EXPECT_EQ(s.Position(), 2) << count;
    }
  }
}

TEST(Encoder3to4, ShortSourceRaisesReadErrorAndAppendsNothing) {
  TIdEncoderMIME mime;
  TIdEncoderUUE uue;
  for (TIdEncoder3to4* encoder : {static_cast<TIdEncoder3to4*>(&mime), static_cast<TIdEncoder3to4*>(&uue)}) {
    // The stream reports 16 bytes but holds only 6, so a request for 9 comes up short on the read.
    test::TShrunkStream s(std::string("abcdef"));
    std::string out = "kept";
    try {
      encoder->EncodeAppend(s, 9, out);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
    // The failed call must not leave partial output appended to the string.
    EXPECT_EQ(out, "kept");
  }
}

TEST(EncoderMIME, CodingTableCanBeReplacedOnlyWhole) {
  TIdEncoderMIME encoder;
  // A three-character table is refused and the table in use stays as it was, as the next check
  // shows.
  EXPECT_THROW(encoder.SetCodingTable("ABC"), EIdException);
  EXPECT_EQ(encoder.EncodeText("\xFB\xFF\xBF"), "+/+/");
  std::string urlSafe(Base64CodeTable);
  // Only the two last entries change, so the bytes chosen to land on those two values show the
  // swap directly.
  urlSafe[62] = '-';
  urlSafe[63] = '_';
  encoder.SetCodingTable(urlSafe);
  encoder.SetFillChar('.');
  // Whole groups and the last one alike take the new alphabet, also after an encoding.
  EXPECT_EQ(encoder.EncodeText("\xFB\xFF\xBF"), "-_-_");
  EXPECT_EQ(encoder.EncodeText("\xFB\xFF"), "-_8.");
}

TEST(EncoderUUEXXE, Lines) {
  TIdEncoderUUE uue;
  TIdEncoderXXE xxe;
  const struct {
    const char* name;
    // A reference, so each case runs on one of the two encoders declared above.
    TIdEncoder3to4& encoder;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"UUE abc", uue, "abc", "#86)C"},
      {"XXE abc", xxe, "abc", "1MK7X"},
      {"UUE one byte", uue, "a", "!80``"},
      {"XXE one byte", xxe, "a", "-ME++"},
      {"UUE empty", uue, "", "`"},
      {"XXE empty", xxe, "", "+"},
      {"UUE full line", uue, Pangram, "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9R$A"},
      {"XXE full line", xxe, Pangram, "hJ4VZ653pOKBf647mPrRi64NjS0-eRKpkQm-jRaJm65FcNG-gMLdt64FjNm2V"},
  };
  for (const auto& c : cases) {
    TIdReadMemoryStream s(c.bytes);
    // A count of 45 takes a whole line, or less when the source is shorter, and the position ends
    // after the bytes actually encoded.
    EXPECT_EQ(c.encoder.EncodeFromStream(s, 45), c.line) << c.name;
    EXPECT_EQ(s.Position(), static_cast<int64_t>(c.bytes.size())) << c.name;
  }
}

// At the end of the source UUE and XXE still write their count character, while MIME writes
// nothing at all.
TEST(EncoderUUEXXE, SourceAtItsEndGivesTheCountCharacterAlone) {
  const std::string bytes = "abc";
  TIdReadMemoryStream s(bytes);
  s.SetPosition(3);
  EXPECT_EQ(TIdEncoderUUE().EncodeFromStream(s, 45), "`");
  EXPECT_EQ(TIdEncoderXXE().EncodeFromStream(s, 45), "+");
  EXPECT_EQ(TIdEncoderMIME().EncodeFromStream(s, 45), "");
}

TEST(EncoderUUEXXE, MoreThanALineFailsBeforeReading) {
  const std::string bytes(64, 'x');
  TIdReadMemoryStream s(bytes);
  // The default count takes all 64 remaining bytes and throws without moving the position; 63
  // bytes give 21 groups of four plus the count character, 85 in all.
  EXPECT_THROW(TIdEncoderUUE().EncodeFromStream(s), EIdException);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(TIdEncoderUUE().EncodeFromStream(s, 63).size(), 85u);
}

TEST(DecoderUUEXXE, LinesDecodeBack) {
  TIdEncoderUUE uueEncoder;
  TIdEncoderXXE xxeEncoder;
  TIdDecoderUUE uueDecoder;
  TIdDecoderXXE xxeDecoder;
  // Every length from empty to a full line of 45 bytes is encoded and decoded back.
  for (size_t n = 0; n <= 45; ++n) {
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(1000 + n));
    EXPECT_EQ(Decode(uueDecoder, uueEncoder.EncodeText(bytes)), bytes) << "UUE, " << n << " bytes";
    EXPECT_EQ(Decode(xxeDecoder, xxeEncoder.EncodeText(bytes)), bytes) << "XXE, " << n << " bytes";
  }
}

// The decoders accept lines that their own encoders never write.
TEST(DecoderUUEXXE, OddLines) {
  TIdDecoderUUE uue;
  TIdDecoderXXE xxe;
  EXPECT_EQ(Decode(uue, ""), "");
  EXPECT_EQ(Decode(uue, "!80  "), "a");  // older encoders write a space for 0
  EXPECT_EQ(Decode(uue, " "), "");
  EXPECT_EQ(Decode(xxe, "-ME"), "a");  // padding missing at the line end
}

// Three characters cannot form a group of four, so decoding fails before anything is written to
// the stream.
TEST(Decoder4to3, UnevenTextFails) {
  TIdDecoderMIME decoder;
  TMemoryStream out;
  try {
    decoder.WriteDecoded("Zm9", out);
    FAIL() << "no error";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Uneven size in DecodeToStream.");
  }
  EXPECT_EQ(out.Size(), 0);
}

}  // namespace
}  // namespace quillet
