/*
 * Checks the message part encoders for MIME, UUE and XXE, and the registry that finds them by
 * name. EncodePart runs an encoder over an in-memory source and returns what it wrote. Expected
 * MIME output is built from the plain Base64 encoder 57 bytes at a time. Streams that shrink while
 * they are read must raise EReadError. When that happens, only the output of the whole reads
 * before the cut may be kept. EncodeFile must match EncodePart on the file's bytes and release the
 * file, and registry lookup ignores case and keeps the first match for a name.
 */
#include <gtest/gtest.h>

#include <string>

#include "CoderFixtures.h"
#include "TempFolder.h"
#include "coders/IdCoderMIME.h"
#include "coders/IdMessageCoderMIME.h"
#include "coders/IdMessageCoderUUE.h"
#include "coders/IdMessageCoderXXE.h"
#include "coders/IdMessageEncoderList.h"
#include "net/IdException.h"
#include "platform/FileStream.h"

namespace quillet {
namespace {

using test::Pangram;

// The seed is the size, so two calls with the same n give the same bytes.
std::string Bytes(size_t n) { return test::RandomBytes(n, static_cast<unsigned>(n)); }

std::string EncodePart(TIdMessageEncoder& encoder, const std::string& bytes) {
  TMemoryStream source(bytes);
  source.SetPosition(source.Size());  // the encoder starts from the beginning anyway
  TMemoryStream destination;
  encoder.EncodePart(source, destination);
  return destination.DataString();
}

TEST(MessageEncoderMIME, Base64LinesOf76Characters) {
  const std::string b57 = Bytes(57), b58 = Bytes(58), b171 = Bytes(171), large = Bytes(300000),
                    larger = Bytes(2000000);
  const auto base64 = [](const std::string& bytes) { return TIdEncoder::EncodeTextWith<TIdEncoderMIME>(bytes); };
  // Line by line: the encoder takes many lines at a time, and these sizes span several of its
  // reads and end in a short line.
  const auto lines = [&](const std::string& bytes) {
    std::string text;
    // Each 57-byte slice becomes one 76-character line plus CRLF, and the last slice may be
    // shorter.
    for (size_t i = 0; i < bytes.size(); i += 57) text += base64(bytes.substr(i, 57)) + "\r\n";
    return text;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string lines;
  } cases[] = {
      {"empty attachment", "", ""},
      {"57 bytes", b57, base64(b57) + "\r\n"},
      {"58 bytes", b58, base64(b58.substr(0, 57)) + "\r\n" + base64(b58.substr(57)) + "\r\n"},
      {"three full lines", b171,
       base64(b171.substr(0, 57)) + "\r\n" + base64(b171.substr(57, 57)) + "\r\n" + base64(b171.substr(114)) + "\r\n"},
      {"many reads", large, lines(large)},
      {"more than eight reads", larger, lines(larger)},
  };
  TIdMessageEncoderMIME encoder;
  for (const auto& c : cases) EXPECT_EQ(EncodePart(encoder, c.bytes), c.lines) << c.name;

  // 58 bytes make one full 76-character line and a line holding one byte padded to four
  // characters. 76 + 2 + 4 + 2 = 84, and the last four characters are the padding and CRLF.
  const std::string two = EncodePart(encoder, b58);
  EXPECT_EQ(two.find("\r\n"), 76u);
  EXPECT_EQ(two.size(), 76u + 2 + 4 + 2);
  EXPECT_EQ(two.substr(80), "==\r\n");
}

TEST(MessageEncoderUUEXXE, FramedBlocks) {
  TIdMessageEncoderUUE uue;
  uue.SetFilename("fox.txt");
  TIdMessageEncoderXXE xxe;
  xxe.SetFilename("fox.txt");
  TIdMessageEncoderUUE uue644;
  uue644.SetFilename("my file.bin");
  uue644.SetPermissionCode(644);
  const struct {
    const char* name;
    TIdMessageEncoder& encoder;
    std::string bytes;
    std::string block;
  } cases[] = {
      {"UUE 45 bytes", uue, Pangram,
       "begin 660 fox.txt\r\nM5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9R$A\r\n`\r\nend\r\n"},
      {"XXE 45 bytes", xxe, Pangram,
       "begin 660 fox.txt\r\nhJ4VZ653pOKBf647mPrRi64NjS0-eRKpkQm-jRaJm65FcNG-gMLdt64FjNm2V\r\n+\r\nend\r\n"},
      {"UUE 46 bytes", uue, Pangram + "a",
       "begin 660 fox.txt\r\nM5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9R$A\r\n!80``\r\n`\r\nend\r\n"},
      {"UUE empty", uue, "", "begin 660 fox.txt\r\n`\r\nend\r\n"},
      {"XXE empty", xxe, "", "begin 660 fox.txt\r\n+\r\nend\r\n"},
      {"other permission code", uue644, "abc", "begin 644 my file.bin\r\n#86)C\r\n`\r\nend\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodePart(c.encoder, c.bytes), c.block) << c.name;
  // A new UUE encoder uses 660 when no permission code has been set.
  EXPECT_EQ(TIdMessageEncoderUUE().PermissionCode(), 660);
}

TEST(MessageEncoder, SourceCutShortWhileReadIsAReadError) {
  TIdMessageEncoderMIME mime;
  TIdMessageEncoderUUE uue;
  for (TIdMessageEncoder* encoder : {static_cast<TIdMessageEncoder*>(&mime), static_cast<TIdMessageEncoder*>(&uue)}) {
    // The stream's size drops to the read position after its first read, so the bytes that Size
    // promised are never all delivered.
    test::TTruncatedStream source(Bytes(200));
    TMemoryStream destination;
    EXPECT_THROW(encoder->EncodePart(source, destination), EReadError);
  }
}

TEST(MessageEncoderMIME, SourceCutShortAfterManyReadsKeepsTheLinesBeforeIt) {
  // Loses everything past cut while it is read, as a file truncated under the reader.
  class TCutStream : public TMemoryStream {
   public:
    TCutStream(const std::string& bytes, int64_t cut) : TMemoryStream(bytes), Cut_(cut) {}
    int64_t Read(void* buffer, int64_t count) override {
      // A read that would pass Cut_ first shrinks the stream to Cut_, so that read comes back
      // short.
      if (Position() + count > Cut_) SetSize(Cut_);
      return TMemoryStream::Read(buffer, count);
    }

   private:
    int64_t Cut_;
  };
  constexpr int64_t Chunk = 57 * 4096;  // the encoder's read
  const std::string bytes = Bytes(8 * Chunk);
  // A cut at 0 leaves no output, and a cut at 3 * Chunk + 1000 keeps three reads. A cut at 7 *
  // Chunk keeps seven reads, because only the eighth read is short.
  for (const int64_t cut : {int64_t{0}, 3 * Chunk + 1000, 7 * Chunk}) {
    TCutStream source(bytes, cut);
    TMemoryStream destination;
    TIdMessageEncoderMIME mime;
    EXPECT_THROW(mime.EncodePart(source, destination), EReadError) << cut;
    // Whole reads before the cut were written, as they are, and nothing of the read it cut.
    EXPECT_EQ(destination.DataString(), EncodePart(mime, bytes.substr(0, static_cast<size_t>(cut / Chunk * Chunk))))
        << cut;
  }
}

TEST(MessageEncoder, EncodeFileReadsTheWholeFile) {
  test::TTempFolder dir;
  const std::string bytes = Bytes(1000);
  const std::string path = dir.Write("a.bin", bytes);
  TIdMessageEncoderMIME mime;
  TMemoryStream fromFile;
  // The file's bytes must encode exactly as the same bytes do from memory.
  mime.EncodeFile(path, fromFile);
  EXPECT_EQ(fromFile.DataString(), EncodePart(mime, bytes));

  // The file is no longer held: a writer can lock it.
  TFileStream writer(path, TFileMode::fmOpenReadWrite, TFileShare::fsExclusive);
}

TEST(MessageEncoder, EncodeFileOfAMissingOrLockedFileFails) {
  test::TTempFolder dir;
  const std::string missing = dir.File("missing.bin");
  TIdMessageEncoderXXE xxe;
  TMemoryStream destination;
  try {
    xxe.EncodeFile(missing, destination);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    // The message names the path in quotes, followed by the system's reason.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
  }

  const std::string busy = dir.Write("busy.bin", "abc");
  TFileStream writer(busy, TFileMode::fmOpenReadWrite, TFileShare::fsExclusive);
  EXPECT_THROW(xxe.EncodeFile(busy, destination), EFOpenError);
  // When the file cannot be opened, nothing is written to the destination.
  EXPECT_EQ(destination.Size(), 0);
}

TEST(MessageEncoderList, StandardEncodersInOrder) {
  const std::vector<std::string> encoders = TIdMessageEncoderList::Names();
  ASSERT_GE(encoders.size(), 3u);
  // Only the first three encoders and the first two decoders are pinned. Later registrations may
  // follow them.
  EXPECT_EQ(std::vector<std::string>(encoders.begin(), encoders.begin() + 3),
            (std::vector<std::string>{"UUE", "XXE", "MIME"}));
  const std::vector<std::string> decoders = TIdMessageDecoderList::Names();
  ASSERT_GE(decoders.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(decoders.begin(), decoders.begin() + 2),
            (std::vector<std::string>{"UUE", "MIME"}));
}

template <class T>
bool Creates(const TIdMessageEncoderInfo& info) {
  // Calls the info's factory and checks the dynamic type of the encoder it makes.
  const std::unique_ptr<TIdMessageEncoder> encoder = info.PartEncoderClass()();
  return dynamic_cast<T*>(encoder.get()) != nullptr;
}

TEST(MessageEncoderList, FindEncoderIgnoresCase) {
  TIdMessageEncoderInfo& mime = TIdMessageEncoderList::FindEncoder("MIME");
  EXPECT_TRUE(Creates<TIdMessageEncoderMIME>(mime));
  EXPECT_EQ(&TIdMessageEncoderList::FindEncoder("mime"), &mime);
  EXPECT_EQ(&TIdMessageEncoderList::FindEncoder("Mime"), &mime);
  EXPECT_TRUE(Creates<TIdMessageEncoderUUE>(TIdMessageEncoderList::FindEncoder("uue")));
  EXPECT_TRUE(Creates<TIdMessageEncoderXXE>(TIdMessageEncoderList::FindEncoder("Xxe")));
  EXPECT_FALSE(Creates<TIdMessageEncoderXXE>(TIdMessageEncoderList::FindEncoder("UUE")));
}

TEST(MessageEncoderList, UnknownNameFails) {
  // A trailing blank is not trimmed and an empty name matches nothing, so each of these names must
  // throw with the name in the message.
  for (const std::string name : {"base64", "", "MIME "}) {
    try {
      TIdMessageEncoderList::FindEncoder(name);
      ADD_FAILURE() << "found '" << name << "'";
    } catch (const EIdException& e) {
      EXPECT_EQ(std::string(e.what()), "Message encoder not found: " + name);
    }
  }
}

TEST(MessageEncoderList, LaterRegistrationUnderAKnownNameIsNeverFound) {
  TIdMessageEncoderInfo& uue = TIdMessageEncoderList::FindEncoder("UUE");
  // The new info is listed under "uue", but lookup ignores case and returns the first match, so
  // the standard UUE info is still found.
  TIdMessageEncoderList::RegisterEncoder("uue", std::make_unique<TIdMessageEncoderInfoXXE>());
  EXPECT_EQ(TIdMessageEncoderList::Names().back(), "uue");
  EXPECT_EQ(&TIdMessageEncoderList::FindEncoder("uue"), &uue);
}

}  // namespace
}  // namespace quillet
