#pragma once
// An SMTP peer for benchmarks: it takes what the client sends as fast as it can and keeps none of
// it, so that a benchmark measures the client.

#include <arpa/inet.h>
#include <openssl/ssl.h>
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
// password, and, with a certificate, of STARTTLS. The message data is discarded.
class TSmtpSink {
 public:
  // Plain only; with certFile and keyFile (PEM), STARTTLS with that certificate too.
  explicit TSmtpSink(const std::string& certFile = "", const std::string& keyFile = "") {
    if (!certFile.empty()) {
      Tls_ = SSL_CTX_new(TLS_server_method());
      if (!Tls_ || SSL_CTX_use_certificate_chain_file(Tls_, certFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(Tls_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("sink: cannot use the certificate");
    }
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
    SSL_CTX_free(Tls_);
  }
  int Port() const { return Port_; }
  // Messages whose data has ended.
  int Accepted() const { return Accepted_; }

 private:
  void Run() {
    for (;;) {
      const int c = ::accept(Listen_, nullptr, nullptr);
      if (c < 0) return;
      SSL* session = nullptr;
      Serve(c, session);
      SSL_free(session);
      ::close(c);
    }
  }

  // session: the connection's TLS session once STARTTLS has made one.
  static bool Reply(int c, SSL* session, const char* text) {
    const int length = static_cast<int>(std::strlen(text));
    return session ? SSL_write(session, text, length) > 0
                   : ::send(c, text, static_cast<size_t>(length), MSG_NOSIGNAL) > 0;
  }

  void Serve(int c, SSL*& session) {
    const auto reply = [&](const char* text) { return Reply(c, session, text); };
    if (!reply("220 sink\r\n")) return;
    std::string line;
    bool data = false;
    int login = 0;  // lines of an AUTH LOGIN still to come
    // In the data: where the current line stands against the end marker "." CR LF.
    enum { LineStart, Dot, DotCr, InLine } state = LineStart;
    std::string buffer(256 << 10, '\0');
    char last = '\n';  // the byte before the buffer
    for (;;) {
      const ssize_t n = session ? SSL_read(session, buffer.data(), static_cast<int>(buffer.size()))
                                : ::recv(c, buffer.data(), buffer.size(), 0);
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
            if (!reply("250 accepted\r\n")) return;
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
          if (!reply(login > 0 ? "334 UGFzc3dvcmQ6\r\n" : "235 ok\r\n")) return;
        } else if (line.rfind("EHLO", 0) == 0) {
          if (!reply(Tls_ && !session ? "250-sink\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"
                                      : "250-sink\r\n250 AUTH LOGIN\r\n"))
            return;
        } else if (line.rfind("STARTTLS", 0) == 0 && Tls_ && !session) {
          // The client waits for this reply before its handshake: nothing of it is buffered.
          if (!reply("220 go ahead\r\n")) return;
          session = SSL_new(Tls_);
          if (!session || SSL_set_fd(session, c) != 1 || SSL_accept(session) != 1) return;
        } else if (line.rfind("AUTH LOGIN", 0) == 0) {
          // The user name may come with the command (an initial response).
          login = line.size() > 12 ? 1 : 2;
          if (!reply(login > 1 ? "334 VXNlcm5hbWU6\r\n" : "334 UGFzc3dvcmQ6\r\n")) return;
        } else if (line.rfind("DATA", 0) == 0) {
          data = true;
          state = LineStart;
          if (!reply("354 go ahead\r\n")) return;
        } else if (line.rfind("QUIT", 0) == 0) {
          reply("221 bye\r\n");
          return;
        } else if (!reply("250 ok\r\n")) {
          return;
        }
        line.clear();
      }
      last = begin[n - 1];
    }
  }

  std::atomic<int> Accepted_ = 0;
  SSL_CTX* Tls_ = nullptr;
  int Listen_ = -1;
  int Port_ = 0;
  std::thread Thread_;
};

}  // namespace quillet::bench
