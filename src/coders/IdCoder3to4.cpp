#include "coders/IdCoder3to4.h"

#include <algorithm>
#include <cstring>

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
  const char* t = CodingTable_.data();
  // Two characters a lookup: the table of every 12-bit value's pair, made once per alphabet.
  if (Pairs_.empty()) {
    Pairs_.resize(2 * 4096);
    for (size_t v = 0; v < 4096; ++v) {
      Pairs_[2 * v] = t[v >> 6];
      Pairs_[2 * v + 1] = t[v & 63];
    }
  }
  const char* pairs = Pairs_.data();
  const size_t full = static_cast<size_t>(n) / 3;
  for (size_t i = 0; i < full; ++i, src += 3, dst += 4) {
    const uint32_t g = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    // Built apart and stored at once: the stores cannot then change what the lookups read.
    char c[4];
    std::memcpy(c, pairs + 2 * (g >> 12), 2);
    std::memcpy(c + 2, pairs + 2 * (g & 4095), 2);
    std::memcpy(dst, c, 4);
  }
  const size_t rest = static_cast<size_t>(n) % 3;
  if (rest != 0) {
    const uint8_t b0 = src[0], b1 = rest == 2 ? src[1] : 0;
    dst[0] = t[b0 >> 2];
    dst[1] = t[((b0 & 3) << 4) | (b1 >> 4)];
    dst[2] = rest == 2 ? t[(b1 & 15) << 2] : FillChar_;
    dst[3] = FillChar_;
  }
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
