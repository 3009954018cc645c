#include "net/IdWriteBuffer.h"

#include <algorithm>

namespace quillet {

TIdWriteBuffer::TIdWriteBuffer(TSend send, TBulkSends bulkSends)
    : Send_(std::move(send)), BulkSends_(std::move(bulkSends)) {}

void TIdWriteBuffer::Close() {
  Flush();
  Open_ = false;
}

void TIdWriteBuffer::Cancel() {
  Bytes_.clear();
  Open_ = false;
  EndBulkSends();
}

void TIdWriteBuffer::Flush() {
  if (!Bytes_.empty()) SendGathered(Size());
  EndBulkSends();
}

void TIdWriteBuffer::EndBulkSends() {
  if (!Bulk_) return;
  Bulk_ = false;
  BulkSends_(false);
}

void TIdWriteBuffer::Write(const char* data, int32_t count) {
  // Until a flush every send is a whole block: the transport passes each on at once.
  if (!Bulk_) {
    BulkSends_(true);
    Bulk_ = true;
  }
  if (!Bytes_.empty()) {
    // Completes the gathered block first.
    const int32_t take = std::clamp(Block() - Size(), 0, count);
    Bytes_.append(data, static_cast<size_t>(take));
    data += take;
    count -= take;
    const int32_t whole = Size() / Block() * Block();
    if (whole > 0) SendGathered(whole);
  }
  if (Bytes_.empty()) {
    // Whole blocks go straight from the caller's bytes, without a copy.
    const int32_t whole = count / Block() * Block();
    if (whole > 0) SendBlocks(data, whole);
    data += whole;
    count -= whole;
  }
  Bytes_.append(data, static_cast<size_t>(count));
  // Only after BlockSize shrank can more than a block be gathered here.
  const int32_t whole = Size() / Block() * Block();
  if (whole > 0) SendGathered(whole);
}

void TIdWriteBuffer::SendBlocks(const char* data, int32_t count) {
  try {
    for (int32_t sent = 0; sent < count; sent += Block())
      Send_(data + sent, std::min(Block(), count - sent));
  } catch (...) {
    Cancel();
    throw;
  }
}

void TIdWriteBuffer::SendGathered(int32_t count) {
  // Taken out while they go, so that a close during the sends cannot pull them away.
  std::string gathered;
  gathered.swap(Bytes_);
  SendBlocks(gathered.data(), count);
  gathered.erase(0, static_cast<size_t>(count));
  Bytes_.swap(gathered);
}

}  // namespace quillet
