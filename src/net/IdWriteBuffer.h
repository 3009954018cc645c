#pragma once
// Writes gathered into blocks: while open, bytes are kept until a whole block of BlockSize is
// there and each block goes to the transport in one send; what is left goes when it is flushed
// (before every wait for a reply). Meanwhile the transport is told that whole blocks are coming
// (bulk sends), so that it passes each on at once; every flush ends that. The bytes on the wire
// are the same as without it.

#include <cstdint>
#include <functional>
#include <string>

namespace quillet {

class TIdWriteBuffer {
 public:
  // Hands all count bytes to the transport or raises.
  using TSend = std::function<void(const char* data, int32_t count)>;
  // Tells the transport that whole blocks are coming (true) or that they have ended.
  using TBulkSends = std::function<void(bool bulk)>;

  TIdWriteBuffer(TSend send, TBulkSends bulkSends);

  int32_t BlockSize() const { return BlockSize_; }
  void SetBlockSize(int32_t v) { BlockSize_ = v; }
  bool IsOpen() const { return Open_; }
  // The bytes gathered and not sent yet.
  int32_t Size() const { return static_cast<int32_t>(Bytes_.size()); }
  // Whether a flush has anything to do.
  bool NeedsFlush() const { return !Bytes_.empty() || Bulk_; }

  void Open() { Open_ = true; }
  // Sends what is gathered, then closes.
  void Close();
  // Drops what is gathered, unsent, ends the bulk sends and closes: for a write cut short.
  void Cancel();
  // Sends what is gathered and ends the bulk sends; stays open.
  void Flush();
  // Ends the bulk sends without sending anything (the transport changes).
  void EndBulkSends();
  // While open: whole blocks go, the rest stays gathered. A failed send cancels the buffer
  // before the error goes on.
  void Write(const char* data, int32_t count);

 private:
  // Sends count bytes in blocks.
  void SendBlocks(const char* data, int32_t count);
  // Sends the first count gathered bytes in blocks; the rest stays gathered.
  void SendGathered(int32_t count);
  int32_t Block() const { return BlockSize_ > 0 ? BlockSize_ : 1; }

  TSend Send_;
  TBulkSends BulkSends_;
  int32_t BlockSize_ = 32768;
  bool Open_ = false;
  bool Bulk_ = false;  // the transport was told that blocks are coming and not yet the end
  std::string Bytes_;
};

}  // namespace quillet
