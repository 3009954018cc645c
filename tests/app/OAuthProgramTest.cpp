// The real program's OAuth, against a token service of the tests' own over HTTPS with a test
// authority (token_service.py) and the real SMTP test server, which takes exactly the access
// tokens that service issued: signing in by device and by browser, sending, refreshing with a
// rotating refresh token, a token the server refuses before its time, revocation, two runs that
// refresh at once, client credentials, a stop in each wait, a service that never answers, a
// changed token URL. No token, code or secret reaches the log, either stream or a command line;
// and a run without OAuth never loads the token client.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "LoopbackPort.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "TestPki.h"
#include "TokenTestService.h"
#include "WaitUntil.h"

#if !defined(QUILLET_PROGRAM)
#error "QUILLET_PROGRAM must name the program under test"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
constexpr char DeviceGrant[] = "urn:ietf:params:oauth:grant-type:device_code";

class OAuthProgram : public test::TProgramFixture {
 protected:
  OAuthProgram() : TProgramFixture(QUILLET_PROGRAM) {
    options_.Environment.push_back("SSL_CERT_FILE=" + pki_.CaFile());
    options_.Environment.push_back("XDG_STATE_HOME=" + folder_.File("state"));
  }

  // Starts the token service with options, and the SMTP server that takes its tokens.
  void StartServices(std::vector<std::string> options = {}) {
    service_ = std::make_unique<test::TTokenTestService>(pki_, std::move(options));
    service_->Start();
    test::TSmtpServerOptions smtp;
    smtp.Password = "no-password-works";
    smtp.ExtraArgs = {"--token-file", service_->TokenFile()};
    smtp_ = std::make_unique<test::TSmtpTestServer>(smtp);
    smtp_->Start();
  }

  // tokenUrl: empty for the service's.
  void WriteSettings(const std::string& flow, const std::string& more = "",
                     const std::string& tokenUrl = "") {
    folder_.Write("quillet.Ini",
                  "[Cfg]\nHost=127.0.0.1\nPort=" + std::to_string(smtp_->Port()) +
                      "\nUser=tester\nFrom=from@test\nTo=to@test\nAuth=xoauth2\n"
                      "OAuthClientId=quillet-test\nOAuthTokenUrl=" +
                      (tokenUrl.empty() ? service_->Url("/token") : tokenUrl) +
                      "\nOAuthDeviceUrl=" + service_->Url("/devicecode") +
                      "\nOAuthAuthorizeUrl=" + service_->Url("/authorize") +
                      "\nOAuthFlow=" + flow + "\n" + more);
  }

  std::unique_ptr<test::TChildProcess> StartSignIn() {
    ClearOutput();
    return Start({"--sign-in"});
  }
  void ClearOutput() const {
    for (const char* stream : {"stdout", "stderr"}) std::filesystem::remove(folder_.File(stream));
  }
  std::string Stream(const char* name) const {
    return std::filesystem::exists(folder_.File(name)) ? folder_.Read(name) : "";
  }
  bool Printed(const std::string& text, int limitMs = 20000) const {
    return test::WaitUntil(limitMs, [&] { return Stream("stdout").find(text) != std::string::npos; });
  }
  // Runs to its end within the bound; returns its exit status.
  int Finish(test::TChildProcess& run, int limitMs = 60000) const {
    EXPECT_TRUE(run.Wait(limitMs)) << Stream("stdout") << Stream("stderr");
    return run.ExitStatus();
  }
  int SignInByDevice() {
    service_->Set("approve");
    auto run = StartSignIn();
    return Finish(*run);
  }
  // "quillet hello" to its end; a run that would try again is stopped after its first attempt.
  int Send(bool mayRetry = false) {
    ClearOutput();
    auto run = Start({"--verbose", "hello"});
    if (mayRetry) {
      test::WaitUntil(30000, [&] { return Stream("stdout").find(">> Sent result") != std::string::npos; });
      run->Signal(SIGTERM);
    }
    return Finish(*run);
  }
  std::string Log() const {
    std::string all;
    for (const std::string& log : LogFiles()) all += folder_.Read(log);
    return all;
  }

  // No token, code or secret the service gave out is in the log or on either stream.
  void ExpectNoSecret() const {
    const std::string all = Stream("stdout") + Stream("stderr") + Log();
    for (const std::string& secret : service_->Secrets())
      EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    EXPECT_EQ(all.find("app-secret-7"), std::string::npos);
  }

  test::TTestPki pki_;
  std::unique_ptr<test::TTokenTestService> service_;
  std::unique_ptr<test::TSmtpTestServer> smtp_;
};

