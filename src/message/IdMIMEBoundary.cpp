/*
 * Keeps a reader's multipart boundaries as a stack at the vector's front, and extracts the
 * boundary parameter of a Content-Type value.
 */
#include "message/IdMIMEBoundary.h"

#include "platform/Format.h"

namespace quillet {

void TIdMIMEBoundary::PushBoundary(const std::string& b) {
  // Only the newest boundary is compared, so one equal to an older boundary is pushed again.
  if (!Boundaries_.empty() && SameText(b, Boundaries_.front())) {
    RepeatedBoundary_ = true;
  } else if (!b.empty()) {
    Boundaries_.insert(Boundaries_.begin(), b);
    RepeatedBoundary_ = false;
  }
}

void TIdMIMEBoundary::PopBoundary() {
  if (!Boundaries_.empty()) Boundaries_.erase(Boundaries_.begin());
}

std::string TIdMIMEBoundary::CurrentBoundary() const {
  return Boundaries_.empty() ? std::string() : Boundaries_.front();
}

std::string TIdMIMEBoundary::ParseBoundaryParameter(const std::string& contentType) {
  static const std::string kKey = "BOUNDARY=";
  std::string value = UpperCase(contentType);
  const size_t key = value.find(kKey);
  if (key != std::string::npos) value.erase(0, key + kKey.size());
  if (value.empty() || value[0] != '"') return value;
  const size_t close = value.find('"', 1);
  // Example: multipart/mixed; boundary="abc" yields ABC.
  return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

}  // namespace quillet
