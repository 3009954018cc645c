#pragma once
// UUE lines: a count character, then the bytes three to four in the UUE alphabet.

#include <string_view>

#include "coders/IdCoder3to4.h"

namespace quillet {

// The backquote stands for 0, then "!" (33) to "_" (95) for 1 to 63.
inline constexpr std::string_view UUECodeTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

// The decoders' own mark for the padding of a line's last group; it is in neither alphabet.
inline constexpr char UUELineFillChar = '~';

// Encodes one line: the alphabet character for the number of bytes consumed, then their
// encoding. The count is the alphabet's index, so a line takes at most 63 bytes; a call that
// would take more throws EIdException before reading.
class TIdEncoderUUEBase : public TIdEncoder3to4 {
 public:
  int64_t EncodeAppend(TStream& source, int32_t bytes, std::string& out) override;

 protected:
  using TIdEncoder3to4::TIdEncoder3to4;
};

class TIdEncoderUUE : public TIdEncoderUUEBase {
 public:
  TIdEncoderUUE() : TIdEncoderUUEBase(UUECodeTable, '`') {}
};

// Decodes one line: the count character says how many bytes it holds.
class TIdDecoderUUEBase : public TIdDecoder4to3 {
 public:
  void WriteDecoded(std::string_view line, TStream& destination) override;

 protected:
  using TIdDecoder4to3::TIdDecoder4to3;
};

// Also takes lines of older encoders that write a space for 0.
class TIdDecoderUUE : public TIdDecoderUUEBase {
 public:
  TIdDecoderUUE();
  void WriteDecoded(std::string_view line, TStream& destination) override;
};

}  // namespace quillet