TEST_F(OAuthProgram, DeviceSignInThenSendsRefreshesRotatesAndIsRevoked) {
  // Access tokens of 30 s: every run has less than a minute left, so every run refreshes.
  StartServices({"--expires-in", "30", "--slow-down-once", "--interval", "1"});
  WriteSettings("device");
  auto signIn = StartSignIn();
  ASSERT_TRUE(Printed("and enter the code WDJB-MJHT")) << Stream("stderr");
  EXPECT_NE(Stream("stdout").find("Open " + service_->Url("/device") + " and enter the code WDJB-MJHT (or open " +
                                  service_->Url("/device") + "?user_code=WDJB-MJHT, which holds the code)."),
            std::string::npos)
      << Stream("stdout");
  service_->Set("approve");
  ASSERT_EQ(Finish(*signIn), 0) << Stream("stderr");
  EXPECT_NE(Stream("stdout").find("Signed in for tester, valid until "), std::string::npos);
  // slow_down made the next poll come 5 s later than the interval.
  const Lines requests = service_->Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_NE(requests[2].find("\"since_last_poll\": "), std::string::npos);
  EXPECT_GE(std::stod(requests[2].substr(requests[2].find("\"since_last_poll\": ") + 19)), 5.9)
      << requests[2];
  ExpectNoSecret();

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Send(), 0) << Stream("stderr");
    ASSERT_TRUE(smtp_->WaitForMessages(run));
    EXPECT_EQ(smtp_->Message(run - 1).Login, "tester");
    EXPECT_EQ(service_->Grants("refresh_token"), run);
    ExpectNoSecret();
  }
  // Each refresh spent the token the one before it gave.
  for (const std::string& request : service_->Requests())
    EXPECT_EQ(request.find("\"refresh_token_good\": false"), std::string::npos) << request;

  service_->Set("revoked");
  EXPECT_EQ(Send(), 77);
  EXPECT_NE(Stream("stderr").find("quillet: The sign-in has expired or was revoked: run quillet --sign-in"),
            std::string::npos)
      << Stream("stderr");
  EXPECT_NE(Log().find("! invalid_grant: Token has been expired or revoked."), std::string::npos);
  EXPECT_EQ(smtp_->MessageCount(), 2u);
  ExpectNoSecret();
}

TEST_F(OAuthProgram, BrowserSignInTakesOnlyItsOwnStateAndASavedTokenRefusedIsRenewed) {
  // The SMTP server takes a token for 3 s, though the service says an hour.
  StartServices({"--expires-in", "3600", "--real-life", "3"});
  WriteSettings("browser");
  auto signIn = StartSignIn();
  ASSERT_TRUE(Printed("Open this address in a browser and sign in:\n")) << Stream("stderr");
  ASSERT_TRUE(Printed("\nThe browser then comes back to http://127.0.0.1:"));
  const std::string out = Stream("stdout");
  const std::size_t at = out.find(service_->Url("/authorize?"));
  ASSERT_NE(at, std::string::npos) << out;
  const std::string url = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos);
  std::string errors;
  EXPECT_EQ(test::Browse(url, pki_.CaFile(), true, errors), 400) << errors;
  EXPECT_EQ(test::Browse(url, pki_.CaFile(), false, errors), 200) << errors;
  ASSERT_EQ(Finish(*signIn), 0) << Stream("stderr");
  EXPECT_EQ(service_->Grants("authorization_code"), 1);
  ExpectNoSecret();

  ASSERT_EQ(Send(), 0) << Stream("stderr");
  EXPECT_EQ(service_->Grants("refresh_token"), 0);  // the saved token, as it was
  // Once the server no longer takes it, the saved token is renewed in the same attempt.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(Send(), 0) << Stream("stderr");
  EXPECT_EQ(service_->Grants("refresh_token"), 1);
  EXPECT_NE(Stream("stdout").find("Status : OAuth : the server refused the saved token; getting a new one."),
            std::string::npos);
  ASSERT_TRUE(smtp_->WaitForMessages(2));
  ExpectNoSecret();
}

TEST_F(OAuthProgram, TwoRunsRefreshingAtOnceNeverSpendOneRefreshTokenTwice) {
  StartServices({"--expires-in", "30"});
  WriteSettings("device");
  ASSERT_EQ(SignInByDevice(), 0) << Stream("stderr");
  test::TChildOptions second = options_;
  second.OutputFile = folder_.File("stdout2");
  second.ErrorFile = folder_.File("stderr2");
  auto one = Start({"hello"});
  test::TChildProcess two({Program(), "hello"}, second);
  EXPECT_EQ(Finish(*one), 0) << Stream("stderr");
  EXPECT_TRUE(two.Wait(60000));
  EXPECT_EQ(two.ExitStatus(), 0) << folder_.Read("stderr2");
  EXPECT_TRUE(smtp_->WaitForMessages(2));
  EXPECT_EQ(service_->Grants("refresh_token"), 2);
  for (const std::string& request : service_->Requests())
    EXPECT_EQ(request.find("\"refresh_token_good\": false"), std::string::npos) << request;
}

