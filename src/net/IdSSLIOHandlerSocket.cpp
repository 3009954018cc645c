#include "net/IdSSLIOHandlerSocket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/IdStack.h"
#include "platform/Deadline.h"

namespace quillet {

// One TLS session over the handler's socket. The socket itself stays the handler's.
struct TIdSSLIOHandlerSocket::TSession {
  explicit TSession(TSocket socket) { Transport.Socket = socket; }
  ~TSession() { SSL_free(Ssl); }  // frees the BIO with it
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  TIdTLSSocket Transport;  // the BIO's data
  SSL* Ssl = nullptr;
  bool Established = false;
  // A fatal error, a failed handshake or a cut write: no close notice then, and nothing more
  // is sent, for the reason kept.
  bool Broken = false;
  std::string BrokenReason;
  // How the session ended, once a read or write has found out: the OpenSSL error kind, the
  // socket error and the reason of a broken session.
  int EndKind = SSL_ERROR_NONE;
  int EndSocketError = 0;
  std::string EndReason;
};

namespace {

using TSession = TIdSSLIOHandlerSocket::TSession;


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
  if (socketError != 0) return SocketErrorText(socketError);
  return "the server closed the connection.";
}

}  // namespace

TIdSSLIOHandlerSocket::TIdSSLIOHandlerSocket(std::shared_ptr<TIdTLSContext> context)
    : Context_(std::move(context)) {}

TIdSSLIOHandlerSocket::~TIdSSLIOHandlerSocket() = default;

bool TIdSSLIOHandlerSocket::TLSActive() const { return Session_ && Session_->Established; }

void TIdSSLIOHandlerSocket::StartTLS(const std::string& hostName, const TDeadline& deadline) {
  CheckLinked();
  if (Session_) throw EIdTLSError("already started.");
  ReportStatus(TIdStatus::hsStatusText, "Starting TLS.");

  Session_ = std::make_unique<TSession>(Binding()->OsSocket());
  TSession& s = *Session_;
  if (!Context_) Context_ = std::make_shared<TIdTLSContext>();
  SSL_CTX* context;
  BIO_METHOD* method;
  try {
    context = Context_->Context();
    method = Context_->SocketMethod();
  } catch (const EIdTLSError& e) {
    s.Broken = true;
    s.BrokenReason = e.Message();
    throw;
  }
  ERR_clear_error();
  s.Ssl = SSL_new(context);
  BIO* bio = s.Ssl ? BIO_new(method) : nullptr;
  if (!bio) Fail("OpenSSL cannot be set up.");
  BIO_set_data(bio, &s.Transport);
  SSL_set_bio(s.Ssl, bio, bio);

  // An address is checked against the certificate's address entries and is no name for
  // SNI (RFC 6066 section 3).
  // An IPv6 address is matched without the brackets a Host may hold it in.
  const std::string name = WithoutBrackets(hostName);
  const bool address = IsIPAddress(name) || IsIPv6Address(name);
  const int named =
      address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.Ssl), name.c_str())
              : SSL_set_tlsext_host_name(s.Ssl, name.c_str()) == 1 &&
                    SSL_set1_host(s.Ssl, name.c_str()) == 1;
  if (named != 1) Fail("the host name " + hostName + " cannot be checked.");

  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(s.Ssl);
    if (result == 1) break;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE)
      Fail(FailureReason(s.Ssl, kind, s.Transport.SocketError));
    bool ready;
    try {
      ready = WaitSocket(kind == SSL_ERROR_WANT_WRITE, deadline);
    } catch (const EIdAttemptStopped&) {
      s.Broken = true;  // half a handshake: nothing more may go out
      s.BrokenReason = "the handshake was stopped.";
      throw;
    }
    if (!ready) Fail("the handshake timed out.");
  }
  s.Established = true;
  TLSVersion_ = SSL_get_version(s.Ssl);
  TLSCipher_ = SSL_get_cipher_name(s.Ssl);
  ReportStatus(TIdStatus::hsStatusText, "TLS established: " + TLSVersion_ + ", " + TLSCipher_ + ".");
}

