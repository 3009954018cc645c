#include "coders/IdMessageEncoderList.h"

#include <utility>

#include "coders/IdMessageCoderMIME.h"
#include "coders/IdMessageCoderUUE.h"
#include "coders/IdMessageCoderXXE.h"
#include "net/IdException.h"
#include "platform/Format.h"

namespace quillet {
namespace {

template <class TInfo>
class TRegistry {
 public:
  void Add(const std::string& name, std::unique_ptr<TInfo> info) { Items_.emplace_back(name, std::move(info)); }
  TInfo* Find(const std::string& name) const {
    for (const auto& [n, info] : Items_)
      if (SameText(n, name)) return info.get();
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& item : Items_) names.push_back(item.first);
    return names;
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TInfo>>> Items_;
};

// Each registry is created with the standard descriptions on first use and lives until the
// program ends. Reaching them through these functions keeps the standard entries first even
// for a registration made during another unit's start-up.
TRegistry<TIdMessageEncoderInfo>& Encoders() {
  static TRegistry<TIdMessageEncoderInfo> registry = [] {
    TRegistry<TIdMessageEncoderInfo> r;
    r.Add("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
    r.Add("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
    r.Add("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
    return r;
  }();
  return registry;
}

TRegistry<TIdMessageDecoderInfo>& Decoders() {
  static TRegistry<TIdMessageDecoderInfo> registry = [] {
    TRegistry<TIdMessageDecoderInfo> r;
    r.Add("UUE", std::make_unique<TIdMessageDecoderInfoUUE>());
    r.Add("MIME", std::make_unique<TIdMessageDecoderInfoMIME>());
    return r;
  }();
  return registry;
}

// Fills both at program start. This unit is linked into every program that looks an encoder up,
// and a look-up before this line has run fills them itself.
[[maybe_unused]] const bool StandardCodersRegistered = (Encoders(), Decoders(), true);

}  // namespace

void TIdMessageEncoderList::RegisterEncoder(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> info) {
  Encoders().Add(name, std::move(info));
}

TIdMessageEncoderInfo& TIdMessageEncoderList::FindEncoder(const std::string& name) {
  TIdMessageEncoderInfo* info = Encoders().Find(name);
  if (!info) throw EIdException("Message encoder not found: " + name);
  return *info;
}

std::vector<std::string> TIdMessageEncoderList::Names() { return Encoders().Names(); }

void TIdMessageDecoderList::RegisterDecoder(const std::string& name, std::unique_ptr<TIdMessageDecoderInfo> info) {
  Decoders().Add(name, std::move(info));
}

std::vector<std::string> TIdMessageDecoderList::Names() { return Decoders().Names(); }

}  // namespace quillet
