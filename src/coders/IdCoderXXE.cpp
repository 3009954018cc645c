/*
 * Gives the XXE decoder its reverse table and the shared line fill mark.
 */
#include "coders/IdCoderXXE.h"

namespace quillet {
namespace {
constexpr TIdReverseTable XXEReverseTable = MakeReverseTable(XXECodeTable);
}

TIdDecoderXXE::TIdDecoderXXE() : TIdDecoderUUEBase(XXEReverseTable, UUELineFillChar) {}

}  // namespace quillet