TEST_F(OAuthProgram, ClientCredentialsWithASealedSecret) {
  StartServices({"--client-secret", "app-secret-7"});
  const test::TProgramResult sealed =
      test::RunProgram({"/bin/sh", "-c", "printf 'app-secret-7\\n' | \"$0\" --seal", Program()},
                       30000, options_);
  ASSERT_EQ(sealed.ExitStatus, 0) << sealed.Errors;
  std::string secret = sealed.Output;
  ASSERT_TRUE(secret.starts_with("{sealed}") && secret.ends_with("\n")) << secret;
  secret.pop_back();
  WriteSettings("client-credentials", "OAuthClientSecret=" + secret);
  auto signIn = StartSignIn();
  ASSERT_EQ(Finish(*signIn), 0) << Stream("stderr");
  EXPECT_NE(Stream("stdout").find("The settings work: the token service gave a token for tester"),
            std::string::npos);
  ASSERT_EQ(Send(), 0) << Stream("stderr");
  ASSERT_TRUE(smtp_->WaitForMessages(1));
  EXPECT_EQ(service_->Grants("client_credentials"), 1);  // the run used the kept token
  ExpectNoSecret();
}

// The refresh token goes back to the service it came from, never to a token URL changed since.
TEST_F(OAuthProgram, ARefreshTokenIsNeverSentToAChangedTokenUrl) {
  StartServices({"--expires-in", "30"});
  WriteSettings("device");
  ASSERT_EQ(SignInByDevice(), 0) << Stream("stderr");
  test::TTokenTestService other(pki_);
  other.Start();
  WriteSettings("device", "", other.Url("/token"));
  EXPECT_EQ(Send(), 77);
  EXPECT_NE(Stream("stderr").find("The sign-in was made with another OAuthTokenUrl or OAuthClientId: sign in again"),
            std::string::npos)
      << Stream("stderr");
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(service_->Grants("refresh_token"), 0);
}

// Every wait ends at once on SIGTERM: the device poll, the browser, and a token service that
// never answers (the connection taken, not a byte back), which also fails no later than its
// limits otherwise.
TEST_F(OAuthProgram, AStopEndsEachWait) {
  StartServices();
  test::TLoopbackListener silent;
  const struct {
    const char* name;
    std::string flow;
    std::string more;
    std::string tokenUrl;
    std::vector<std::string> arguments;
    const char* waitFor;  // on standard output; empty: the silent service's connection
  } cases[] = {
      {"device poll", "device", "", "", {"--sign-in"}, "enter the code"},
      {"browser", "browser", "", "", {"--sign-in"}, "comes back to"},
      {"silent service", "client-credentials", "OAuthClientSecret=x\n",
       "https://127.0.0.1:" + std::to_string(silent.Port()) + "/token", {"hello"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.flow, c.more, c.tokenUrl);
    ClearOutput();
    auto run = Start(c.arguments);
    int accepted = -1;
    if (*c.waitFor) {
      ASSERT_TRUE(Printed(c.waitFor)) << Stream("stderr");
    } else {
      accepted = silent.Accept(20000);
      ASSERT_GE(accepted, 0);
    }
    const auto asked = Clock::now();
    run->Signal(SIGTERM);
    ASSERT_TRUE(run->Wait(10000));
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(run->ExitStatus(), 75) << Stream("stderr");
    if (accepted >= 0) ::close(accepted);
  }
  EXPECT_NE(Log().find("! Attempt stopped: the program was asked to close."), std::string::npos);
}

// A run whose settings use no OAuth never loads the token client: its password command looks at
// the program's own memory map while the program waits for it.
TEST_F(OAuthProgram, ARunWithoutOAuthNeverLoadsTheTokenClient) {
  ASSERT_TRUE(std::filesystem::exists(folder_.File(TokenModule)));
  test::TSmtpTestServer smtp;
  smtp.Start();
  folder_.Write("quillet.Ini",
                "[Cfg]\nHost=127.0.0.1\nPort=" + std::to_string(smtp.Port()) +
                    "\nUser=tester\nFrom=from@test\nTo=to@test\n"
                    "PassCommand=grep -c -e quillet-oauth -e libcurl /proc/$PPID/maps > " +
                    folder_.File("mapped") + "; echo TestPass-1\n");
  auto run = Start({"hello"});
  ASSERT_EQ(Finish(*run), 0) << Stream("stderr");
  EXPECT_EQ(folder_.Read("mapped"), "0\n");
}

}  // namespace
}  // namespace quillet
