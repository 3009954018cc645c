#pragma once
// Message-ID values (RFC 5322 section 3.6.4): a left part unique to one message and the domain
// of its sender, so that a receiver can tell a second copy of the same message from a new one.

#include <string>

namespace quillet {

// Microseconds since 1970 and 96 random bits from the system, as lower-case hex joined by a
// dot. Throws std::system_error when the system gives no random bytes.
std::string NewMessageIdUniquePart();

// "<" + unique + "@" + the domain of fromAddress + ">". The domain is the text after the last
// "@" of the address (in A-labels, as the address holds it); when there is none or it is no
// dot-atom (a bracketed literal counts as one too), hostName (this host's fully qualified name)
// when it is a dot-atom with a dot, else "localhost.invalid" (RFC 6761): never a bare host name.
std::string MessageIdFor(const std::string& unique, const std::string& fromAddress,
                         const std::string& hostName);

}  // namespace quillet
