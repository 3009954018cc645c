#pragma once
// A certificate authority of its own and server certificates signed by it, made with the
// openssl command when a test needs them, for TLS peers on 127.0.0.1. Nothing trusts the
// authority until a test names its file, e.g. in SSL_CERT_FILE.
//
//   TTestPki pki;
//   TTestCert cert = pki.ServerCert("localhost");   // also valid for 127.0.0.1 and ::1
//   TEnvironment trust("SSL_CERT_FILE", pki.CaFile().c_str());   // ScopedEnvironment.h

#include <string>
#include <vector>

#include "TempFolder.h"

namespace quillet::test {

struct TTestCert {
  std::string CertFile;  // PEM: the certificate
  std::string KeyFile;   // PEM: its private key
};

class TTestPki {
 public:
  // Makes the authority's key and certificate. Throws std::runtime_error with openssl's
  // output when the command fails.
  TTestPki();

  // The authority's certificate (PEM), the one file a client needs to trust it.
  const std::string& CaFile() const { return CaFile_; }
  // A new server certificate for dnsName and the addresses 127.0.0.1 and ::1, signed by the
  // authority.
  TTestCert ServerCert(const std::string& dnsName);

 private:
  void Run(const std::vector<std::string>& args) const;

  TTempFolder Folder_;
  std::string CaFile_;
  std::string CaKey_;
  int Count_ = 0;
};

}  // namespace quillet::test
