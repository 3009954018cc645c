#include "coders/IdCoderQuotedPrintable.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Bytes that may go on in a run of bytes standing for themselves: one lookup a byte.
constexpr std::array<bool, 256> MakeRunBytes() {
  std::array<bool, 256> run{};
  for (int b = 0; b < 256; ++b)
    run[b] = Kinds[b] == TKind::Literal || Kinds[b] == TKind::Dot || Kinds[b] == TKind::Blank;
  return run;
}
constexpr std::array<bool, 256> RunBytes = MakeRunBytes();

}  // namespace

void TQuotedPrintableWriter::Write(std::string_view bytes, int next) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  // A blank at a line end would be removed in transport (RFC 2045 rule 3).
  const auto breakAfter = [&](size_t k) {
    return k + 1 < n ? Kinds[data[k + 1]] == TKind::LineBreak
                     : next >= 0 && Kinds[static_cast<uint8_t>(next)] == TKind::LineBreak;
  };
  // Written through a buffer of its own, which nothing else can touch, and appended to the
  // output when it is nearly full: a byte at a time into the output string costs several times
  // as much.
  char buffer[4096];
  constexpr size_t MostPerStep = 2 + MaxSegment + 1 + 1;  // a line end, a run, a soft break
  size_t used = 0;
  size_t segment = Segment_;
  bool softBreakPending = SoftBreakPending_;
  // The CR LF after a soft break is written only when more follows: the result has none after
  // its last line.
  const auto startPiece = [&] {
    if (!softBreakPending) return;
    buffer[used++] = '\r';
    buffer[used++] = '\n';
    softBreakPending = false;
  };
  const auto endPiece = [&] {
    if (segment <= MaxSegment) return;
    buffer[used++] = '=';
    segment = 0;
    softBreakPending = true;
  };
  for (size_t i = 0; i < n;) {
    if (used > sizeof buffer - MostPerStep) {
      Out_.append(buffer, used);
      used = 0;
    }
    const uint8_t b = data[i];
    const TKind kind = Kinds[b];
    if (kind == TKind::LineBreak) {
      // CR and LF stay in the segment and never end it.
      startPiece();
      buffer[used++] = static_cast<char>(b);
      ++segment;
      ++i;
    } else if (kind == TKind::Escape || (kind == TKind::Blank && breakAfter(i)) ||
               (kind == TKind::Dot && segment == 0)) {
      // A dot at the start of a line could end the SMTP data phase.
      static constexpr char Hex[] = "0123456789ABCDEF";
      startPiece();
      buffer[used++] = '=';
      buffer[used++] = Hex[b >> 4];
      buffer[used++] = Hex[b & 15];
      segment += 3;
      endPiece();
      ++i;
    } else {
      // Text is mostly bytes that stand for themselves: copy them a run at a time, up to the next
      // soft break (line breaks may already have taken the segment past the limit: then one byte
      // cuts it). A dot inside a run never starts a line; a blank that ends it before a line
      // break is left to be escaped.
      const size_t room = segment < MaxSegment ? MaxSegment + 1 - segment : 1;
      const size_t limit = std::min(n, i + room);
      size_t end = i + 1;
      while (end < limit && RunBytes[data[end]]) ++end;
      if (end - 1 > i && Kinds[data[end - 1]] == TKind::Blank && breakAfter(end - 1)) --end;
      startPiece();
      std::memcpy(buffer + used, data + i, end - i);
      used += end - i;
      segment += end - i;
      endPiece();
      i = end;
    }
  }
  Out_.append(buffer, used);
  Segment_ = segment;
  SoftBreakPending_ = softBreakPending;
}

std::string TIdEncoderQuotedPrintable::EncodeFromStream(TStream& source, int32_t bytes) {
  int64_t left = std::max<int64_t>(source.Size() - source.Position(), 0);
  if (bytes != IdAllBytes) left = std::clamp<int64_t>(bytes, 0, left);

  std::string out;
  out.reserve(static_cast<size_t>(left + left / 8 + 8));
  TQuotedPrintableWriter writer(out);
  // One spare byte in front: the last byte of a block waits there until the first byte of the
  // next block tells whether a blank before a line break has to be escaped.
  std::array<uint8_t, BlockSize + 1> buffer;
  int64_t held = 0;
  while (left > 0) {
    const int64_t chunk = std::min(left, BlockSize);
    source.ReadBuffer(buffer.data() + held, chunk);
    left -= chunk;
    held += chunk;
    const auto ready = static_cast<size_t>(left > 0 ? held - 1 : held);
    writer.Write(std::string_view(reinterpret_cast<const char*>(buffer.data()), ready),
                 left > 0 ? buffer[ready] : -1);
    if (left > 0) buffer[0] = buffer[static_cast<size_t>(held - 1)];
    held = left > 0 ? 1 : 0;
  }
  return out;
}

void AppendQuotedPrintableLine(std::string_view line, std::string& out, size_t pieceBytes,
                               const std::function<void()>& spill) {
  TQuotedPrintableWriter writer(out);
  pieceBytes = std::max<size_t>(pieceBytes, 1);
  for (size_t at = 0; at < line.size();) {
    const std::string_view piece = line.substr(at, pieceBytes);
    at += piece.size();
    writer.Write(piece, at < line.size() ? static_cast<unsigned char>(line[at]) : '\r');
    if (spill) spill();
  }
  writer.Write("\r\n", -1);
  if (spill) spill();
}

std::string EncodeQuotedPrintableLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 2 + 8);
  AppendQuotedPrintableLine(line, out);
  return out;
}

}  // namespace quillet
