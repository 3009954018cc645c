#pragma once
// An OAuth 2 token service of the tests' own (token_service.py) over HTTPS on 127.0.0.1, with a
// certificate of a test authority, for the sign-in and refresh runs. The access tokens it issues
// land in TokenFile(), which the SMTP test server is given (--token-file), so that server takes
// exactly those tokens, until their end.
//
//   TTestPki pki;
//   TTokenTestService service(pki, {"--expires-in", "30"});
//   service.Start();
//   ... "OAuthTokenUrl=" + service.Url("/token") ...
//   service.Set("approve");                  // the person approved the device code
//   EXPECT_EQ(service.Grants("refresh_token"), 1);

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "TestPki.h"

namespace quillet::test {

class TTokenTestService {
 public:
  // options: further options of the script (see token_service.py --help).
  TTokenTestService(TTestPki& pki, std::vector<std::string> options = {});
  ~TTokenTestService();
  TTokenTestService(const TTokenTestService&) = delete;
  TTokenTestService& operator=(const TTokenTestService&) = delete;

  // Starts it and waits until it listens. Throws std::runtime_error with its error output.
  void Start(int startLimitMs = 20000);
  int Port() const { return Port_; }
  // "https://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const;
  // The file of the access tokens issued, for the SMTP test server's --token-file.
  std::string TokenFile() const { return Folder_.File("access_tokens"); }
  // Writes the control file name (approve, deny, revoked, unavailable); Clear removes it.
  void Set(const std::string& name) const;
  void Clear(const std::string& name) const;
  // The requests it answered, one JSON text each, in order.
  std::vector<std::string> Requests() const;
  // How many requests to /token had this grant type ("refresh_token", "authorization_code",
  // "client_credentials", or the device code's URN).
  int Grants(const std::string& grantType) const;
  // Every token and code it gave out.
  std::vector<std::string> Secrets() const;
  std::string ErrorOutput() const;

 private:
  std::vector<std::string> Options_;
  std::string CertFile_;
  std::string KeyFile_;
  TTempFolder Folder_;
  std::unique_ptr<TChildProcess> Process_;
  int Port_ = 0;
};

// Plays the browser on url, an authorization URL of the service: its redirect is followed to
// the program's listener (with another state when wrongState), and the listener's HTTP status
// returned; -1 when the browse failed (errors say why).
int Browse(const std::string& url, const std::string& caFile, bool wrongState, std::string& errors);
// The address the service's redirect sends the browser to, without following it; empty when
// the browse failed.
std::string RedirectAddress(const std::string& url, const std::string& caFile);

}  // namespace quillet::test
