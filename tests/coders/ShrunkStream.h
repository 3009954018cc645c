#pragma once
// A source that claims more bytes than it holds, as a file that shrank while it was read.

#include "platform/MemoryStream.h"

namespace quillet::test {

class TShrunkStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Size() override { return TMemoryStream::Size() + 10; }
};

}  // namespace quillet::test
