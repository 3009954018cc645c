/*
 * Sends bytes onto the connection in the SMTP data-phase form, doubling a leading dot on each
 * line, and reads bytes back unchanged. WriteWithDotRule keeps a line-start flag between calls, so
 * a line split across two writes is still caught. The stream holds that flag, which starts true
 * because the first byte sent begins a line.
 */
#include "message/IdTCPStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace quillet {
namespace {

// WriteBytes takes an int32_t count, so longer data goes out in pieces of at most this many bytes.
constexpr size_t MaxWrite = std::numeric_limits<int32_t>::max();

bool NeedsDot(const char* data, size_t count, bool atLineStart) {
  if (atLineStart && data[0] == '.') return true;
  // Dots are fewer than line ends (Base64 has none): look for them, then at the byte before.
  const char* end = data + count;
  // The scan starts at data + 1 so that p[-1] stays inside data; a dot at data[0] was already
  // judged by atLineStart above.
  for (const char* p = data + 1; p < end && (p = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p)))); ++p)
    if (p[-1] == '\n') return true;
  return false;
}

void WriteAll(TIdTCPConnection& connection, const char* data, size_t count) {
  for (size_t n; count > 0; data += n, count -= n) {
    n = std::min(count, MaxWrite);
    connection.WriteBytes(data, static_cast<int32_t>(n));
  }
}

}  // namespace

void WriteWithDotRule(TIdTCPConnection& connection, const char* data, size_t count, bool& atLineStart) {
  if (count == 0) return;
  // Almost no line begins with a dot: look first, and copy only when one does.
  if (!NeedsDot(data, count, atLineStart)) {
    WriteAll(connection, data, count);
  } else {
    std::string out;
    out.reserve(count + 8);
    bool lineStart = atLineStart;
    for (size_t i = 0; i < count; ++i) {
      if (lineStart && data[i] == '.') out += '.';
      out += data[i];
      lineStart = data[i] == '\n';
    }
    WriteAll(connection, out.data(), out.size());
  }
  // Only the last byte decides, whichever path ran: data ending in LF makes the next write start a
  // line.
  atLineStart = data[count - 1] == '\n';
}

int64_t TIdTCPStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, MaxWrite));
  Connection_.ReadBytes(buffer, n);
  return n;
}

int64_t TIdTCPStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  WriteWithDotRule(Connection_, static_cast<const char*>(buffer), static_cast<size_t>(count), AtLineStart_);
  return count;
}

int64_t TIdTCPStream::Seek(int64_t, TSeekOrigin) { return -1; }

}  // namespace quillet
