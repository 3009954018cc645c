/*
 * Writes and reads single UUE-style lines. The encoder puts the count character before the groups
 * that the base class appends. The decoders pad a line's groups so that the base decoder gets
 * groups for exactly the counted bytes.
 */
#include "coders/IdCoderUUE.h"

#include <algorithm>

#include "net/IdException.h"

namespace quillet {
namespace {
constexpr TIdReverseTable UUEReverseTable = MakeReverseTable(UUECodeTable);
constexpr int64_t MaxLineBytes = 63;
}  // namespace

int64_t TIdEncoderUUEBase::EncodeAppend(TStream& source, int32_t bytes, std::string& out) {
  const int64_t n = BytesToEncode(source, bytes);
  if (n > MaxLineBytes) throw EIdException("Too many bytes for one line: 63 at most.");
  out.push_back(CodingTable()[static_cast<size_t>(n)]);
  try {
    AppendEncoded(source, n, out);
  } catch (...) {
    // Takes the count character back off, so that a failed read leaves out as it was.
    out.pop_back();
    throw;
  }
  return n;
}

void TIdDecoderUUEBase::WriteDecoded(std::string_view line, TStream& destination) {
  if (line.empty()) return;
  const size_t n = ValueOf(line[0]);
  std::string groups(line.substr(1));
  const size_t rest = n % 3;
  // A short line reads as zero bits; the count alone decides how many bytes come out.
  groups.resize(4 * (n / 3) + (rest == 0 ? 0 : 4), '\0');
  if (rest != 0) {
    // With one or two bytes left over, the last group gets two or one fill marks. For example, n =
    // 4 gives 8 characters, and the last two are set to the fill mark.
    groups.back() = FillChar();
    if (rest == 1) groups[groups.size() - 2] = FillChar();
  }
  TIdDecoder4to3::WriteDecoded(groups, destination);
}

TIdDecoderUUE::TIdDecoderUUE() : TIdDecoderUUEBase(UUEReverseTable, UUELineFillChar) {}

void TIdDecoderUUE::WriteDecoded(std::string_view line, TStream& destination) {
  std::string text(line);
  std::replace(text.begin(), text.end(), ' ', '`');
  TIdDecoderUUEBase::WriteDecoded(text, destination);
}

}  // namespace quillet
