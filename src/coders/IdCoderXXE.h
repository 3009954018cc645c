#pragma once
// XXE lines: as UUE, in an alphabet of letters, digits, "+" and "-" only.

#include <string_view>

#include "coders/IdCoderUUE.h"

namespace quillet {

inline constexpr std::string_view XXECodeTable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

class TIdEncoderXXE : public TIdEncoderUUEBase {
 public:
  TIdEncoderXXE() : TIdEncoderUUEBase(XXECodeTable, '+') {}
};

class TIdDecoderXXE : public TIdDecoderUUEBase {
 public:
  TIdDecoderXXE();
};

}  // namespace quillet
