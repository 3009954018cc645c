#include "coders/IdCoder3to4.h"

#include <algorithm>
#include <cstring>

#include "coders/Encode3to4Groups.h"
#include "net/IdException.h"

namespace quillet {

TIdEncoder3to4::TIdEncoder3to4(std::string_view codingTable, char fillChar)
    : CodingTable_(codingTable), FillChar_(fillChar) {}

void TIdEncoder3to4::SetCodingTable(const std::string& table) {
  // Every 6-bit value indexes the table.
  if (table.size() != 64) throw EIdException("Coding table must have 64 characters.");
  CodingTable_ = table;
  Pairs_.clear();
}

std::string TIdEncoder3to4::EncodeFromStream(TStream& source, int32_t bytes) {
  std::string out;
  EncodeAppend(source, bytes, out);
  return out;
}

int64_t TIdEncoder3to4::EncodeAppend(TStream& source, int32_t bytes, std::string& out) {
  const int64_t n = BytesToEncode(source, bytes);
  AppendEncoded(source, n, out);
  return n;
}

int64_t TIdEncoder3to4::BytesToEncode(TStream& source, int32_t bytes) {
  if (bytes != IdAllBytes && bytes % 3 != 0) throw EIdException("Uneven size in Encode.");
  const int64_t left = std::max<int64_t>(source.Size() - source.Position(), 0);
  if (bytes == IdAllBytes) return left;
  return std::clamp<int64_t>(bytes, 0, left);
}

void TIdEncoder3to4::AppendEncoded(TStream& source, int64_t n, std::string& out) const {
  if (n <= 0) return;
  const size_t groups = static_cast<size_t>((n + 2) / 3);
  const size_t start = out.size();
  out.resize(start + 4 * groups);
  char* dst = out.data() + start;
  // The bytes are read straight into the tail of the output and encoded front to back: group i
  // is taken before its four characters are stored, and those never reach the bytes of a later
  // group, because 4 * groups - n >= groups.
  auto* src = reinterpret_cast<uint8_t*>(dst + 4 * groups - static_cast<size_t>(n));
  try {
    source.ReadBuffer(src, n);
  } catch (...) {
    out.resize(start);
    throw;
  }
  EncodeBytes(src, static_cast<size_t>(n), dst);
}

const char* TIdEncoder3to4::Pairs() const {
  // Two characters a lookup: the table of every 12-bit value's pair, made once per alphabet.
  if (Pairs_.empty()) Pairs_ = MakePairTable(CodingTable_.data());
  return Pairs_.data();
}

void TIdEncoder3to4::EncodeBytes(const uint8_t* src, size_t n, char* dst) const {
  const char* t = CodingTable_.data();
  EncodeWholeGroups(src, n, dst, t, Pairs());
  const size_t full = n / 3;
  src += 3 * full;
  dst += 4 * full;
  const size_t rest = n % 3;
  if (rest != 0) {
    const uint8_t b0 = src[0], b1 = rest == 2 ? src[1] : 0;
    dst[0] = t[b0 >> 2];
    dst[1] = t[((b0 & 3) << 4) | (b1 >> 4)];
    dst[2] = rest == 2 ? t[(b1 & 15) << 2] : FillChar_;
    dst[3] = FillChar_;
  }
}

size_t TIdEncoder3to4::EncodedLinesSize(size_t n, size_t lineBytes) {
  if (lineBytes == 0 || lineBytes % 3 != 0) throw EIdException("Uneven size in Encode.");
  const size_t rest = n % lineBytes;
  return n / lineBytes * (lineBytes / 3 * 4 + 2) + (rest != 0 ? (rest + 2) / 3 * 4 + 2 : 0);
}

size_t TIdEncoder3to4::EncodeLines(const char* data, size_t n, size_t lineBytes, char* dst) const {
  const size_t size = EncodedLinesSize(n, lineBytes);  // checks lineBytes
  const size_t textChars = lineBytes / 3 * 4, lineChars = textChars + 2;
  const size_t full = n / lineBytes, rest = n % lineBytes;
  const auto* src = reinterpret_cast<const uint8_t*>(data);
  // The full lines are encoded in one run, which the vector form goes through far faster than
  // line by line, then moved apart from the last to the first to make room for the line ends.
  EncodeBytes(src, full * lineBytes, dst);
  for (size_t line = full; line-- > 0;) {
    char* to = dst + line * lineChars;
    std::memmove(to, dst + line * textChars, textChars);
    to[textChars] = '\r';
    to[textChars + 1] = '\n';
  }
  if (rest != 0) {
    char* last = dst + full * lineChars;
    EncodeBytes(src + full * lineBytes, rest, last);
    last += (rest + 2) / 3 * 4;
    last[0] = '\r';
    last[1] = '\n';
  }
  return size;
}

void TIdDecoder4to3::WriteDecoded(std::string_view text, TStream& destination) {
  if (text.size() % 4 != 0) throw EIdException("Uneven size in DecodeToStream.");
  std::string bytes(text.size() / 4 * 3, '\0');
  size_t k = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const uint8_t v0 = ValueOf(text[i]), v1 = ValueOf(text[i + 1]);
    const uint8_t v2 = ValueOf(text[i + 2]), v3 = ValueOf(text[i + 3]);
    bytes[k++] = static_cast<char>((v0 << 2) | (v1 >> 4));
    if (text[i + 2] == FillChar_) continue;
    bytes[k++] = static_cast<char>(((v1 & 15) << 4) | (v2 >> 2));
    if (text[i + 3] == FillChar_) continue;
    bytes[k++] = static_cast<char>(((v2 & 3) << 6) | v3);
  }
  destination.WriteBuffer(bytes.data(), static_cast<int64_t>(k));
}

}  // namespace quillet
