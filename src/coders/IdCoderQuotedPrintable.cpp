#include "coders/IdCoderQuotedPrintable.h"

#include <algorithm>
#include <array>

namespace quillet {
namespace {

constexpr int64_t BlockSize = 8192;
constexpr size_t MaxSegment = 71;

enum class TKind : uint8_t { Literal, Escape, Blank, LineBreak, Dot };

constexpr std::array<TKind, 256> MakeKinds() {
  std::array<TKind, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    if (b == '\r' || b == '\n')
      kinds[b] = TKind::LineBreak;
    else if (b == ' ' || b == '\t')
      kinds[b] = TKind::Blank;
    else if (b == '.')
      kinds[b] = TKind::Dot;
    else if (b >= 33 && b <= 126 && b != '=')
      kinds[b] = TKind::Literal;
    else
      kinds[b] = TKind::Escape;
  }
  return kinds;
}
constexpr std::array<TKind, 256> Kinds = MakeKinds();

// Joins the output lines with CR LF as they are produced.
class TLineWriter {
 public:
  explicit TLineWriter(std::string& out) : out_(out) {}

  void Escape(uint8_t b) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    const char piece[3] = {'=', Hex[b >> 4], Hex[b & 15]};
    Put(piece, 3);
  }
  // Bytes that stand for themselves, as many as fit before the next soft break; returns how
  // many it took (at least one).
  size_t PutRun(const uint8_t* bytes, size_t n) {
    // Line breaks may already have taken the segment past the limit: then one byte cuts it.
    n = std::min(n, segment_ < MaxSegment ? MaxSegment + 1 - segment_ : 1);
    Put(reinterpret_cast<const char*>(bytes), n);
    return n;
  }
  // CR and LF stay in the segment and never end it.
  void PutLineBreak(char c) {
    StartPiece();
    out_.push_back(c);
    ++segment_;
  }
  // At the start of the output and right after a soft break.
  bool SegmentEmpty() const { return segment_ == 0; }

 private:
  void Put(const char* piece, size_t n) {
    StartPiece();
    out_.append(piece, n);
    segment_ += n;
    if (segment_ > MaxSegment) {
      out_.push_back('=');
      segment_ = 0;
      softBreakPending_ = true;
    }
  }
  // The CR LF after a soft break is written only when more follows: the result has none after
  // its last line.
  void StartPiece() {
    if (!softBreakPending_) return;
    out_.append("\r\n", 2);
    softBreakPending_ = false;
  }

  std::string& out_;
  size_t segment_ = 0;
  bool softBreakPending_ = false;
};

}  // namespace

std::string TIdEncoderQuotedPrintable::EncodeFromStream(TStream& source, int32_t bytes) {
  int64_t left = std::max<int64_t>(source.Size() - source.Position(), 0);
  if (bytes != IdAllBytes) left = std::clamp<int64_t>(bytes, 0, left);

  std::string out;
  out.reserve(static_cast<size_t>(left + left / 8 + 8));
  TLineWriter writer(out);
  // One spare byte in front: the last byte of a block waits there until the first byte of the
  // next block tells whether a blank before a line break has to be escaped.
  std::array<uint8_t, BlockSize + 1> buffer;
  int64_t held = 0;
  while (left > 0) {
    const int64_t chunk = std::min(left, BlockSize);
    source.ReadBuffer(buffer.data() + held, chunk);
    left -= chunk;
    held += chunk;
    const int64_t ready = left > 0 ? held - 1 : held;
    const auto kindAt = [&](int64_t k) { return Kinds[buffer[static_cast<size_t>(k)]]; };
    // A blank at a line end would be removed in transport (RFC 2045 rule 3).
    const auto blankBeforeBreak = [&](int64_t k) {
      return kindAt(k) == TKind::Blank && k + 1 < held && kindAt(k + 1) == TKind::LineBreak;
    };
    for (int64_t i = 0; i < ready; ++i) {
      const uint8_t b = buffer[static_cast<size_t>(i)];
      const TKind kind = kindAt(i);
      if (kind == TKind::LineBreak) {
        writer.PutLineBreak(static_cast<char>(b));
      } else if (kind == TKind::Escape || blankBeforeBreak(i) || (kind == TKind::Dot && writer.SegmentEmpty())) {
        // A dot at the start of a line could end the SMTP data phase.
        writer.Escape(b);
      } else {
        // Text is mostly bytes that stand for themselves: copy them a run at a time. A dot inside
        // a run never starts a line.
        int64_t end = i + 1;
        while (end < ready && kindAt(end) != TKind::LineBreak && kindAt(end) != TKind::Escape && !blankBeforeBreak(end))
          ++end;
        i += static_cast<int64_t>(writer.PutRun(&buffer[static_cast<size_t>(i)], static_cast<size_t>(end - i))) - 1;
      }
    }
    if (left > 0) buffer[0] = buffer[static_cast<size_t>(held - 1)];
    held = left > 0 ? 1 : 0;
  }
  return out;
}

std::string EncodeQuotedPrintableLine(const std::string& line) {
  return TIdEncoder::EncodeTextWith<TIdEncoderQuotedPrintable>(line + "\r\n");
}

}  // namespace quillet
