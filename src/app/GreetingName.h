#pragma once
// The name this host greets a server with (EHLO), where it is known without the resolver:
// Debian's mail name of the host (/etc/mailname), else this host's name when it has a dot
// already. Only where neither gives one is the resolver asked, which a silent name server can
// keep waiting. Whatever a file holds, only a well-formed host name ever reaches the greeting.

#include <string>
#include <string_view>

namespace quillet {

// Debian's file that holds the mail name of the host.
inline constexpr char MailNameFile[] = "/etc/mailname";

// Whether name is a fully qualified host name fit for a greeting: dot-separated labels of
// letters, digits and hyphens (RFC 1123 section 2.1), each 1 to 63 bytes that neither begin nor
// end with a hyphen, at least two of them, 253 bytes at most, a last label that is not all
// digits (that would be an address), and none of localhost's names (IsFullyQualifiedName).
bool IsGreetingHostName(std::string_view name);

// The first line of the file mailNameFile, without blanks around it, when it is a greeting host
// name; else empty, also when the file does not exist, is no regular file, cannot be read or is
// larger than a name could be.
std::string MailName(const std::string& mailNameFile = MailNameFile);

// MailName(mailNameFile), else this host's name (gethostname) when it is a greeting host name;
// empty when only the resolver can tell. Never waits for the network.
std::string GreetingNameWithoutLookup(const std::string& mailNameFile = MailNameFile);

}  // namespace quillet
