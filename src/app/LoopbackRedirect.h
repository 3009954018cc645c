#pragma once
// Where the browser sign-in comes back to (RFC 8252 section 7.3): a listener on 127.0.0.1 with a
// free port, bound to that address only, that takes the browser's request after the sign-in and
// answers it with a small page. A person on another machine may paste the address their browser
// was sent to instead; it is checked the same way. Nothing here talks to the token service.

#include <iosfwd>
#include <string>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace quillet {

// What a redirect carries (RFC 6749 section 4.1.2).
struct TRedirectResult {
  enum class TKind {
    rkCode,     // the sign-in's code, for the state that was sent
    rkRefused,  // the service's error for that state: access_denied, say
    rkWrong     // no answer to this sign-in: another path, another state, no code
  };
  TKind Kind = TKind::rkWrong;
  std::string Code;
  std::string Error;        // inert
  std::string Description;  // inert
  std::string Why;          // rkWrong: why, in a few words
};

// Reads a request target ("/?code=...&state=...") against the state that was sent: only the
// path "/" with exactly one state equal to state counts.
TRedirectResult ReadRedirectTarget(const std::string& target, const std::string& state);

class TLoopbackRedirect {
 public:
  // Listens on 127.0.0.1 with a port the system chooses. Throws std::system_error.
  TLoopbackRedirect();
  ~TLoopbackRedirect();
  TLoopbackRedirect(const TLoopbackRedirect&) = delete;
  TLoopbackRedirect& operator=(const TLoopbackRedirect&) = delete;

  int Port() const { return Port_; }
  // "http://127.0.0.1:<port>/", the redirect URI the sign-in names.
  std::string Uri() const;

  enum class TWaitEnd { weAnswer, weTimedOut, weStopped };
  // Waits for a request or a pasted address that answers this sign-in (rkCode or rkRefused, in
  // result). Every request gets a page; one that is no answer (a wrong state, another path, a
  // malformed request) gets an error page and the wait goes on. inputFd (-1: none) is read for
  // pasted addresses, one a line; one that is no answer is said on notes and the wait goes on.
  // Ends at deadline, or at once when stop is asked.
  TWaitEnd Wait(const std::string& state, const TDeadline& deadline, const TStopToken& stop,
                int inputFd, std::ostream& notes, TRedirectResult& result);

 private:
  int Fd_ = -1;
  int Port_ = 0;
};

}  // namespace quillet
