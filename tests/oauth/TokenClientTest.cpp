// The OAuth module as the program loads it: one form posted over HTTPS to a scripted peer on
// 127.0.0.1 with a certificate of a test authority, its JSON answer read; https only, no
// redirect followed, the certificate checked against the anchors it is given, a limit on the
// whole exchange, and a stop that ends it at once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LoopbackPort.h"
#include "ScriptedServer.h"
#include "TestPki.h"
#include "app/TokenModule.h"
#include "platform/StopToken.h"

#if !defined(QUILLET_PROGRAM_FOLDER)
#error "QUILLET_PROGRAM_FOLDER must name the folder the module is built into"
#endif

namespace quillet {
namespace {

using TEnd = TTokenReply::TEnd;
using Clock = std::chrono::steady_clock;

// Each test gets its own test authority, a server certificate named "localhost" issued by it, and
// the module freshly loaded from the program folder; the fixture shares no state between tests.
class TokenClient : public ::testing::Test {
 protected:
  // Members are built in declaration order, whatever the order in this list, so pki_ and cert_
  // exist before the module is loaded.
  TokenClient() : module_(LoadTokenModule(std::string(QUILLET_PROGRAM_FOLDER) + "/quillet")) {}

  TTokenRequest Request(int port, const std::string& path = "/token") const {
    TTokenRequest request;
    request.Url = "https://127.0.0.1:" + std::to_string(port) + path;
    // The refresh token holds a plus, a space and an ampersand so that the form's encoding can be
    // checked: they must go out as %2B, %20 and %26.
    request.Form = {{"grant_type", "refresh_token"}, {"refresh_token", "a+b c&d"}};
    // Only the fixture's test authority is given as an anchor; a test that needs another one
    // replaces this file.
    request.TrustFile = pki_.CaFile();
    request.TrustFolder = "";
    return request;
  }
  // A peer that speaks TLS, takes a whole request and answers with response.
  int Answering(test::TScriptedServer& server, const std::string& response) {
    // The peer sends nothing until "refresh_token=" has arrived, so the answer only comes after
    // the form body has been read; Start returns the port it listens on.
    server.StartTls(cert_.CertFile, cert_.KeyFile).AwaitText("refresh_token=").Send(response).Close();
    return server.Start();
  }
  // Content-Length is counted from the body, so an empty body gives "Content-Length: 0" and a
  // 12-byte body gives 12.
  static std::string Http(const std::string& status, const std::string& body,
                          const std::string& headers = "Content-Type: application/json\r\n") {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  test::TTestPki pki_;
  test::TTestCert cert_ = pki_.ServerCert("localhost");
  std::unique_ptr<TTokenService> module_;
};

TEST_F(TokenClient, PostsTheFormAndReadsTheJsonAnswer) {
  test::TScriptedServer server;
  const int port = Answering(
      server, Http("400 Bad Request",
                   R"({"error":"invalid_grant","expires_in":3599,"ok":true,"nested":{"a":1}})"));
  const TTokenReply reply = module_->Post(Request(port));
  // A 400 still ends as answered: the HTTP status is reported, not turned into a failure.
  ASSERT_EQ(reply.End, TEnd::teAnswered) << reply.Problem;
  EXPECT_EQ(reply.HttpStatus, 400);
  EXPECT_TRUE(reply.Json);
  // Only top-level scalar members come through, each as text: the number 3599 becomes "3599", true
  // becomes "true", and the nested object is dropped.
  EXPECT_EQ(reply.Fields, (std::map<std::string, std::string>{
                              {"error", "invalid_grant"}, {"expires_in", "3599"}, {"ok", "true"}}));
  // Waiting for the server to finish first means Received holds the whole request, body included.
  EXPECT_TRUE(server.WaitDone());
  const std::string sent = server.Received();
  EXPECT_TRUE(sent.starts_with("POST /token HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_TRUE(sent.ends_with("\r\n\r\ngrant_type=refresh_token&refresh_token=a%2Bb%20c%26d")) << sent;
}

TEST_F(TokenClient, ARedirectIsNotFollowedAndABodyThatIsNoJsonGivesNoFields) {
  const struct {
    std::string response;
    long status;
  } cases[] = {
      {Http("302 Found", "", "Location: https://elsewhere.test/token\r\n"), 302},
      {Http("502 Bad Gateway", "<html>down</html>", "Content-Type: text/html\r\n"), 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::TScriptedServer server;
    const TTokenReply reply = module_->Post(Request(Answering(server, c.response)));
    EXPECT_EQ(reply.End, TEnd::teAnswered) << reply.Problem;
    EXPECT_EQ(reply.HttpStatus, c.status);
    EXPECT_FALSE(reply.Json);
    EXPECT_TRUE(reply.Fields.empty());
  }
}

TEST_F(TokenClient, ACertificateOfAnotherAuthorityIsRefused) {
  test::TScriptedServer server;
  // No script follows the TLS start, so the peer only offers its certificate.
  server.StartTls(cert_.CertFile, cert_.KeyFile);
  const int port = server.Start();
  test::TTestPki other;
  TTokenRequest request = Request(port);
  request.TrustFile = other.CaFile();
  const TTokenReply reply = module_->Post(request);
  // The certificate chains to the fixture's authority, not to the one now given, so the handshake
  // fails before any HTTP is sent.
  EXPECT_EQ(reply.End, TEnd::teUnreachable);
  EXPECT_NE(reply.Problem.find("certificate"), std::string::npos) << reply.Problem;
}

TEST_F(TokenClient, OnlyHttpsIsAsked) {
  test::TLoopbackListener listener;
  for (const std::string scheme : {"http", "ftp", "file"}) {
    SCOPED_TRACE(scheme);
    TTokenRequest request = Request(listener.Port());
    request.Url = scheme + "://127.0.0.1:" + std::to_string(listener.Port()) + "/token";
    const TTokenReply reply = module_->Post(request);
    EXPECT_EQ(reply.End, TEnd::teRefused);
    EXPECT_EQ(reply.Problem, "not an https URL");
  }
  // The listener was never connected to, which shows that each scheme is refused before any
  // connection is attempted.
  EXPECT_LT(listener.Accept(0), 0) << "a connection was made";
}

// A service that takes the connection and never says a word: the stop ends the wait at once, and
// without a stop the whole exchange's limit does.
TEST_F(TokenClient, AStopOrTheLimitEndsAServiceThatNeverAnswers) {
  test::TLoopbackListener silent;
  TTokenRequest request = Request(silent.Port());
  const TStopSource stop = TStopSource::After(300);
  // The stop token's wake descriptor fires after 300 ms and cuts short a wait that would otherwise
  // go on.
  request.StopFd = stop.Token().WakeFd();
  auto start = Clock::now();
  EXPECT_EQ(module_->Post(request).End, TEnd::teStopped);
  // Five seconds leaves a margin over the 300 ms stop while staying short of any long limit.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // A StopFd of -1 turns the stop off, so only the 1000 ms limit on the whole exchange can end the
  // wait.
  request.StopFd = -1;
  request.WholeMs = 1000;
  start = Clock::now();
  const TTokenReply reply = module_->Post(request);
  EXPECT_EQ(reply.End, TEnd::teTimedOut) << reply.Problem;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(TokenClient, AnAnswerLargerThanATokenAnswerIsRefused) {
  test::TScriptedServer server;
  const TTokenReply reply =
      module_->Post(Request(Answering(server, Http("200 OK", std::string(300 * 1024, ' ')))));
  EXPECT_EQ(reply.End, TEnd::teUnreachable);
  EXPECT_EQ(reply.Problem, "the answer is larger than 262144 bytes");
}

}  // namespace
}  // namespace quillet
