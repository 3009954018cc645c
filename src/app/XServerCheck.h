#pragma once
// Whether the X server of a DISPLAY answers, found out the way the X libraries connect (the same
// sockets, the same cookie), but within a time limit and without any X library: the program
// links none. The connection it opens is kept for the toolkit's start (see TWindowHost).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/HeadlessRun.h"
#include "platform/StopToken.h"
#include "platform/UniqueFd.h"

namespace quillet {

// What the connect and the server's setup reply have, together.
constexpr int XServerAnswerLimitMs = 2000;

// Where a DISPLAY leads: "[protocol/][host]:display[.screen]", or a socket path before the last
// colon ("/path/to/socket:display").
struct TXDisplayAddress {
  enum class TKind {
    Local,       // ":N", "unix:N": the server's socket in /tmp/.X11-unix, then TCP on localhost
    Tcp,         // "host:N": TCP port 6000 + N
    SocketPath,  // "/path:N": that socket
  };
  TKind Kind = TKind::Local;
  std::string Host;        // Tcp: a name or an address, without brackets
  std::string SocketPath;  // SocketPath: the socket's path
  int Display = 0;
  int Screen = 0;
  // Local: TCP on localhost when the sockets do not answer (a DISPLAY with neither host nor
  // protocol, as the X libraries do).
  bool TcpFallback = false;
  bool operator==(const TXDisplayAddress&) const = default;
};

// Nothing when display is empty or cannot be read (no display number, DECnet's "host::N", an
// unknown protocol).
std::optional<TXDisplayAddress> ParseXDisplay(std::string_view display);

// Address families of an Xauthority file's entries.
enum : std::uint16_t {
  XauFamilyInternet = 0,
  XauFamilyInternet6 = 6,
  XauFamilyLocal = 256,
  XauFamilyWild = 65535,
};

// The MIT-MAGIC-COOKIE-1 data that the contents of an Xauthority file hold for a connection of
// family to address and display: the first entry whose family and address match, or whose
// family is the wild one, and whose display number is display or empty. Empty when there is none
// (also for contents that end inside an entry).
std::string FindMagicCookie(std::string_view xauthority, std::uint16_t family,
                            std::string_view address, int display);

// value as a part of a line of the program's own: control bytes become '?'.
std::string ShownInLine(std::string value);

struct TXServerCheck {
  // Open, and non-blocking, once the server's setup reply accepted the connection and came
  // whole (as long as its header says) within the limit.
  TUniqueFd Connection;
  // Why not, one line, when Connection is not open: "the X server of DISPLAY=:7 does not
  // answer", "... does not answer within 2 s", "... refuses the connection: <its reason>", or
  // "the program was asked to close".
  std::string WhyNot;
};

// Connects to the X server of display and sends the connection setup, with the cookie that
// XAUTHORITY's file (by default ~/.Xauthority) holds for it when there is one. The connect and
// the setup reply have limitMs together; a stop asked meanwhile ends the wait at once. A host
// name is looked up first, outside the limit (the resolver has its own), but not beyond a stop.
// An empty lookup reads the process's environment.
TXServerCheck CheckXServer(const std::string& display, const TEnvironmentLookup& environment,
                           const TStopToken& stop, int limitMs = XServerAnswerLimitMs);

}  // namespace quillet
