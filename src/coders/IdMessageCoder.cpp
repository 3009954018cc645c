/*
 * Runs a part encoder over a file opened read-only and locked against writers for the call. The
 * info's header hook does nothing.
 */
#include "coders/IdMessageCoder.h"

#include "platform/FileStream.h"

namespace quillet {

void TIdMessageEncoder::EncodeFile(const std::string& path, TStream& destination) {
  TFileStream file(path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
  EncodePart(file, destination);
}

void TIdMessageEncoderInfo::PrepareMessageHeaders(TIdMessage&) {}

}  // namespace quillet
