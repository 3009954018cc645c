#include "net/IdSSLIOHandlerSocket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>

#include "net/IdStack.h"

namespace quillet {

// One TLS session over the handler's socket. The socket itself stays the handler's.
struct TIdSSLIOHandlerSocket::TSession {
  explicit TSession(TSocket socket) : Socket(socket) {}
  ~TSession() {
    SSL_free(Ssl);  // frees the BIO with it
    SSL_CTX_free(Context);
    BIO_meth_free(Method);
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  TSocket Socket;
  BIO_METHOD* Method = nullptr;
  SSL_CTX* Context = nullptr;
  SSL* Ssl = nullptr;
  int SocketError = 0;       // of the last failed socket call under the session
  bool Established = false;
  bool Broken = false;       // a fatal error or a cut write: no close notice then
  // How the session ended, once a read or write has found out: the OpenSSL error kind, the
  // socket error and the reason of a broken session.
  int EndKind = SSL_ERROR_NONE;
  int EndSocketError = 0;
  std::string EndReason;
};

namespace {

using TSession = TIdSSLIOHandlerSocket::TSession;
using Clock = std::chrono::steady_clock;

TIdStack& Stack() { return *SocketStack(); }  // a handler is a component: the stack lives

// The milliseconds left of a limit, for the socket stack's waits: a negative limit stays -2
// (no limit).
class TDeadline {
 public:
  explicit TDeadline(int timeoutMs)
      : Unlimited_(timeoutMs < 0), End_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  int Left() const {
    if (Unlimited_) return -2;
    // Rounded up: a wait never ends before its limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(End_ - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  }

 private:
  bool Unlimited_;
  Clock::time_point End_;
};

// A limit where 0 or less means none.
int LimitOrNone(int timeoutMs) { return timeoutMs > 0 ? timeoutMs : -2; }

// The session's socket calls go through the socket stack rather than OpenSSL's own socket
// BIO: its writes would raise SIGPIPE on a connection the peer has closed, and the stack
// gives the error numbers the rest of the program reports.
bool NoteSocketResult(BIO* bio, int result, bool write) {
  BIO_clear_retry_flags(bio);
  if (result >= 0) return true;
  const int error = SocketLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
    write ? BIO_set_retry_write(bio) : BIO_set_retry_read(bio);
  } else {
    static_cast<TSession*>(BIO_get_data(bio))->SocketError = error;
  }
  return false;
}

int BioWrite(BIO* bio, const char* data, int length) {
  const auto* session = static_cast<TSession*>(BIO_get_data(bio));
  const int sent = Stack().Send(session->Socket, data, length);
  NoteSocketResult(bio, sent, true);
  return sent;
}

int BioRead(BIO* bio, char* data, int length) {
  const auto* session = static_cast<TSession*>(BIO_get_data(bio));
  const int received = Stack().Receive(session->Socket, data, length);
  NoteSocketResult(bio, received, false);
  return received;
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Why a handshake or a session failed, in words for the log.
std::string FailureReason(SSL* ssl, int kind, int socketError) {
  const unsigned long error = ERR_peek_error();
  if (kind == SSL_ERROR_SSL && ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
      return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify) + ".";
  }
  if (error != 0) {
    if (const char* reason = ERR_reason_error_string(error)) return std::string(reason) + ".";
  }
  if (socketError != 0) return Stack().SocketErrorText(socketError);
  return "the server closed the connection.";
}

}  // namespace

TIdSSLIOHandlerSocket::TIdSSLIOHandlerSocket() = default;

TIdSSLIOHandlerSocket::~TIdSSLIOHandlerSocket() = default;

bool TIdSSLIOHandlerSocket::TLSActive() const { return Session_ && Session_->Established; }

void TIdSSLIOHandlerSocket::StartTLS(const std::string& hostName, int timeoutMs) {
  CheckLinked();
  if (Session_) throw EIdTLSError("already started.");
  ReportStatus(TIdStatus::hsStatusText, "Starting TLS.");

  Session_ = std::make_unique<TSession>(Binding()->OsSocket());
  TSession& s = *Session_;
  ERR_clear_error();
  s.Method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "quillet socket");
  s.Context = SSL_CTX_new(TLS_client_method());
  if (!s.Method || !s.Context) Fail("OpenSSL cannot be set up.");
  BIO_meth_set_write(s.Method, BioWrite);
  BIO_meth_set_read(s.Method, BioRead);
  BIO_meth_set_ctrl(s.Method, BioControl);
  BIO_meth_set_create(s.Method, BioCreate);

