#pragma once
// The process-wide registries of encoder and decoder descriptions, filled at program start with
// "UUE", "XXE" and "MIME" in that order (decoders: "UUE", "MIME"). Registration is meant for
// program start, on one thread; look-ups may follow from anywhere.

#include <memory>
#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"

namespace quillet {

class TIdMessageEncoderList {
 public:
  // Appends the pair; a name already present stays the one that is found.
  static void RegisterEncoder(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> info);
  // The first description registered under name, ignoring letter case. Throws EIdException
  // "Message encoder not found: <name>" for an unknown name.
  static TIdMessageEncoderInfo& FindEncoder(const std::string& name);
  // The registered names in registration order.
  static std::vector<std::string> Names();
};

class TIdMessageDecoderList {
 public:
  static void RegisterDecoder(const std::string& name, std::unique_ptr<TIdMessageDecoderInfo> info);
  static std::vector<std::string> Names();
};

}  // namespace quillet
