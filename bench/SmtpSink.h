#pragma once
// An SMTP peer for benchmarks: it takes what the client sends as fast as it can and keeps none of
// it, so that a benchmark measures the client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillet::bench {

// The least of an SMTP server on 127.0.0.1, on a thread of its own: "220" on connect, "354" to
// DATA, "221" to QUIT (then it closes), "250" to every other line, and "250" once the data has
// ended with a line ".". EHLO is answered with an offer of AUTH LOGIN, which takes any user and
// password. The message data is discarded.
class TSmtpSink {
 public:
  TSmtpSink() {
    Listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(Listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Listen_, 4) != 0 ||
        ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("sink: cannot listen");
    Port_ = ntohs(a.sin_port);
    Thread_ = std::thread([this] { Run(); });
  }
  ~TSmtpSink() {
    ::shutdown(Listen_, SHUT_RDWR);  // ends the accept
    Thread_.join();
    ::close(Listen_);
  }
  int Port() const { return Port_; }
  // Messages whose data has ended.
  int Accepted() const { return Accepted_; }

 private:
  void Run() {
    for (;;) {
      const int c = ::accept(Listen_, nullptr, nullptr);
      if (c < 0) return;
      Serve(c);
      ::close(c);
    }
  }

  static bool Reply(int c, const char* text) {
    return ::send(c, text, std::strlen(text), MSG_NOSIGNAL) > 0;
  }

  void Serve(int c) {
    if (!Reply(c, "220 sink\r\n")) return;
    std::string line;
    bool data = false;
    int login = 0;  // lines of an AUTH LOGIN still to come
    // In the data: where the current line stands against the end marker "." CR LF.
    enum { LineStart, Dot, DotCr, InLine } state = LineStart;
    std::string buffer(256 << 10, '\0');
    char last = '\n';  // the byte before the buffer
    for (;;) {
      const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      const char* const begin = buffer.data();
      for (const char *p = begin, *end = p + n; p < end; ++p) {
        if (data) {
          if (state == InLine) {
            // Only a dot right after a line end can start the end marker: the scan goes from
            // dot to dot, which most message data has few of.
            const auto* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p)));
            if (!dot) {
              if (end[-1] == '\n') state = LineStart;
              break;
            }
            p = dot;
            if ((dot > begin ? dot[-1] : last) == '\n') state = Dot;
          } else if (state == LineStart) {
            state = *p == '.' ? Dot : *p == '\n' ? LineStart : InLine;
          } else if (state == Dot) {
            state = *p == '\r' ? DotCr : *p == '\n' ? LineStart : InLine;
          } else if (*p == '\n') {
            data = false;
            ++Accepted_;
            if (!Reply(c, "250 accepted\r\n")) return;
          } else {
            state = InLine;
          }
          continue;
        }
        if (*p != '\n') {
          line += *p;
          continue;
        }
        if (login > 0) {
          --login;
          if (!Reply(c, login > 0 ? "334 UGFzc3dvcmQ6\r\n" : "235 ok\r\n")) return;
        } else if (line.rfind("EHLO", 0) == 0) {
          if (!Reply(c, "250-sink\r\n250 AUTH LOGIN\r\n")) return;
        } else if (line.rfind("AUTH LOGIN", 0) == 0) {
          // The user name may come with the command (an initial response).
          login = line.size() > 12 ? 1 : 2;
          if (!Reply(c, login > 1 ? "334 VXNlcm5hbWU6\r\n" : "334 UGFzc3dvcmQ6\r\n")) return;
        } else if (line.rfind("DATA", 0) == 0) {
          data = true;
          state = LineStart;
          if (!Reply(c, "354 go ahead\r\n")) return;
        } else if (line.rfind("QUIT", 0) == 0) {
          Reply(c, "221 bye\r\n");
          return;
        } else if (!Reply(c, "250 ok\r\n")) {
          return;
        }
        line.clear();
      }
      last = begin[n - 1];
    }
  }

  std::atomic<int> Accepted_ = 0;
  int Listen_ = -1;
  int Port_ = 0;
  std::thread Thread_;
};

}  // namespace quillet::bench