  SSL_CTX_set_min_proto_version(s.Context, TLS1_2_VERSION);
  // The system's anchors, or those SSL_CERT_FILE and SSL_CERT_DIR name.
  if (SSL_CTX_set_default_verify_paths(s.Context) != 1) Fail("the trust store cannot be read.");
  SSL_CTX_set_verify(s.Context, SSL_VERIFY_PEER, nullptr);
  // A peer that drops the connection without a close notice ends the stream as a plain
  // socket does; an SMTP reply cannot be cut short unnoticed, as every line ends in CR LF.
  SSL_CTX_set_options(s.Context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // One record at a time, so that a write reports progress and its limit counts from it.
  SSL_CTX_set_mode(s.Context, SSL_MODE_ENABLE_PARTIAL_WRITE);

  s.Ssl = SSL_new(s.Context);
  BIO* bio = s.Ssl ? BIO_new(s.Method) : nullptr;
  if (!bio) Fail("OpenSSL cannot be set up.");
  BIO_set_data(bio, &s);
  SSL_set_bio(s.Ssl, bio, bio);

  // An address is checked against the certificate's address entries and is no name for
  // SNI (RFC 6066 section 3).
  // An IPv6 address is matched without the brackets a Host may hold it in.
  const std::string name = WithoutBrackets(hostName);
  const bool address = Stack().IsIPAddress(name) || IsIPv6Address(name);
  const int named =
      address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.Ssl), name.c_str())
              : SSL_set_tlsext_host_name(s.Ssl, name.c_str()) == 1 &&
                    SSL_set1_host(s.Ssl, name.c_str()) == 1;
  if (named != 1) Fail("the host name " + hostName + " cannot be checked.");

  // The socket stays non-blocking from here on: every wait is a poll with a limit.
  Stack().CheckSocketResult(SockSetBlocking(s.Socket, false));

  const TDeadline deadline(LimitOrNone(timeoutMs));
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(s.Ssl);
    if (result == 1) break;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE)
      Fail(FailureReason(s.Ssl, kind, s.SocketError));
    if (!WaitSocket(kind == SSL_ERROR_WANT_WRITE, deadline.Left()))
      Fail("the handshake timed out.");
  }
  s.Established = true;
  TLSVersion_ = SSL_get_version(s.Ssl);
  TLSCipher_ = SSL_get_cipher_name(s.Ssl);
  ReportStatus(TIdStatus::hsStatusText, "TLS established: " + TLSVersion_ + ", " + TLSCipher_ + ".");
}

void TIdSSLIOHandlerSocket::Fail(const std::string& reason) {
  if (Session_) Session_->Broken = true;
  DropOnFailure();
  throw EIdTLSError(reason);
}

void TIdSSLIOHandlerSocket::Deactivate() {
  if (Session_) {
    // The notice is one record into a non-blocking socket; whether it goes out or not, the
    // socket closes next.
    if (Session_->Established && !Session_->Broken) SSL_shutdown(Session_->Ssl);
    Session_.reset();
    ERR_clear_error();
  }
  TLSVersion_.clear();
  TLSCipher_.clear();
  TIdIOHandlerSocket::Deactivate();
}

void TIdSSLIOHandlerSocket::Activate() {
  Session_.reset();
  TLSVersion_.clear();
  TLSCipher_.clear();
  TIdIOHandlerSocket::Activate();
}

