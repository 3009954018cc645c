/*
 * Frames the pending bytes into lines and exact counts. Searched_ remembers how far the pending
 * bytes are known to hold no LF, so repeated TakeLine calls after each receive scan only the new
 * bytes. Every take that removes bytes resets Searched_ to 0.
 */
#include "net/IdInputBuffer.h"

#include <cstring>

namespace quillet {

char* TIdInputBuffer::ReceiveRoom() {
  Room_.SetSize(ReceiveSize_);
  return Room_.Data();
}

void TIdInputBuffer::Received(int32_t count) { Pending_.Append(Room_.Data(), count); }

void TIdInputBuffer::Append(const void* data, int32_t count) { Pending_.Append(data, count); }

void TIdInputBuffer::Clear() {
  Pending_.Clear();
  Searched_ = 0;
}

std::optional<std::string> TIdInputBuffer::TakeLine(int32_t maxLength) {
  if (maxLength == -1) maxLength = MaxLineLength_;
  const int32_t size = Pending_.Size();
  int32_t terminator = 0;  // 1-based position of the LF, 0 while none is found
  if (size > Searched_) {
    const char* data = Pending_.Data();
    const void* lf = std::memchr(data + Searched_, '\n', static_cast<size_t>(size - Searched_));
    if (lf) terminator = static_cast<int32_t>(static_cast<const char*>(lf) - data) + 1;
  }
  // With a LF, Searched_ stops just before it; otherwise the whole pending size counts as
  // searched. For example, 10 bytes without a LF leave Searched_ at 10, and the next call starts
  // its scan there.
  Searched_ = terminator ? terminator - 1 : size;

  if (maxLength != 0) {
    // The bytes before the LF count, a CR among them.
    const bool overLong = terminator ? terminator - 1 > maxLength : size > maxLength;
    if (overLong) {
      if (MaxLineAction_ == TIdMaxLineAction::maException) throw EIdReadLnMaxLineLengthExceeded();
      Searched_ = 0;
      // maSplit hands back the first maxLength bytes without a terminator, and the rest stays
      // pending for the next take.
      return Pending_.Extract(maxLength);
    }
  }
  if (!terminator) return std::nullopt;

  Searched_ = 0;
  std::string line = Pending_.Extract(terminator);
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool TIdInputBuffer::TakeBytes(void* buffer, int32_t count) {
  if (Pending_.Size() < count) return false;
  if (count <= 0) return true;
  std::memcpy(buffer, Pending_.Data(), static_cast<size_t>(count));
  Pending_.Remove(count);
  Searched_ = 0;
  return true;
}

std::string TIdInputBuffer::TakeAll() {
  Searched_ = 0;
  return Pending_.Extract(Pending_.Size());
}

}  // namespace quillet