void TIdSSLIOHandlerSocket::Fail(const std::string& reason) {
  Session_->Broken = true;
  Session_->BrokenReason = reason;
  ERR_clear_error();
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

void TIdSSLIOHandlerSocket::NoteEnd(int kind) {
  TSession& s = *Session_;
  if (s.EndKind != SSL_ERROR_NONE) return;
  s.EndKind = kind;
  s.EndSocketError = s.Transport.SocketError;
  if (kind == SSL_ERROR_SSL) s.EndReason = FailureReason(s.Ssl, kind, s.Transport.SocketError);
  if (kind == SSL_ERROR_SSL || kind == SSL_ERROR_SYSCALL) s.Broken = true;
}

int TIdSSLIOHandlerSocket::ReportEnd() {
  const TSession& s = *Session_;
  if (s.EndKind == SSL_ERROR_SSL) Fail(s.EndReason);
  if (s.EndKind == SSL_ERROR_SYSCALL && s.EndSocketError != 0)
    ThrowSocketError(s.EndSocketError);
  return 0;  // a close notice, or the end of the stream
}

bool TIdSSLIOHandlerSocket::WaitReadable(const TDeadline& deadline) {
  if (!Session_) return TIdIOHandlerSocket::WaitReadable(deadline);
  if (!IsLinked()) throw EIdConnClosedGracefully();
  TSession& s = *Session_;
  if (!s.Established) return true;  // the receive that follows reports the failure
  while (s.EndKind == SSL_ERROR_NONE) {
    // A peek takes in whatever records have arrived; only application data makes it return
    // bytes.
    ERR_clear_error();
    char byte;
    const int result = SSL_peek(s.Ssl, &byte, 1);
    if (result > 0) return true;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
      if (!WaitSocket(kind == SSL_ERROR_WANT_WRITE, deadline)) return false;
    } else {
      NoteEnd(kind);  // the receive that follows reports it
    }
  }
  return true;
}

int TIdSSLIOHandlerSocket::ReceiveData(void* buffer, int length) {
  if (!Session_) return TIdIOHandlerSocket::ReceiveData(buffer, length);
  CheckLinked();
  TSession& s = *Session_;
  if (!s.Established) throw EIdTLSError(s.BrokenReason);
  for (;;) {
    if (s.EndKind != SSL_ERROR_NONE) return ReportEnd();
    ERR_clear_error();
    const int result = SSL_read(s.Ssl, buffer, length);
    if (result > 0) return result;
    const int kind = SSL_get_error(s.Ssl, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
      WaitSocket(kind == SSL_ERROR_WANT_WRITE, TDeadline());  // as a blocking receive would
    else
      NoteEnd(kind);
  }
}

int TIdSSLIOHandlerSocket::SendData(const void* buffer, int length) {
  if (!Session_) return TIdIOHandlerSocket::SendData(buffer, length);
  CheckLinked();
  TSession& s = *Session_;
  // A session that failed or was cut inside a record sends nothing more, in the clear or not.
  if (!s.Established || (s.Broken && s.EndKind == SSL_ERROR_NONE))
    throw EIdTLSError(s.BrokenReason.empty() ? "the session was cut short." : s.BrokenReason);
  const TDeadline deadline = TDeadline::InOrNone(WriteTimeout());
  while (s.EndKind == SSL_ERROR_NONE) {
    if (StopToken().StopRequested()) throw EIdAttemptStopped();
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
      room = WaitSocket(kind == SSL_ERROR_WANT_WRITE, deadline);
    } catch (const EIdAttemptStopped&) {
      s.Broken = true;  // a record may be half sent
      throw;
    }
    if (!room) {
      s.Broken = true;  // a record may be half sent
      ThrowSocketError(WSAETIMEDOUT);
    }
  }
  return ReportEnd();
}

}  // namespace quillet
