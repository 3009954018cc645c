#include "platform/ByteSource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "TempFolder.h"

namespace quillet {
namespace {

// Everything a source holds, read in blocks of blockSize.
std::string ReadAll(TByteSource& source, size_t blockSize) {
  std::string all;
  std::string block(blockSize, '\0');
  for (size_t n; (n = source.Read(block.data(), block.size())) > 0;) all.append(block, 0, n);
  return all;
}

// Memory and file sources hand over the same bytes, in blocks of any size, and again from the
// start after Rewind.
TEST(ByteSource, MemoryAndFileGiveTheSameBytesInBlocksAndAgainAfterRewind) {
  test::TTempFolder folder;
  std::string bytes;
  for (int i = 0; i < 70'000; ++i) bytes += static_cast<char>(i % 251);
  const std::string path = folder.Write("message", bytes);
  TMemoryByteSource memory(bytes);
  TFileByteSource file(path);
  for (TByteSource* source : {static_cast<TByteSource*>(&memory), static_cast<TByteSource*>(&file)}) {
    for (size_t blockSize : {1u, 7u, 65536u, 200000u}) {
      source->Rewind();
      EXPECT_EQ(ReadAll(*source, blockSize), bytes) << blockSize;
    }
    char c;
    EXPECT_EQ(source->Read(&c, 1), 0u);  // and nothing more at the end
  }
}

TEST(ByteSource, AFileThatCannotBeReadIsAnErrorThatNamesIt) {
  test::TTempFolder folder;
  ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
  for (const std::string name : {"missing", "fifo"}) {
    try {
      TFileByteSource source(folder.File(name));
      ADD_FAILURE() << name << " opened";
    } catch (const EByteSourceError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cannot read " + folder.File(name) + ": ", 0), 0u)
          << e.what();
    }
  }
}

TEST(ByteSink, KeepsWhatIsWrittenInOrderAndHandsItOver) {
  TStringByteSink sink;
  sink.Write("From: a\r\n");
  sink.Write("");
  sink.Write("\r\nbody\r\n");
  EXPECT_EQ(sink.Bytes(), "From: a\r\n\r\nbody\r\n");
  EXPECT_EQ(sink.TakeBytes(), "From: a\r\n\r\nbody\r\n");
  EXPECT_EQ(sink.Bytes(), "");
}

}  // namespace
}  // namespace quillet
