#include "app/LoopbackRedirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <ostream>
#include <system_error>
#include <vector>

#include "platform/Format.h"

namespace quillet {
namespace {

// A request of a browser is a line and some headers; more is no such request.
constexpr std::size_t MaxRequestBytes = 16 * 1024;
// How long one connection may take to send its request; others are served meanwhile.
constexpr int RequestWaitMs = 10 * 1000;
// Browsers open a few connections ahead; more at once than this wait their turn in the backlog.
constexpr std::size_t MaxConnections = 8;
// A pasted address is one line.
constexpr std::size_t MaxPastedBytes = 16 * 1024;

// -1 for any character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The form encoding of a query (RFC 3986 percent-encoding, "+" for a blank); false for a broken
// escape.
bool Decode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%') {
      // An escape needs two characters after "%": "%41" decodes to "A", while a trailing "%4" is
      // broken.
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return true;
}

TRedirectResult Wrong(const char* why) {
  TRedirectResult result;
  result.Why = why;
  return result;
}

bool Visible(const std::string& text) {
  // Only printable ASCII other than the blank, and never empty.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Cuts to 500 bytes and turns control characters to blanks, so the service's error text can be
// shown as one line.
std::string Inert(const std::string& text) { return ControlsToBlanks(text.substr(0, 500)); }

// The page for a request; what it says is fixed text, never an echo of the request.
std::string Page(int status, const char* reason, const char* text) {
  const std::string body =
      std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillet</title>"
                  "</head><body><p>") + text + "</p></body></html>\n";
  // Content-Length is taken from the body. Connection: close matches how each connection is closed
  // after its single page.
  return Format("HTTP/1.1 %d %s\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Length: %zu\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
                status, reason, body.size()) + body;
}

void SendPage(int fd, const std::string& page) {
  // Best effort, without waiting: the page is small and the browser reads it.
  std::size_t sent = 0;
  while (sent < page.size()) {
    // MSG_NOSIGNAL makes a closed browser give an error, not SIGPIPE. MSG_DONTWAIT means a full
    // send buffer ends the sending.
    const ssize_t n = ::send(fd, page.data() + sent, page.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing sent or an error, EAGAIN included, gives up on the rest of the page.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// One browser connection: the bytes of its request so far, and when its time to finish sending it
// runs out.
struct TConnection {
  int Fd;
  std::string Request;
  TDeadline Deadline;
};

}  // namespace

TRedirectResult ReadRedirectTarget(const std::string& target, const std::string& state) {
  const std::size_t question = target.find('?');
  // The path must be exactly "/"; "/favicon.ico" or "/x?code=1" is refused.
  if (target.substr(0, question) != "/") return Wrong("it is not the address of this sign-in");
  if (question == std::string::npos) return Wrong("it holds no answer of the sign-in");
  std::map<std::string, std::string> fields;
  const std::string query = target.substr(question + 1);
  std::size_t at = 0;
  // The "<=" test also visits the empty piece after a final "&", or of an empty query, which is
  // then skipped. So "a=1&" yields only a=1.
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    std::string name, value;
    // A pair without "=" gets an empty value, so "flag" gives flag = "".
    if (!Decode(pair.substr(0, equals), name) ||
        !Decode(equals == std::string::npos ? "" : pair.substr(equals + 1), value))
      return Wrong("its query is malformed");
    // A parameter twice is no answer of a service: which one would count?
    if (!fields.emplace(name, value).second) return Wrong("it names a parameter twice");
  }
  const auto field = [&fields](const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  // The state must be present and equal to the one sent; an answer to any other sign-in is
  // refused.
  if (!fields.count("state") || field("state") != state)
    return Wrong("its state is not the one this sign-in sent");
  TRedirectResult result;
  // An error field decides the result even when a code comes with it.
  if (fields.count("error")) {
    result.Kind = TRedirectResult::TKind::rkRefused;
    result.Error = Inert(field("error"));
    result.Description = Inert(field("error_description"));
    return result;
  }
  if (!Visible(field("code"))) return Wrong("it holds no code");
  result.Kind = TRedirectResult::TKind::rkCode;
  result.Code = field("code");
  return result;
}

TLoopbackRedirect::TLoopbackRedirect() {
  // Non-blocking, so the accept4 in Wait never blocks.
  Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this host only, never the network
  // Port 0 lets the system choose a free port; getsockname reads it back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Fd_, 16) != 0 ||
      ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved first, since close may change it.
    const int error = errno;
    ::close(Fd_);
    throw std::system_error(error, std::generic_category(), "the sign-in's listener");
  }
  Port_ = ntohs(address.sin_port);
}

TLoopbackRedirect::~TLoopbackRedirect() {
  if (Fd_ >= 0) ::close(Fd_);
}

std::string TLoopbackRedirect::Uri() const { return Format("http://127.0.0.1:%d/", Port_); }

TLoopbackRedirect::TWaitEnd TLoopbackRedirect::Wait(const std::string& state,
                                                    const TDeadline& deadline,
                                                    const TStopToken& stop, int inputFd,
                                                    std::ostream& notes, TRedirectResult& result) {
  std::vector<TConnection> connections;
  std::string pasted;
  const std::string origin = Uri().substr(0, Uri().size() - 1);  // without the final "/"
  const auto closeAll = [&connections] {
    for (const TConnection& c : connections) ::close(c.Fd);
    connections.clear();
  };
  // What a finished request or pasted line comes to: true when it answers the sign-in.
  const auto answers = [&](const TRedirectResult& read) {
    if (read.Kind == TRedirectResult::TKind::rkWrong) return false;
    result = read;
    return true;
  };

  for (;;) {
    if (stop.StopRequested()) {
      closeAll();
      return TWaitEnd::weStopped;
    }
    if (deadline.Passed()) {
      closeAll();
      return TWaitEnd::weTimedOut;
    }
    std::vector<pollfd> fds;
    fds.push_back({stop.WakeFd(), POLLIN, 0});
    // poll skips a negative descriptor, so at MaxConnections further browsers wait in the listen
    // backlog.
    fds.push_back({connections.size() < MaxConnections ? Fd_ : -1, POLLIN, 0});
    fds.push_back({inputFd, POLLIN, 0});
    // The poll wakes by the earliest of the overall deadline and each connection's own.
    TDeadline next = deadline;
    for (const TConnection& c : connections) {
      fds.push_back({c.Fd, POLLIN, 0});
      next = next.Or(c.Deadline);
    }
    // A negative time left is passed as -1, which poll takes as no time limit.
    const int n = ::poll(fds.data(), fds.size(), next.LeftMs() < 0 ? -1 : next.LeftMs());
    // EINTR only starts the next round.
    if (n < 0 && errno != EINTR) {
      closeAll();
      throw std::system_error(errno, std::generic_category(), "poll");
    }

    if (inputFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[1024];
      const ssize_t got = ::read(inputFd, buffer, sizeof buffer);
      // End of input or a real error stops reading it; EINTR and EAGAIN are tried again in the
      // next round.
      if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
        inputFd = -1;  // its end: no more pasted addresses
      } else if (got > 0) {
        pasted.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pasted.find('\n')) != std::string::npos) {
          const std::string line = Trim(pasted.substr(0, newline));
          pasted.erase(0, newline + 1);
          if (line.empty()) continue;
          if (!line.starts_with(origin + "/")) {
            notes << "quillet: that is not the address this sign-in waits for (it begins with "
                  << Uri() << "); still waiting" << std::endl;
            continue;
          }
          const TRedirectResult read = ReadRedirectTarget(line.substr(origin.size()), state);
          if (answers(read)) {
            closeAll();
            return TWaitEnd::weAnswer;
          }
          notes << "quillet: that address is no answer to this sign-in: " << read.Why
                << "; still waiting" << std::endl;
        }
        // An unfinished line that has grown past the cap is dropped.
        if (pasted.size() > MaxPastedBytes) pasted.clear();
      }
    }

