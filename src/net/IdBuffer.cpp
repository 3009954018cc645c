/*
 * Keeps the held bytes in Bytes_ from Start() on. Each removal runs CheckHeld first and Removed
 * after, which adds to RemovedTotal and calls OnRemove.
 */
#include "net/IdBuffer.h"

namespace quillet {

void TIdSimpleBuffer::Append(const void* data, int32_t count) {
  if (count > 0) Bytes_.append(static_cast<const char*>(data), static_cast<size_t>(count));
}

std::string TIdSimpleBuffer::Extract(int32_t count) {
  CheckHeld(count);
  std::string result(Data(), static_cast<size_t>(count));
  Remove(count);
  return result;
}

void TIdSimpleBuffer::Remove(int32_t count) {
  CheckHeld(count);
  Bytes_.erase(0, static_cast<size_t>(count));
  Removed(count);
}

void TIdSimpleBuffer::Clear() { Bytes_.clear(); }

void TIdSimpleBuffer::CheckHeld(int32_t count) const {
  if (count < 0 || count > Size()) throw EIdNotEnoughDataInBuffer();
}

void TIdSimpleBuffer::Removed(int32_t count) {
  RemovedTotal_ += count;
  if (OnRemove) OnRemove(count);
}

void TIdManagedBuffer::Remove(int32_t count) {
  CheckHeld(count);
  // Removing everything empties the string at once instead of waiting for CompactAt: with 100
  // bytes held and 100 removed, the counter goes back to 0.
  if (count == Size()) {
    Bytes_.clear();
    ConsumedCount_ = 0;
  } else {
    ConsumedCount_ += count;
    if (ConsumedCount_ >= CompactAt) {
      Bytes_.erase(0, static_cast<size_t>(ConsumedCount_));
      ConsumedCount_ = 0;
    }
  }
  Removed(count);
}

void TIdManagedBuffer::Clear() {
  // The counter must return to 0, or Start() would point past the emptied string.
  TIdSimpleBuffer::Clear();
  ConsumedCount_ = 0;
}

}  // namespace quillet
