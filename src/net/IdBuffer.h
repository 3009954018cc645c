#pragma once
// Byte buffers of the connection: a growable one that gives up bytes from its front, and one
// that does so lazily for many short reads out of one large receive.

#include <cstdint>
#include <functional>
#include <string>

#include "net/IdException.h"

namespace quillet {

class EIdNotEnoughDataInBuffer : public EIdException {
 public:
  EIdNotEnoughDataInBuffer() : EIdException("Not enough data in buffer.") {}
};

class TIdSimpleBuffer {
 public:
  TIdSimpleBuffer() = default;
  virtual ~TIdSimpleBuffer() = default;
  TIdSimpleBuffer(const TIdSimpleBuffer&) = delete;
  TIdSimpleBuffer& operator=(const TIdSimpleBuffer&) = delete;

  // Called with n after every removal of n bytes.
  std::function<void(int32_t count)> OnRemove;

  const char* Data() const { return Bytes_.data() + Start(); }
  char* Data() { return Bytes_.data() + Start(); }
  int32_t Size() const { return static_cast<int32_t>(Bytes_.size()) - Start(); }
  // Grows with zero bytes or cuts at the end.
  void SetSize(int32_t size) { Bytes_.resize(static_cast<size_t>(Start() + size)); }
  void Append(const void* data, int32_t count);
  // The first count bytes, which are then removed. Raises EIdNotEnoughDataInBuffer.
  std::string Extract(int32_t count);
  // Raises EIdNotEnoughDataInBuffer when fewer than count bytes are held.
  virtual void Remove(int32_t count);
  virtual void Clear();
  // Every byte removed since the buffer was made, cleared bytes not counted: a reader measures
  // what it consumed between two points.
  int64_t RemovedTotal() const { return RemovedTotal_; }

 protected:
  // Where the held bytes begin in Bytes_.
  virtual int32_t Start() const { return 0; }
  void CheckHeld(int32_t count) const;
  void Removed(int32_t count);

  std::string Bytes_;

 private:
  int64_t RemovedTotal_ = 0;
};

// A buffer that drops consumed bytes lazily: removing from the front only moves a counter
// until 32768 or more consumed bytes have gathered (or the buffer empties), so reading many
// short lines out of one large receive does not move memory for each line.
class TIdManagedBuffer : public TIdSimpleBuffer {
 public:
  static constexpr int32_t CompactAt = 32768;

  int32_t ConsumedCount() const { return ConsumedCount_; }
  void Remove(int32_t count) override;
  void Clear() override;

 protected:
  int32_t Start() const override { return ConsumedCount_; }

 private:
  int32_t ConsumedCount_ = 0;
};

}  // namespace quillet
