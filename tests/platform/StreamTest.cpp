/*
 * Tests the stream classes through their public calls: a growable in-memory stream, a read-only
 * stream over a string's own bytes, a stream that cannot seek, and a file stream with its open
 * errors and locks. Each test builds one stream, moves its position with Seek or SetPosition, and
 * checks the position, size and bytes after each step. ReadAll reads from the current position to
 * the end, and the lock tests probe the file from a second descriptor with non-blocking flock
 * calls to see which locks the file stream holds.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

// Sizes the string to the bytes left after the position, so a stream at its end gives an empty
// string; ReadBuffer must then fill all of it or throw.
std::string ReadAll(TStream& s) {
  std::string out(static_cast<size_t>(s.Size() - s.Position()), '\0');
  s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

TEST(MemoryStream, GrowsOnWriteAndFillsGapsWithZeros) {
  TMemoryStream s;
  s.WriteBuffer(std::string("abc"));
  EXPECT_EQ(s.Position(), 3);
  // A seek two bytes past the 3-byte end is accepted and returns the new position 5; the write
  // that follows at 5 leaves bytes 3 and 4 as zeros, which is where the "\0\0" below comes from.
  EXPECT_EQ(s.Seek(2, TSeekOrigin::soCurrent), 5);
  s.WriteBuffer(std::string("xy"));
  EXPECT_EQ(s.DataString(), std::string("abc\0\0xy", 7));
  EXPECT_EQ(s.Size(), 7);

  s.SetPosition(1);
  s.WriteBuffer(std::string("B"));  // overwrites in place
  // soEnd counts from the size 7, so an offset of -2 gives position 5, the start of "xy".
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 5);
  EXPECT_EQ(ReadAll(s), "xy");
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);  // at the end

  // A target before the start is refused with -1 instead of being clamped to 0.
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(s.Position(), 7);  // a refused seek leaves the position

  // Shrinking below the position pulls the position back to the new size, 7 to 2; the kept bytes
  // are "a" and the "B" written over "b" above.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.DataString(), "aB");
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.View(), "");
}

TEST(MemoryStream, ShortReadRaisesReadError) {
  TMemoryStream s(std::string("12345"));
  char buffer[8];
  s.SetPosition(2);
  try {
    // From position 2 only 3 of the 5 bytes remain, so a 4-byte ReadBuffer throws; from position 1
    // exactly 4 remain and the same call succeeds.
    s.ReadBuffer(buffer, 4);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  s.SetPosition(1);
  s.ReadBuffer(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
}

TEST(IdReadMemoryStream, ReadsTheStringsOwnBytesAndRefusesWrites) {
  const std::string text = "hello, world";
  TIdReadMemoryStream s(text);
  EXPECT_EQ(s.Memory(), text.data());  // no copy
  EXPECT_EQ(s.Size(), 12);
  s.SetPosition(7);
  EXPECT_EQ(ReadAll(s), "world");

  // Write reports 0 bytes written instead of throwing, and WriteBuffer turns that short write into
  // EWriteError; the string under the stream keeps its text.
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_THROW(s.WriteBuffer(std::string("x")), EWriteError);
  EXPECT_EQ(text, "hello, world");
}

// Streams that cannot seek (a stream over a connection) answer -1 for their position and size.
class TUnseekableStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
};

// With Seek answering -1 for every origin, Position and Size from the base class report -1 as
// well.
TEST(Stream, UnseekableStreamHasNoPositionOrSize) {
  TUnseekableStream s;
  EXPECT_EQ(s.Position(), -1);
  EXPECT_EQ(s.Size(), -1);
}

TEST(FileStream, OpenErrorsNameThePathAndTheReason) {
  test::TTempDir dir;
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"missing file", dir.File("nothing.bin"), "No such file or directory"},
      {"missing folder", dir.File("no/such.bin"), "No such file or directory"},
      {"a folder", dir.Path(), "Is a directory"},
  };
  // Each case expects the quoted path followed by the system's text for the open failure, so a
  // folder gives "Is a directory" rather than a missing-file message.
  for (const auto& c : cases) {
    try {
      TFileStream f(c.path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason) << c.name;
    }
  }
}

TEST(FileStream, WritesAndReadsBack) {
  test::TTempDir dir;
  const std::string path = dir.File("data.bin");
  {
    // The inner scope closes the writer before the same path is reopened for reading.
    TFileStream f(path, TFileMode::fmCreate);
    f.WriteBuffer(std::string("0123456789"));
    EXPECT_EQ(f.Size(), 10);
  }
  TFileStream f(path, TFileMode::fmOpenRead);
  EXPECT_EQ(f.Size(), 10);
  EXPECT_EQ(f.Seek(4, TSeekOrigin::soBeginning), 4);
  EXPECT_EQ(ReadAll(f), "456789");
  char c;
  // At the end of the file a one-byte ReadBuffer throws EReadError rather than returning short.
  EXPECT_THROW(f.ReadBuffer(&c, 1), EReadError);
}

// Opens its own descriptor and tries a non-blocking flock of the given kind: 0 when granted, -1
// when a holder blocks it, -2 when the file cannot be opened. Closing the descriptor drops any
// lock it got, so each probe leaves nothing held.
int LockFromElsewhere(const std::string& path, int lock) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  const int rc = ::flock(fd, lock | LOCK_NB);
  ::close(fd);
  return rc;
}

TEST(FileStream, DenyWriteSharesReadingAndRefusesLockingWriters) {
  test::TTempDir dir;
  const std::string path = dir.WriteFile("shared.txt", "x");
  {
    TFileStream reader(path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
    TFileStream secondReader(path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
    // Two deny-write readers coexist, and a shared probe is granted beside them while an exclusive
    // one is refused.
    EXPECT_EQ(LockFromElsewhere(path, LOCK_SH), 0);
    EXPECT_EQ(LockFromElsewhere(path, LOCK_EX), -1);
  }
  EXPECT_EQ(LockFromElsewhere(path, LOCK_EX), 0);  // released on close
}

TEST(FileStream, FileHeldByAWriterFailsAtOnce) {
  test::TTempDir dir;
  const std::string path = dir.WriteFile("busy.txt", "x");
  // The exclusive writer holds the file, so the reader's non-blocking lock request fails at once
  // with the would-block text instead of waiting.
  TFileStream writer(path, TFileMode::fmOpenReadWrite, TFileShare::fsExclusive);
  try {
    TFileStream reader(path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
    FAIL() << "opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". Resource temporarily unavailable");
  }
  TFileStream unlocked(path, TFileMode::fmOpenRead);  // without a lock nothing stops it
  EXPECT_EQ(unlocked.Size(), 1);
}

}  // namespace
}  // namespace quillet
