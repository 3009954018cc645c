/*
 * The encoder and decoder share one alphabet and the pad character '='.
 */
#pragma once
// Base64 (RFC 2045 section 6.8), without line breaks.

#include <string_view>

#include "coders/IdCoder3to4.h"

namespace quillet {

// The character at index i stands for the 6-bit value i.
inline constexpr std::string_view Base64CodeTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class TIdEncoderMIME : public TIdEncoder3to4 {
 public:
  TIdEncoderMIME() : TIdEncoder3to4(Base64CodeTable, '=') {}
};

class TIdDecoderMIME : public TIdDecoder4to3 {
 public:
  TIdDecoderMIME();
};

}  // namespace quillet
