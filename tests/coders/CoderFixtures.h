#pragma once
// Data and sources shared by the coder tests.

#include <algorithm>
#include <random>
#include <string>

#include "platform/MemoryStream.h"

namespace quillet::test {

// n pseudo-random bytes, the same for the same seed.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// 45 bytes: one full UUE or XXE line.
inline const std::string Pangram = "The quick brown fox jumps over the lazy dog!!";

// Sources that lose bytes while they are read, as a file that another program cuts short.

// Claims more bytes than it holds.
class TShrunkStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Size() override { return TMemoryStream::Size() + 10; }
};

// Ends where the first read stopped: a read hands over 50 bytes at most, and the size drops to
// what has been taken, so the bytes after the first 50 are lost.
class TTruncatedStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TMemoryStream::Read(buffer, std::min<int64_t>(count, 50));
    SetSize(Position());
    return n;
  }
};

}  // namespace quillet::test