bool TIdSSLIOHandlerSocket::WaitSocket(bool forWrite, int timeoutMs) {
  const TSocket socket = Session_->Socket;
  return WaitWatchingStop(StopToken(), timeoutMs, [socket, forWrite](int ms) {
    std::vector<TSocket> list{socket};
    const int ready = forWrite ? Stack().WaitForSockets(nullptr, &list, nullptr, ms)
                               : Stack().WaitForSockets(&list, nullptr, nullptr, ms);
    Stack().CheckSocketResult(ready);
    return ready > 0;
  });
}

void TIdSSLIOHandlerSocket::NoteEnd(int kind) {
  TSession& s = *Session_;
  if (s.EndKind != SSL_ERROR_NONE) return;
  s.EndKind = kind;
  s.EndSocketError = s.SocketError;
  if (kind == SSL_ERROR_SSL) s.EndReason = FailureReason(s.Ssl, kind, s.SocketError);
  if (kind == SSL_ERROR_SSL || kind == SSL_ERROR_SYSCALL) s.Broken = true;
}

int TIdSSLIOHandlerSocket::ReportEnd() {
  const TSession& s = *Session_;
  if (s.EndKind == SSL_ERROR_SSL) Fail(s.EndReason);
  if (s.EndKind == SSL_ERROR_SYSCALL && s.EndSocketError != 0) {
    SetSocketLastError(s.EndSocketError);
    return -1;
  }
  return 0;  // a close notice, or the end of the stream
}

bool TIdSSLIOHandlerSocket::WaitReadable(int timeoutMs) {
  if (!Session_) return TIdIOHandlerSocket::WaitReadable(timeoutMs);
  if (!IsLinked()) throw EIdConnClosedGracefully();
  TSession& s = *Session_;
  const TDeadline deadline(timeoutMs);
  while (s.EndKind == SSL_ERROR_NONE) {
    // A peek takes in whatever records have arrived; only application data makes it return
    // bytes.
    ERR_clear_error();
    char byte;
    const int result = SSL_peek(s.Ssl, &byte, 1);
    if (result > 0) return true;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
      if (!WaitSocket(kind == SSL_ERROR_WANT_WRITE, deadline.Left())) return false;
    } else {
      NoteEnd(kind);  // the receive that follows reports it
    }
  }
  return true;
}

int TIdSSLIOHandlerSocket::ReceiveData(void* buffer, int length) {
  if (!Session_) return TIdIOHandlerSocket::ReceiveData(buffer, length);
  CheckLinked();
  for (;;) {
    TSession& s = *Session_;
    if (s.EndKind != SSL_ERROR_NONE) return ReportEnd();
    ERR_clear_error();
    const int result = SSL_read(s.Ssl, buffer, length);
    if (result > 0) return result;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
      WaitSocket(kind == SSL_ERROR_WANT_WRITE, -2);  // as a blocking receive would
    else
      NoteEnd(kind);
  }
}

int TIdSSLIOHandlerSocket::SendData(const void* buffer, int length) {
  if (!Session_) return TIdIOHandlerSocket::SendData(buffer, length);
  CheckLinked();
  TSession& s = *Session_;
  const TDeadline deadline(LimitOrNone(WriteTimeout()));
  while (s.EndKind == SSL_ERROR_NONE) {
    ERR_clear_error();
    const int result = SSL_write(s.Ssl, buffer, length);
    if (result > 0) return result;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      NoteEnd(kind);
      break;
    }
    bool room;
    try {
      room = WaitSocket(kind == SSL_ERROR_WANT_WRITE, deadline.Left());
    } catch (const EIdAttemptStopped&) {
      s.Broken = true;  // a record may be half sent
      throw;
    }
    if (!room) {
      s.Broken = true;  // a record may be half sent
      SetSocketLastError(WSAETIMEDOUT);
      return -1;
    }
  }
  return ReportEnd();
}

}  // namespace quillet
