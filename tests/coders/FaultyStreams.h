#pragma once
// Sources that lose bytes while they are read, as a file that another program cuts short.

#include "platform/MemoryStream.h"

namespace quillet::test {

// Claims more bytes than it holds.
class TShrunkStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Size() override { return TMemoryStream::Size() + 10; }
};

// Ends where the first read stopped: its size drops after it has been taken.
class TTruncatedStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TMemoryStream::Read(buffer, count);
    SetSize(Position());
    return n;
  }
};

}  // namespace quillet::test
