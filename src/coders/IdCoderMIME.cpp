/*
 * Gives the Base64 decoder a reverse table built from the alphabet at compile time.
 */
#include "coders/IdCoderMIME.h"

namespace quillet {
namespace {
constexpr TIdReverseTable Base64ReverseTable = MakeReverseTable(Base64CodeTable);
}

TIdDecoderMIME::TIdDecoderMIME() : TIdDecoder4to3(Base64ReverseTable, '=') {}

}  // namespace quillet
