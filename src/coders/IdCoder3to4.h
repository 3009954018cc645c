#pragma once
// Coders that turn every three bytes into four characters of a 64-character alphabet.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "coders/IdCoder.h"

namespace quillet {

// Maps every byte to its value in an alphabet, 255 for bytes outside it.
using TIdReverseTable = std::array<uint8_t, 256>;

constexpr TIdReverseTable MakeReverseTable(std::string_view alphabet) {
  TIdReverseTable table{};
  table.fill(255);
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

class TIdEncoder3to4 : public TIdEncoder {
 public:
  const std::string& CodingTable() const { return CodingTable_; }
  // Throws EIdException unless the table has exactly 64 characters.
  void SetCodingTable(const std::string& table);
  char FillChar() const { return FillChar_; }
  void SetFillChar(char c) { FillChar_ = c; }

  // Without line breaks. A count other than IdAllBytes must be a multiple of 3 ("Uneven size in
  // Encode.", raised before anything is read).
  std::string EncodeFromStream(TStream& source, int32_t bytes = IdAllBytes) override;

  // As EncodeFromStream, but appends to out and returns the number of bytes consumed, so a caller
  // that cuts many lines can reuse one buffer. On failure out is left as it was.
  virtual int64_t EncodeAppend(TStream& source, int32_t bytes, std::string& out);

  // Writes the encoding of n bytes cut into lines of lineBytes bytes (a multiple of 3) and a
  // last shorter line, each line followed by CR LF, to dst, which holds EncodedLinesSize(n,
  // lineBytes) characters, and returns that count: what this class's EncodeAppend with
  // lineBytes gives line by line (a UUE line's count character is not added), without a stream.
  // Nothing for n 0. Both throw EIdException for lineBytes 0 or not a multiple of 3 ("Uneven
  // size in Encode."), before anything is written.
  size_t EncodeLines(const char* data, size_t n, size_t lineBytes, char* dst) const;
  static size_t EncodedLinesSize(size_t n, size_t lineBytes);

 protected:
  TIdEncoder3to4(std::string_view codingTable, char fillChar);

  // Checks the count and returns how many bytes a call with it takes from the source.
  static int64_t BytesToEncode(TStream& source, int32_t bytes);
  // Reads exactly n bytes and appends their encoding, padded with FillChar.
  void AppendEncoded(TStream& source, int64_t n, std::string& out) const;
  // The 4 * ceil(n / 3) characters of n bytes at dst, padded with FillChar. dst may lie before
  // src in one buffer when src - dst >= ceil(n / 3).
  void EncodeBytes(const uint8_t* src, size_t n, char* dst) const;
  const char* Pairs() const;

 private:
  std::string CodingTable_;
  char FillChar_;
  // The two characters of every 12-bit value, made from CodingTable_ when first needed.
  mutable std::string Pairs_;
};

class TIdDecoder4to3 : public TIdDecoder {
 public:
  char FillChar() const { return FillChar_; }
  void SetFillChar(char c) { FillChar_ = c; }

  // Throws EIdException "Uneven size in DecodeToStream." unless the length is a multiple of 4.
  // A group whose third character is FillChar gives one byte, whose fourth is FillChar two.
  // Characters outside the alphabet count as 0.
  void WriteDecoded(std::string_view text, TStream& destination) override;

 protected:
  TIdDecoder4to3(const TIdReverseTable& reverseTable, char fillChar)
      : ReverseTable_(&reverseTable), FillChar_(fillChar) {}

  uint8_t ValueOf(char c) const {
    const uint8_t v = (*ReverseTable_)[static_cast<uint8_t>(c)];
    return v == 255 ? 0 : v;
  }

 private:
  const TIdReverseTable* ReverseTable_;
  char FillChar_;
};

}  // namespace quillet