    for (std::size_t i = 0; i < connections.size();) {
      TConnection& c = connections[i];
      // Poll entries 0 to 2 are the stop, the listener and the input, so connections[i] sits at 3
      // + i.
      const short revents = fds[3 + i].revents;
      bool done = false;
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t got = ::recv(c.Fd, buffer, sizeof buffer, 0);
        if (got > 0) c.Request.append(buffer, static_cast<std::size_t>(got));
        else if (!(got < 0 && (errno == EINTR || errno == EAGAIN))) done = true;
      }
      const std::size_t headerEnd = c.Request.find("\r\n\r\n");
      // A request is judged once its headers are complete or it has grown past the cap. An
      // oversized request with no header end stays "malformed".
      if (headerEnd != std::string::npos || c.Request.size() > MaxRequestBytes) {
        // "GET <target> HTTP/1.1"
        const std::string line = c.Request.substr(0, c.Request.find("\r\n"));
        const std::size_t first = line.find(' ');
        // The target lies between the first and second blanks of the request line.
        const std::size_t second = line.find(' ', first == std::string::npos ? 0 : first + 1);
        TRedirectResult read = Wrong("the request is malformed");
        if (headerEnd != std::string::npos && line.starts_with("GET ") &&
            second != std::string::npos)
          read = ReadRedirectTarget(line.substr(first + 1, second - first - 1), state);
        // answers also stores read into result.
        const bool answered = answers(read);
        if (answered && read.Kind == TRedirectResult::TKind::rkCode)
          SendPage(c.Fd, Page(200, "OK",
                              "Quillet has the answer of the sign-in. The terminal says how it "
                              "ends; you may close this page."));
        else if (answered)
          SendPage(c.Fd, Page(200, "OK", "The sign-in was refused. The terminal says why."));
        else
          SendPage(c.Fd, Page(400, "Bad Request",
                              "This is no answer to the sign-in that Quillet waits for."));
        if (answered) {
          closeAll();
          return TWaitEnd::weAnswer;
        }
        done = true;
      }
      // A connection that has not finished its request in time is closed.
      if (!done && c.Deadline.Passed()) done = true;
      if (done) {
        ::close(c.Fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        // The poll entries after it no longer line up: look again at the next round.
        break;
      }
      ++i;
    }

    // Taken after the others, whose poll entries line up with the list until here.
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      // A failed accept is ignored; the listener is polled again in the next round.
      const int fd = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // Each connection gets its own RequestWaitMs from the moment it is accepted.
      if (fd >= 0) connections.push_back({fd, {}, TDeadline::In(RequestWaitMs)});
    }
  }
}

}  // namespace quillet
