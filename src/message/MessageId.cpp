/*
 * Builds Message-ID values from a unique left part and a domain. NewMessageIdUniquePart joins the
 * current time with random bytes from the system. MessageIdFor wraps a given unique part with the
 * sender's domain, falling back to this host's name or a reserved name when that domain cannot
 * stand in a msg-id.
 */
#include "message/MessageId.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

#include "message/IdEMailAddress.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// dot-atom-text of RFC 5322 section 3.2.3, or a domain literal without CR, LF or brackets
// inside: the forms a msg-id's right part may take (section 3.6.4).
bool IsMessageIdDomain(const std::string& text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b <= 32 || b >= 127 || b == '[' || b == ']' || b == '\\') return false;
    }
    return true;
  }
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // i + 1 stays in range: a trailing dot was refused above, so a dot here always has a byte
      // after it.
      if (text[i + 1] == '.') return false;
    } else if (!AtomChars.Contains(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string NewMessageIdUniquePart() {
  unsigned char random[12];
  size_t filled = 0;
  while (filled < sizeof random) {
    // getrandom may fill fewer bytes than asked, so the loop goes on from filled; EINTR retries
    // instead of throwing.
    const ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(n);
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::string unique = Format("%llx.", static_cast<unsigned long long>(micros));
  // The 12 bytes give 24 hex digits, two per byte with leading zeros kept.
  for (unsigned char b : random) unique += Format("%02x", b);
  return unique;
}

std::string MessageIdFor(const std::string& unique, const std::string& fromAddress,
                         const std::string& hostName) {
  const size_t at = fromAddress.rfind('@');
  std::string domain = at == std::string::npos ? std::string() : fromAddress.substr(at + 1);
  // A bare host name names no host outside its own network, and makes clashes likely.
  const bool qualified = hostName.find('.') != std::string::npos && IsMessageIdDomain(hostName);
  if (!IsMessageIdDomain(domain)) domain = qualified ? hostName : "localhost.invalid";
  return "<" + unique + "@" + domain + ">";
}

}  // namespace quillet
