#pragma once
// The socket handler that can turn its connection into TLS (OpenSSL). It is plain until
// StartTLS; from then on every wait, receive and send goes through the TLS session, so the
// line reader and the writers above it stay as they are.
//
// The peer is trusted only with a certificate chain that ends in the system's trust store
// (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR name other anchors) or in the
// anchors the options add, and that is valid for the host name asked for; TLS 1.2 is the oldest
// version accepted.

#include <memory>
#include <string>

#include "net/IdIOHandlerSocket.h"
#include "net/IdTLSContext.h"

namespace quillet {

class TIdSSLIOHandlerSocket : public TIdIOHandlerSocket {
 public:
  // context: the run's, shared; null makes one of the handler's own on its first handshake.
  explicit TIdSSLIOHandlerSocket(std::shared_ptr<TIdTLSContext> context = nullptr);
  ~TIdSSLIOHandlerSocket() override;

  // Handshake on the connected socket: hostName goes out as SNI (unless it is an address)
  // and must match the certificate. Reports "Starting TLS." and, once agreed,
  // "TLS established: <version>, <cipher>." through OnStatus. Raises EIdTLSError when the
  // handshake fails, a check fails or the deadline passes (the socket stays for the close, and
  // nothing more goes out on it); EIdTLSError too when TLS runs already, EIdClosedSocket when
  // not connected, and EIdAttemptStopped once the stop is asked.
  void StartTLS(const std::string& hostName, const TDeadline& deadline) override;
  // True from a successful StartTLS until the socket is closed.
  bool TLSActive() const override;
  // What the handshake agreed, e.g. "TLSv1.3" and "TLS_AES_256_GCM_SHA384"; empty without TLS.
  const std::string& TLSVersion() const { return TLSVersion_; }
  const std::string& TLSCipher() const { return TLSCipher_; }

  // Ends a TLS session (a close notice is sent when it can be without waiting), then closes.
  void Deactivate() override;
  void Activate() override;

  // Under TLS: true as soon as decrypted bytes wait, the peer has closed or the session has
  // failed, also when none of that shows on the socket any more (OpenSSL may hold bytes of
  // a record it has already read). Records without data, such as session tickets, do not
  // count, so a silent peer still runs out of time.
  bool WaitReadable(const TDeadline& deadline) override;
  // Under TLS: the decrypted bytes; 0 once the peer has closed. Raises EIdTLSError when the
  // session breaks (a bad record), EIdSocketError when its socket fails.
  int ReceiveData(void* buffer, int length) override;
  // Under TLS: waits at most WriteTimeout for the peer, then fails with 10060 as a plain send
  // does. A session that failed or was cut in the middle of a record sends nothing more.
  int SendData(const void* buffer, int length) override;

  struct TSession;  // the OpenSSL objects of one TLS session

 private:
  // Marks the session failed (no close notice, nothing more sent) and raises EIdTLSError with
  // the reason.
  [[noreturn]] void Fail(const std::string& reason);
  // Keeps how the session ended (an OpenSSL error kind other than "want read or write");
  // the first end found is the one kept.
  void NoteEnd(int sslErrorKind);
  // The result of a receive or send once the session has ended: 0 for a peer that has
  // closed; raises for a broken session or a failed socket.
  int ReportEnd();

  std::shared_ptr<TIdTLSContext> Context_;
  std::unique_ptr<TSession> Session_;
  std::string TLSVersion_;
  std::string TLSCipher_;
};

}  // namespace quillet
