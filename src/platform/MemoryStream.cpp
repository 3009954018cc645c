/*
 * Read and Seek work only on a pointer and size that a derived class hands over through
 * SetPointer. TMemoryStream keeps its bytes in a std::string and must call SetPointer again after
 * every resize, because a resize may move the buffer. Write grows the string up to the end of each
 * write, and resize fills any gap left by seeking past the end with zero bytes.
 */
#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace quillet {

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || Position_ >= Size_) return 0;
  // With Size_ 10 and Position_ 7, a request for 5 bytes copies min(5, 3) = 3 bytes and leaves the
  // position at 10.
  const int64_t n = std::min(count, Size_ - Position_);
  std::memcpy(buffer, Memory_ + Position_, static_cast<size_t>(n));
  Position_ += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = Position_;
  if (origin == TSeekOrigin::soEnd) base = Size_;
  const int64_t target = base + offset;
  if (target < 0) return -1;
  Position_ = target;
  return Position_;
}

void TCustomMemoryStream::SetPointer(const char* memory, int64_t size) {
  Memory_ = memory;
  Size_ = size;
}

TMemoryStream::TMemoryStream(std::string bytes) : Data_(std::move(bytes)) {
  SetPointer(Data_.data(), static_cast<int64_t>(Data_.size()));
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = Position_ + count;
  // std::string grows its room geometrically, so many small writes stay linear overall.
  if (end > static_cast<int64_t>(Data_.size())) {
    Data_.resize(static_cast<size_t>(end));
    // The resize may have moved the buffer, so the base class's pointer is renewed here; otherwise
    // Read would copy from memory that is no longer the string's.
    SetPointer(Data_.data(), end);
  }
  std::memcpy(Data_.data() + Position_, buffer, static_cast<size_t>(count));
  Position_ = end;
  return count;
}

void TMemoryStream::SetSize(int64_t size) {
  size = std::max<int64_t>(size, 0);
  Data_.resize(static_cast<size_t>(size));
  SetPointer(Data_.data(), size);
  Position_ = std::min(Position_, size);
}

}  // namespace quillet
