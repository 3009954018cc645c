/*
 * Address and socket helpers over the Sock* system layer. They parse and classify IPv4 and IPv6
 * text, build address literals, name the local host, resolve hosts, and turn failed socket results
 * into EIdSocketError with readable text. A failure is carried in the int a Sock* call returns,
 * and SockFailed detects it. CheckSocketResult is where such a failure is either tolerated or
 * raised, and most wrappers here pass their results through it. IPv4 text is accepted in the
 * one-to-four-part forms inet_aton knows, decimal only, where the last part fills all the
 * remaining bytes.
 */
#include "net/IdStack.h"

#include <algorithm>
#include <sys/socket.h>

#include "platform/Format.h"

namespace quillet {
namespace {

// Reads a part as a decimal number; empty, non-numeric or huge parts give -1 (out of range).
int64_t PartValue(const std::string& part) {
  // Capping a part at 12 digits keeps v * 10 well inside int64_t; values too large for the chosen
  // form are then rejected by inRange.
  if (part.empty() || part.size() > 12) return -1;
  int64_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Split at the first three dots; the form is chosen by the first empty part.
bool ParseIPAddress(const std::string& text, TIPv4Bytes& bytes) {
  std::string parts[4];
  size_t start = 0;
  int count = 0;
  // At most three splits are made, so with more dots the last part keeps the rest: "1.2.3.4.5"
  // gives a fourth part of "4.5", which PartValue rejects.
  for (; count < 3; ++count) {
    const size_t dot = text.find('.', start);
    if (dot == std::string::npos) break;
    parts[count] = text.substr(start, dot - start);
    start = dot + 1;
  }
  // Parts that are never reached stay empty: "10.1" gives "10" and "1", and leaves parts[2] and
  // parts[3] empty.
  parts[count] = text.substr(start);

  int64_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = PartValue(parts[i]);
  auto inRange = [](int64_t x, int64_t max) { return x >= 0 && x <= max; };
  auto put = [&bytes](int from, int64_t n) {
    // Writes n big-endian into bytes[from] through bytes[3]: put(2, 258) stores 1 in bytes[2] and
    // 2 in bytes[3].
    for (int i = 3; i >= from; --i, n >>= 8) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(n & 0xFF);
  };

  if (parts[1].empty()) {
    // One part is the whole 32-bit address: "2130706433" gives 127.0.0.1.
    if (!inRange(v[0], 4294967295LL)) return false;
    put(0, v[0]);
  } else if (parts[2].empty()) {
    // Two parts are one byte, then 24 bits: "10.1" gives 10.0.0.1.
    if (!inRange(v[0], 255) || !inRange(v[1], 16777215)) return false;
    bytes[0] = static_cast<uint8_t>(v[0]);
    put(1, v[1]);
  } else if (parts[3].empty()) {
    // Three parts are two bytes, then 16 bits: "172.16.300" gives 172.16.1.44.
    if (!inRange(v[0], 255) || !inRange(v[1], 255) || !inRange(v[2], 65535)) return false;
    bytes[0] = static_cast<uint8_t>(v[0]);
    bytes[1] = static_cast<uint8_t>(v[1]);
    put(2, v[2]);
  } else {
    for (int i = 0; i < 4; ++i) {
      if (!inRange(v[i], 255)) return false;
      bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(v[i]);
    }
  }
  return true;
}

}  // namespace

EIdInvalidIPAddress::EIdInvalidIPAddress(const std::string& text)
    : EIdStackError(Format("%s is not a valid IP address.", text)) {}

bool IsLoopbackAddress(const std::string& address) {
  TIPv6Bytes v6{};
  // IPv6 text, bracketed or not, is loopback when it is ::1 or an IPv4-mapped address whose first
  // IPv4 byte is 127, such as ::ffff:127.0.0.5.
  if (SockParseIPv6(WithoutBrackets(address), v6)) {
    static constexpr TIPv6Bytes loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool mapped = std::all_of(v6.begin(), v6.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                        v6[10] == 0xFF && v6[11] == 0xFF;
    return v6 == loopback || (mapped && v6[12] == 127);
  }
  // Only the dotted form of four numbers: "127.1" or "2130706433" are no text a peer's address
  // is read back as.
  TIPv4Bytes v4{};
  // Any address in 127.x.y.z counts, not only 127.0.0.1.
  return std::count(address.begin(), address.end(), '.') == 3 && ParseIPAddress(address, v4) &&
         v4[0] == 127;
}

bool IsFullyQualifiedName(const std::string& name) {
  // An empty name fails the dot test before back() is read. "localhost" and names starting with
  // "localhost." are refused in any letter case.
  if (name.find('.') == std::string::npos || name.back() == '.') return false;
  const std::string lower = LowerCase(name);
  return lower != "localhost" && lower.rfind("localhost.", 0) != 0;
}

std::string LocalFullyQualifiedName() {
  const std::string host = SockHostName();
  // The host's own name is used when it is already fully qualified; otherwise its canonical name
  // is tried, and an empty result means neither one qualifies.
  if (IsFullyQualifiedName(host)) return host;
  const std::string canonical = SockCanonicalName(host);
  return IsFullyQualifiedName(canonical) ? canonical : std::string();
}

std::string AddressLiteral(const std::string& address) {
  if (address.empty()) return {};
  return IsIPv6Address(address) ? "[IPv6:" + WithoutBrackets(address) + "]" : "[" + address + "]";
}

std::string CommonSocketErrorText(int errorNumber) {
  // An unknown number gives an empty string, so ThrowSocketError's message then ends right after
  // the number and CR LF.
  switch (errorNumber) {
    case WSAEINTR: return "Interrupted system call.";
    case WSAEBADF: return "Bad file number.";
    case WSAEACCES: return "Access denied.";
    case WSAEFAULT: return "Bad address.";
    case WSAEINVAL: return "Invalid argument.";
    case WSAEMFILE: return "Too many open files.";
    case WSAEWOULDBLOCK: return "Operation would block. ";
    case WSAEINPROGRESS: return "Operation now in progress.";
    case WSAEALREADY: return "Operation already in progress.";
    case WSAENOTSOCK: return "Socket operation on non-socket.";
    case WSAEDESTADDRREQ: return "Destination address required.";
    case WSAEMSGSIZE: return "Message too long.";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket.";
    case WSAENOPROTOOPT: return "Bad protocol option.";
    case WSAEPROTONOSUPPORT: return "Protocol not supported.";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported.";
    case WSAEOPNOTSUPP: return "Operation not supported on socket.";
    case WSAEPFNOSUPPORT: return "Protocol family not supported.";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol family.";
    case WSAEADDRINUSE: return "Address already in use.";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address.";
    case WSAENETDOWN: return "Network is down.";
    case WSAENETUNREACH: return "Network is unreachable.";
    case WSAENETRESET: return "Net dropped connection or reset.";
    case WSAECONNABORTED: return "Software caused connection abort.";
    case WSAECONNRESET: return "Connection reset by peer.";
    case WSAENOBUFS: return "No buffer space available.";
    case WSAEISCONN: return "Socket is already connected.";
    case WSAENOTCONN: return "Socket is not connected.";
    case WSAESHUTDOWN: return "Cannot send or receive after socket is closed.";
    case WSAETOOMANYREFS: return "Too many references, cannot splice.";
    case WSAETIMEDOUT: return "Connection timed out.";
    case WSAECONNREFUSED: return "Connection refused.";
    case WSAELOOP: return "Too many levels of symbolic links.";
    case WSAENAMETOOLONG: return "File name too long.";
    case WSAEHOSTDOWN: return "Host is down.";
    case WSAEHOSTUNREACH: return "No route to host.";
    case WSAENOTEMPTY: return "Directory not empty";
    default: return {};
  }
}

bool IsIPv6Address(const std::string& text) {
  TIPv6Bytes bytes{};
  return SockParseIPv6(WithoutBrackets(text), bytes);
}

std::string WithoutBrackets(const std::string& text) {
  TIPv6Bytes bytes{};
  // Brackets are removed only when the inside parses as IPv6; "[host]" or "[]" comes back
  // unchanged.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
      SockParseIPv6(text.substr(1, text.size() - 2), bytes))
    return text.substr(1, text.size() - 2);
  return text;
}

int LookupAddresses(const std::string& host, std::vector<std::string>& addresses) {
  TIPv4Bytes v4{};
  // Literal addresses skip the lookup: the list becomes that single address without brackets, and
  // 0 is returned.
  if (IsIPv6Address(host) || ParseIPAddress(host, v4)) {
    addresses = {WithoutBrackets(host)};
    return 0;
  }
  return SockLookup(host, addresses);
}

bool CheckSocketResult(int result, const std::vector<int>& tolerated) {
  // Returns false for a result that is not a failure and true for a tolerated error number; any
  // other error number raises.
  if (!SockFailed(result)) return false;
  const int number = SockErrorNumber(result);
  if (std::find(tolerated.begin(), tolerated.end(), number) != tolerated.end()) return true;
  ThrowSocketError(number);
}

void ThrowSocketError(int errorNumber) {
  // The message is "Socket Error # " with the number, then CR LF, then the text from
  // SocketErrorText.
  throw EIdSocketError(errorNumber,
                       Format("Socket Error # %d\r\n%s", errorNumber, SocketErrorText(errorNumber)));
}

std::string SocketErrorText(int errorNumber) {
  switch (errorNumber) {
    case WSAHOST_NOT_FOUND: return "Host not found.";
    case WSATRY_AGAIN: return "Temporary failure in name resolution.";
    case WSANO_RECOVERY: return "Non-recoverable failure in name resolution.";
    case WSANO_DATA: return "The name has no address.";
    default: return CommonSocketErrorText(errorNumber);
  }
}

std::string LookupHost(const std::string& host, const THostByName& hostByName) {
  if (SameText(host, "LOCALHOST")) return "127.0.0.1";
  if (IsIPAddress(host)) return host;
  TIPv4Bytes address{};
  // When hostByName is set it replaces SockLookupIPv4; either result goes through
  // CheckSocketResult, so a failed lookup raises EIdSocketError.
  CheckSocketResult(hostByName ? hostByName(host, address) : SockLookupIPv4(host, address));
  return AddressToText(address);
}

bool IsIPAddress(const std::string& text) {
  TIPv4Bytes bytes{};
  return ParseIPAddress(text, bytes);
}

TIPv4Bytes TextToAddress(const std::string& text) {
  TIPv4Bytes bytes{};
  if (!ParseIPAddress(text, bytes)) throw EIdInvalidIPAddress(text);
  return bytes;
}

std::string AddressToText(const TIPv4Bytes& a) {
  return Format("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

std::string LocalHostName() { return SockHostName(); }

int WaitForSockets(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
                   std::vector<TSocket>* errorList, const TDeadline& deadline,
                   const TStopToken& stop) {
  // Each non-null list is checked against IdMaxWaitSockets before any waiting starts.
  for (const auto* list : {readList, writeList, errorList})
    if (list && list->size() > IdMaxWaitSockets) throw EIdStackSetSizeExceeded();
  // The stop token's wake descriptor is watched beside the sockets. SockWoken is turned into
  // EIdAttemptStopped before the error check, so a stop is never reported as a socket error.
  const int result = SockWait(readList, writeList, errorList, deadline.LeftMs(), stop.WakeFd());
  if (result == SockWoken) throw EIdAttemptStopped();
  CheckSocketResult(result);
  return result;
}

int BindSocket(TSocket s, const std::string& ip, int port, int family) {
  TIPv6Bytes v6{};
  // IPv6 is chosen when the family is AF_INET6 or the IP parses as IPv6; an empty IP then binds
  // the IPv6 any address.
  if (family == AF_INET6 || SockParseIPv6(ip, v6)) {
    if (!ip.empty() && !SockParseIPv6(ip, v6)) throw EIdInvalidIPAddress(ip);
    return SockBind6(s, v6, static_cast<uint16_t>(port));
  }
  const TIPv4Bytes address = ip.empty() ? TIPv4Bytes{0, 0, 0, 0} : TextToAddress(ip);
  return SockBind(s, address, static_cast<uint16_t>(port));
}

int ConnectSocket(TSocket s, const std::string& ip, int port) {
  TIPv6Bytes v6{};
  // The family is taken from the text alone: IPv6 text goes to SockConnect6, and anything else
  // must be IPv4 text or TextToAddress raises.
  if (SockParseIPv6(ip, v6)) return SockConnect6(s, v6, static_cast<uint16_t>(port));
  return SockConnect(s, TextToAddress(ip), static_cast<uint16_t>(port));
}

void GetSocketName(TSocket s, std::string& ip, int& port) {
  uint16_t p = 0;
  // A failed lookup of the address raises EIdSocketError; otherwise the 16-bit port is copied into
  // the int.
  CheckSocketResult(SockAddressText(s, false, ip, p));
  port = p;
}

void GetPeerName(TSocket s, std::string& ip, int& port) {
  uint16_t p = 0;
  CheckSocketResult(SockAddressText(s, true, ip, p));
  port = p;
}

}  // namespace quillet
