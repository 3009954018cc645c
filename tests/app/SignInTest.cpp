// The sign-in's parts that need no token service of their own: the browser's answer read against
// the state that was sent, on the loopback listener and as a pasted address, and a stop that ends
// the wait; the device flow's polling against a service in memory.

#include "app/LoopbackRedirect.h"
#include "app/OAuthSignIn.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <sstream>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace quillet {
namespace {

using TKind = TRedirectResult::TKind;

// ReadRedirectTarget takes only the root path, and its query must hold exactly one state equal to
// the one sent: a code then gives rkCode, and an error gives rkRefused. The order of parameters
// and extra ones such as iss do not matter. A repeated name, a missing or different state, a code
// that decodes to hold a space, or a bad escape such as %1 each give rkWrong, with the reason in
// Why.
TEST(Redirect, OnlyTheStateThatWasSentCounts) {
  const struct {
    const char* target;
    TKind kind;
    const char* detail;  // the code, the error, or why not
  } cases[] = {
      {"/?code=c%2B1&state=S1", TKind::rkCode, "c+1"},
      {"/?state=S1&code=abc&iss=x", TKind::rkCode, "abc"},
      {"/?error=access_denied&error_description=no%0Dway&state=S1", TKind::rkRefused,
       "access_denied"},
      {"/?code=abc&state=S2", TKind::rkWrong, "its state is not the one this sign-in sent"},
      {"/?code=abc", TKind::rkWrong, "its state is not the one this sign-in sent"},
      {"/?code=abc&state=S1&state=S1", TKind::rkWrong, "it names a parameter twice"},
      {"/?state=S1", TKind::rkWrong, "it holds no code"},
      {"/?code=a%20b&state=S1", TKind::rkWrong, "it holds no code"},
      {"/?code=abc&state=S%1", TKind::rkWrong, "its query is malformed"},
      {"/favicon.ico", TKind::rkWrong, "it is not the address of this sign-in"},
      {"/cb?code=abc&state=S1", TKind::rkWrong, "it is not the address of this sign-in"},
      {"/", TKind::rkWrong, "it holds no answer of the sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const TRedirectResult r = ReadRedirectTarget(c.target, "S1");
    EXPECT_EQ(r.Kind, c.kind);
    // Which field holds the detail depends on the kind: Code, Error or Why.
    EXPECT_EQ(c.kind == TKind::rkCode ? r.Code : c.kind == TKind::rkRefused ? r.Error : r.Why,
              c.detail);
  }
  // The description is percent-decoded and its CR becomes a space.
  EXPECT_EQ(ReadRedirectTarget("/?error=x&error_description=no%0Dway&state=S1", "S1").Description,
            "no way");
}

// An HTTP GET of target on the listener; the status line of its answer.
std::string Get(int port, const std::string& target) {
  // The results of socket and send are not checked; a failed connect comes back as "no connect",
  // which no expected status line equals.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connect";
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // A ten-second receive limit keeps a listener that never closes from hanging the test: recv then
  // fails, and the loop ends with what arrived.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // Only the status line is returned: the text up to the first CR LF, or all of it when there is
  // none.
  return answer.substr(0, answer.find("\r\n"));
}

// Wait runs on another thread while the requests come in. A forged state and an unrelated path
// each get 400 and the wait goes on; the first request with the sent state gets 200 and ends the
// wait with weAnswer and its code.
TEST(Redirect, AWrongRequestGetsAnErrorPageAndTheWaitGoesOn) {
  TLoopbackRedirect redirect;
  // The redirect address is the IPv4 loopback with the listener's own port and the root path.
  EXPECT_EQ(redirect.Uri(), "http://127.0.0.1:" + std::to_string(redirect.Port()) + "/");
  std::ostringstream notes;
  TRedirectResult result;
  auto wait = std::async(std::launch::async, [&] {
    // -1 takes the place of the descriptor that the pasted-address test passes.
    return redirect.Wait("S1", TDeadline::In(60000), {}, -1, notes, result);
  });
  EXPECT_EQ(Get(redirect.Port(), "/?code=forged&state=S2"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(Get(redirect.Port(), "/favicon.ico"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(Get(redirect.Port(), "/?code=real&state=S1"), "HTTP/1.1 200 OK");
  // The wait is bounded, so a Wait that never ends fails the test instead of hanging it.
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(wait.get(), TLoopbackRedirect::TWaitEnd::weAnswer);
  EXPECT_EQ(result.Code, "real");
}

// Lines read from the descriptor are trimmed and checked like the listener's requests. One on
// another host is refused for not starting with Uri, one with the wrong state for its state, and
// the empty line is passed over without a note, so the fourth line is taken.
TEST(Redirect, APastedAddressIsCheckedTheSameWay) {
  TLoopbackRedirect redirect;
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const std::string lines = "http://evil.test/?code=x&state=S1\n" + redirect.Uri() +
                            "?code=x&state=S2\n\n  " + redirect.Uri() + "?code=pasted&state=S1  \n";
  // All lines are written before Wait begins, so the pipe holds them and no second thread is
  // needed.
  ASSERT_EQ(::write(pipe[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::ostringstream notes;
  TRedirectResult result;
  EXPECT_EQ(redirect.Wait("S1", TDeadline::In(20000), {}, pipe[0], notes, result),
            TLoopbackRedirect::TWaitEnd::weAnswer);
  EXPECT_EQ(result.Code, "pasted");
  EXPECT_EQ(notes.str(),
            "quillet: that is not the address this sign-in waits for (it begins with " +
                redirect.Uri() + "); still waiting\n"
                "quillet: that address is no answer to this sign-in: its state is not the one "
                "this sign-in sent; still waiting\n");
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// A stop set off by TStopSource::After(100) ends the first wait well before its deadline, and the
// second wait, with no stop, ends on its own short deadline; the ten-second bound shows that
// neither ran out its full time.
TEST(Redirect, AStopOrTheDeadlineEndsTheWait) {
  TLoopbackRedirect redirect;
  std::ostringstream notes;
  TRedirectResult result;
  const auto start = std::chrono::steady_clock::now();
  const TStopSource stop = TStopSource::After(100);
  EXPECT_EQ(redirect.Wait("S1", TDeadline::In(60000), stop.Token(), -1, notes, result),
            TLoopbackRedirect::TWaitEnd::weStopped);
  EXPECT_EQ(redirect.Wait("S1", TDeadline::In(100), {}, -1, notes, result),
            TLoopbackRedirect::TWaitEnd::weTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A device flow against a service in memory: the prompt, polls until approved, the tokens kept.
class DeviceSignIn : public ::testing::Test {
 protected:
  // Replies are handed out in order, but the last one is kept rather than removed, so it answers
  // every later call; each Url posted to is recorded.
  struct TService : TTokenService {
    TTokenReply Post(const TTokenRequest& request) override {
      Urls.push_back(request.Url);
      TTokenReply reply = Replies.front();
      if (Replies.size() > 1) Replies.pop_front();
      return reply;
    }
    std::deque<TTokenReply> Replies;
    std::vector<std::string> Urls;
  };
  // An answered reply with the given HTTP status and form fields.
  static TTokenReply Answer(long status, std::map<std::string, std::string> fields) {
    TTokenReply reply;
    reply.End = TTokenReply::TEnd::teAnswered;
    reply.HttpStatus = status;
    reply.Fields = std::move(fields);
    return reply;
  }
  // Interval 0 lets the polls follow one another without delay, and the user code carries an
  // escape sequence to show it is printed inert.
  static TTokenReply Device() {
    return Answer(200, {{"device_code", "dc"}, {"user_code", "AB\x1b[2JCD"},
                        {"verification_uri", "https://t.test/activate"},
                        {"interval", "0"}, {"expires_in", "600"}});
  }
  // The device flow with its two endpoints; an empty q.ini is written at the path the token store
  // was given, and the queue starts with the device step.
  DeviceSignIn() {
    settings_.Flow = TOAuthFlow::ofDevice;
    settings_.ClientId = "id";
    settings_.TokenUrl = "https://t.test/token";
    settings_.DeviceUrl = "https://t.test/device";
    folder_.Write("q.ini", "");
    service_.Replies = {Device()};
  }
  // The service, the store and the two streams are the fixture's own; the remaining members of the
  // request are left empty or -1.
  TExitStatus Run() {
    return SignIn({settings_, "me@test", store_, service_, {}, out_, errors_, -1, {}, {}, {}});
  }
  test::TTempFolder folder_;
  // XDG_DATA_HOME points into the temporary folder for as long as the fixture lives.
  test::TEnvironment keys_{"XDG_DATA_HOME", folder_.File("data").c_str()};
  TOAuthSettings settings_;
  TTokenStore store_{folder_.File("tokens"), folder_.File("q.ini")};
  TService service_;
  std::ostringstream out_, errors_;
};

// Three posts: the device request, a poll answered authorization_pending, then a poll with tokens.
// The run ends esDelivered, and of the stored tokens the refresh token and the token URL are
// checked.
TEST_F(DeviceSignIn, PollsUntilApprovedAndKeepsTheTokens) {
  service_.Replies.push_back(Answer(400, {{"error", "authorization_pending"}}));
  service_.Replies.push_back(Answer(200, {{"access_token", "at-1"}, {"refresh_token", "rt-1"},
                                          {"token_type", "Bearer"}, {"expires_in", "3600"}}));
  EXPECT_EQ(Run(), TExitStatus::esDelivered) << errors_.str();
  // The user code as inert text; polled at the least interval.
  EXPECT_TRUE(out_.str().starts_with("Open https://t.test/activate and enter the code AB [2JCD.\n"))
      << out_.str();
  EXPECT_NE(out_.str().find("Signed in for me@test, valid until "), std::string::npos);
  // The first post goes to DeviceUrl, and each poll to TokenUrl.
  EXPECT_EQ(service_.Urls, (std::vector<std::string>{"https://t.test/device", "https://t.test/token",
                                                     "https://t.test/token"}));
  const std::optional<TStoredTokens> kept = store_.Read();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->RefreshToken, "rt-1");
  EXPECT_EQ(kept->TokenUrl, "https://t.test/token");
}

// A final error on the first poll ends the run with esNoPermission, writes one line to the error
// stream and stores nothing.
TEST_F(DeviceSignIn, ARefusalOrAnExpiredCodeKeepsNothing) {
  const struct {
    const char* error;
    TExitStatus status;
    const char* line;
  } cases[] = {
      {"access_denied", TExitStatus::esNoPermission,
       "quillet: the token service refused the sign-in: access_denied\n"},
      {"expired_token", TExitStatus::esNoPermission,
       "quillet: the code expired; run quillet --sign-in again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // errors_ is cleared between cases; the store is shared, so the check also shows that the
    // first case left nothing behind.
    errors_.str("");
    service_.Replies = {Device(), Answer(400, {{"error", c.error}})};
    EXPECT_EQ(Run(), c.status);
    EXPECT_EQ(errors_.str(), c.line);
    EXPECT_FALSE(store_.Read());
  }
}

}  // namespace
}  // namespace quillet
