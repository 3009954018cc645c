#pragma once
// What TLS sessions share: one OpenSSL context with the trust anchors and the rules of the run,
// and the way a session reaches its socket.

#include <mutex>
#include <string>

#include "platform/PosixSocket.h"

struct ssl_ctx_st;
struct bio_method_st;

namespace quillet {

// The socket under a session, and the error of its last failed call. The session's socket
// calls go through the socket stack rather than OpenSSL's own socket BIO: its writes would
// raise SIGPIPE on a connection the peer has closed, and the stack gives the error numbers the
// rest of the program reports.
struct TIdTLSSocket {
  TSocket Socket = InvalidSocket;
  int SocketError = 0;
};

// How sessions check their peer.
struct TIdTLSOptions {
  // PEM anchors trusted beside the system's (a private authority): a file, a hashed folder.
  std::string TrustFile;
  std::string TrustFolder;
};

// One OpenSSL context for a run's sessions, made on its first handshake: loading the trust store
// takes a while, and a run without TLS never pays for it. Shared by the handlers of a run; safe
// to use from one thread at a time per session.
class TIdTLSContext {
 public:
  explicit TIdTLSContext(TIdTLSOptions options = {});
  ~TIdTLSContext();
  TIdTLSContext(const TIdTLSContext&) = delete;
  TIdTLSContext& operator=(const TIdTLSContext&) = delete;

  const TIdTLSOptions& Options() const { return Options_; }
  // Whether the OpenSSL context has been made.
  bool Made() const;
  // The OpenSSL context, made on the first call. Raises EIdTLSError when it cannot be made or
  // the trust store cannot be read.
  ssl_ctx_st* Context();
  // How sessions reach their socket: BIO data is a TIdTLSSocket.
  bio_method_st* SocketMethod();

 private:
  void Make();

  TIdTLSOptions Options_;
  mutable std::mutex Lock_;
  ssl_ctx_st* Context_ = nullptr;
  bio_method_st* Method_ = nullptr;
};

}  // namespace quillet
