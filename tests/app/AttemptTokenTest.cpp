// The token of each attempt against a token service in memory: a saved token with a minute left
// is used as it is, else the refresh token gets a new one, saved (rotated) before the login; the
// service's answers map to how the attempt ends; a refresh token never goes to another token
// URL; and what a token service answers is read as RFC 6749 and RFC 8628 say.

#include "app/AttemptToken.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace quillet {
namespace {

using TForm = std::vector<std::pair<std::string, std::string>>;
// Every attempt's clock returns this fixed value, so each expiry below is set relative to it and
// the freshness checks come out the same on every run.
constexpr int64_t Now = 1'700'000'000;

// A token service that answers from a list and records every request.
class TFakeService : public TTokenService {
 public:
  // The request is recorded before a reply is taken, so a test can inspect what was sent even when
  // the queue has run dry and a default reply comes back.
  TTokenReply Post(const TTokenRequest& request) override {
    Requests.push_back(request);
    if (Replies.empty()) return TTokenReply{};  // unreachable
    TTokenReply reply = Replies.front();
    Replies.pop_front();
    return reply;
  }
  std::string Field(size_t request, const std::string& name) const {
    for (const auto& [n, v] : Requests.at(request).Form)
      if (n == name) return v;
    return "<none>";
  }
  // Replies are used front first, one per Post; Requests keep their arrival order, which is the
  // index Field takes.
  std::deque<TTokenReply> Replies;
  std::vector<TTokenRequest> Requests;
};

// A reply as if the service had answered over HTTP with the given status and a JSON body already
// parsed into fields.
TTokenReply Answer(long status, std::map<std::string, std::string> fields) {
  TTokenReply reply;
  reply.End = TTokenReply::TEnd::teAnswered;
  reply.HttpStatus = status;
  reply.Fields = std::move(fields);
  reply.Json = true;
  return reply;
}

// A reply for a request that got no HTTP answer; the problem text is what the tests expect to see
// in the log line.
TTokenReply Ended(TTokenReply::TEnd end, std::string problem = "") {
  TTokenReply reply;
  reply.End = end;
  reply.Problem = std::move(problem);
  return reply;
}

// A 200 answer with a Bearer token. An empty refresh leaves out refresh_token, and a null expires
// leaves out expires_in; the default of 3600 gives a saved ExpiresAt of Now + 3600, that is
// 1'700'003'600.
TTokenReply Tokens(const std::string& access, const std::string& refresh, const char* expires = "3600") {
  std::map<std::string, std::string> fields{{"access_token", access}, {"token_type", "Bearer"}};
  if (!refresh.empty()) fields["refresh_token"] = refresh;
  if (expires) fields["expires_in"] = expires;
  return Answer(200, fields);
}

class AttemptToken : public ::testing::Test {
 protected:
  // The token URL and client id match Save's defaults, so tokens saved by Save belong to these
  // settings. The empty settings file exists before any store is built from its path.
  AttemptToken() {
    settings_.Provider = TOAuthProvider::opMicrosoft;
    settings_.Flow = TOAuthFlow::ofDevice;
    settings_.ClientId = "client-1";
    settings_.TokenUrl = "https://login.test/token";
    settings_.Scope = "smtp offline_access";
    folder_.Write("quillet.Ini", "");
  }
  // A new store on each call over the same folder and settings file, so each read sees what
  // earlier writes saved.
  TTokenStore Store() const { return TTokenStore(folder_.File("tokens"), folder_.File("quillet.Ini")); }
  // The tokenUrl parameter lets a test save a sign-in made for settings other than the fixture's.
  void Save(const std::string& access, int64_t expiresAt, const std::string& refresh = "rt-1",
            const std::string& tokenUrl = "https://login.test/token") {
    Store().Write({tokenUrl, "client-1", refresh, access, expiresAt});
  }
  // Each call makes a fresh attempt with no stop token and the clock fixed at Now; the store on
  // disk is the only thing attempts share.
  TAttemptToken Attempt() {
    return TAttemptToken(settings_, Store(), services_, {}, [] { return Now; });
  }

  test::TTempFolder folder_;
  // Points XDG_DATA_HOME inside the temporary folder for as long as the fixture lives.
  test::TEnvironment keys_{"XDG_DATA_HOME", folder_.File("data").c_str()};
  TOAuthSettings settings_;
  std::shared_ptr<TFakeService> service_ = std::make_shared<TFakeService>();
  // The source makes a new forwarder on each call, but every forwarder posts to the one fake, so
  // requests from all the attempts in a test pile up in one list.
  std::shared_ptr<TTokenServiceSource> services_ = std::make_shared<TTokenServiceSource>(
      [this] { return std::unique_ptr<TTokenService>(new TForward(*service_)); });

 private:
  // Holds only a reference, so the fixture's fake must outlive every forwarder the source hands
  // out.
  struct TForward : TTokenService {
    explicit TForward(TTokenService& to) : To(to) {}
    TTokenReply Post(const TTokenRequest& r) override { return To.Post(r); }
    TTokenService& To;
  };
};

TEST_F(AttemptToken, ASavedTokenWithAMinuteLeftIsUsedWithoutAsking) {
  // An expiry of exactly Now plus the margin still counts as fresh; the next test uses one second
  // less and gets a refresh.
  Save("at-saved", Now + AccessTokenMarginSecs);
  TAttemptToken token = Attempt();
  const TAttemptTokenResult got = token.Get();
  ASSERT_TRUE(got.Usable);
  EXPECT_EQ(got.Token, "at-saved");
  EXPECT_TRUE(service_->Requests.empty());
  // A saved token can still be renewed once if the server refuses it.
  EXPECT_TRUE(token.CanRenew());
}

TEST_F(AttemptToken, ALessFreshTokenIsRefreshedAndTheRotatedRefreshTokenSavedFirst) {
  Save("at-old", Now + AccessTokenMarginSecs - 1);
  service_->Replies = {Tokens("at-new", "rt-2")};
  TAttemptToken token = Attempt();
  const TAttemptTokenResult got = token.Get();
  ASSERT_TRUE(got.Usable) << testing::PrintToString(got.Lines);
  EXPECT_EQ(got.Token, "at-new");
  // The token has just come from the service, so there is nothing to renew it with in this
  // attempt.
  EXPECT_FALSE(token.CanRenew());
  ASSERT_EQ(service_->Requests.size(), 1u);
  EXPECT_EQ(service_->Requests[0].Url, "https://login.test/token");
  EXPECT_EQ(service_->Field(0, "grant_type"), "refresh_token");
  EXPECT_EQ(service_->Field(0, "refresh_token"), "rt-1");
  EXPECT_EQ(service_->Field(0, "client_id"), "client-1");
  EXPECT_EQ(service_->Field(0, "client_secret"), "<none>");
  EXPECT_EQ(service_->Field(0, "scope"), "smtp offline_access");
  const std::optional<TStoredTokens> saved = Store().Read();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->RefreshToken, "rt-2");
  EXPECT_EQ(saved->AccessToken, "at-new");
  EXPECT_EQ(saved->ExpiresAt, Now + 3600);
  EXPECT_EQ(got.Lines, (std::vector<std::string>{"Status : OAuth : a new access token, valid for 3600 s."}));
}

TEST_F(AttemptToken, ATokenWithoutLifetimeServesThisAttemptOnlyAndTheRefreshTokenStays) {
  // No access token is saved, so the attempt has to ask the service.
  Save("", 0);
  service_->Replies = {Tokens("at-once", "", nullptr)};
  const TAttemptTokenResult got = Attempt().Get();
  ASSERT_TRUE(got.Usable);
  EXPECT_EQ(got.Token, "at-once");
  const std::optional<TStoredTokens> saved = Store().Read();
  // Without expires_in the new token is not saved, and with no refresh_token in the reply the old
  // rt-1 is kept.
  EXPECT_EQ(saved->AccessToken, "");
  EXPECT_EQ(saved->RefreshToken, "rt-1");
}

TEST_F(AttemptToken, ARefusedSavedTokenIsRenewedOnceAndNeverGivenAgain) {
  // 3000 s is far more than the margin, so Get hands out the saved token; the Renew that follows
  // asks the service once and then leaves nothing to renew.
  Save("at-revoked-early", Now + 3000);
  service_->Replies = {Tokens("at-fresh", "rt-2")};
  TAttemptToken token = Attempt();
  ASSERT_EQ(token.Get().Token, "at-revoked-early");
  ASSERT_TRUE(token.CanRenew());
  const TAttemptTokenResult renewed = token.Renew();
  ASSERT_TRUE(renewed.Usable);
  EXPECT_EQ(renewed.Token, "at-fresh");
  EXPECT_FALSE(token.CanRenew());
  EXPECT_EQ(service_->Field(0, "grant_type"), "refresh_token");
}

TEST_F(AttemptToken, TheServiceAnswersDecideHowTheAttemptEnds) {
  const struct {
    const char* name;
    TTokenReply reply;
    TAttemptOutcome outcome;
    std::vector<std::string> lines;
  } cases[] = {
      {"unreachable", Ended(TTokenReply::TEnd::teUnreachable, "Could not connect"),
       TAttemptOutcome::aoTemporary,
       {"! The token service gave no token for now: Could not connect"}},
      {"timed out",
       Ended(TTokenReply::TEnd::teTimedOut, "Operation timed out after 60000 milliseconds"),
       TAttemptOutcome::aoTemporary,
       {"! The token service gave no token for now: Operation timed out after 60000 milliseconds"}},
      {"5xx", Answer(502, {}), TAttemptOutcome::aoTemporary,
       {"! The token service gave no token for now: the token service answered HTTP 502"}},
      {"temporarily_unavailable", Answer(400, {{"error", "temporarily_unavailable"}}),
       TAttemptOutcome::aoTemporary,
       {"! The token service gave no token for now: temporarily_unavailable"}},
      {"invalid_grant",
       Answer(400, {{"error", "invalid_grant"}, {"error_description", "AADSTS700082:\r\nexpired"}}),
       TAttemptOutcome::aoLoginRefused,
       {"! The sign-in has expired or was revoked: run quillet --sign-in",
        "! invalid_grant: AADSTS700082:  expired"}},
      {"invalid_client", Answer(401, {{"error", "invalid_client"}}), TAttemptOutcome::aoLoginRefused,
       {"! The token service refused: invalid_client"}},
      {"no bearer token", Tokens("at with blank", "rt-2"), TAttemptOutcome::aoSettingError,
       {"! the token service gave an access token that is no bearer token (RFC 6750)."}},
      {"another token type", Answer(200, {{"access_token", "at-x"}, {"token_type", "mac"}}),
       TAttemptOutcome::aoSettingError,
       {"! the token service gave an access token that is no bearer token (RFC 6750)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the saved tokens before each case, so each case starts from rt-1 with no access token
    // and has to ask the service.
    Save("", 0);
    service_->Replies = {c.reply};
    const TAttemptTokenResult got = Attempt().Get();
    EXPECT_FALSE(got.Usable);
    EXPECT_EQ(got.Outcome, c.outcome);
    // In the invalid_grant case, the CR and LF in error_description each become a space, which is
    // why the expected line has two spaces before "expired".
    EXPECT_EQ(got.Lines, c.lines);
    // Nothing was spent: the refresh token is kept for the next attempt.
    EXPECT_EQ(Store().Read()->RefreshToken, "rt-1");
  }
}

// A refresh token goes to the token URL and the client it was made for, nowhere else.
TEST_F(AttemptToken, NoSignInOrOneForOtherSettingsAsksNobody) {
  const struct {
    const char* name;
    bool save;
    const char* tokenUrl;
    std::string line;
  } cases[] = {
      {"none", false, "", "! Not signed in to the token service yet: run quillet --sign-in."},
      {"another URL", true, "https://old.test/token",
       "! The sign-in was made with another OAuthTokenUrl or OAuthClientId: sign in again (run "
       "quillet --sign-in)."},
  };
  // The "none" case has to run first: the tokens saved by a later case stay on disk for the rest
  // of the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.save) Save("at-1", Now + 3600, "rt-1", c.tokenUrl);
    const TAttemptTokenResult got = Attempt().Get();
    EXPECT_EQ(got.Outcome, TAttemptOutcome::aoLoginRefused);
    EXPECT_EQ(got.Lines, std::vector<std::string>{c.line});
    // In neither case does a request reach the service, so the refresh token is never sent.
    EXPECT_TRUE(service_->Requests.empty());
  }
}

TEST_F(AttemptToken, ClientCredentialsNeedNoSignInAndSendTheSecret) {
  settings_.Flow = TOAuthFlow::ofClientCredentials;
  settings_.ClientSecret = "app-secret";
  // The reply has no refresh token but has a 3600 s lifetime, so the access token is saved; the
  // second attempt finds it fresh and sends no request.
  service_->Replies = {Tokens("at-app", "")};
  TAttemptToken token = Attempt();
  const TAttemptTokenResult got = token.Get();
  ASSERT_TRUE(got.Usable) << testing::PrintToString(got.Lines);
  EXPECT_EQ(service_->Field(0, "grant_type"), "client_credentials");
  EXPECT_EQ(service_->Field(0, "client_secret"), "app-secret");
  EXPECT_EQ(service_->Field(0, "refresh_token"), "<none>");
  // The next attempt uses the saved one.
  EXPECT_EQ(Attempt().Get().Token, "at-app");
  EXPECT_EQ(service_->Requests.size(), 1u);
}

TEST_F(AttemptToken, AModuleThatCannotBeLoadedIsASettingError) {
  Save("", 0);
  // Attempt reads services_ when it is called, so replacing the source here applies to the attempt
  // below. The exception's text becomes the log line, followed by a period.
  services_ = std::make_shared<TTokenServiceSource>(
      []() -> std::unique_ptr<TTokenService> { throw std::runtime_error("the OAuth module is missing"); });
  const TAttemptTokenResult got = Attempt().Get();
  EXPECT_EQ(got.Outcome, TAttemptOutcome::aoSettingError);
  EXPECT_EQ(got.Lines, std::vector<std::string>{"! OAuth cannot be used: the OAuth module is missing."});
}

TEST_F(AttemptToken, AStopEndsTheWaitForAnotherRunsLock) {
  Save("", 0);
  const TTokenStore store = Store();
  // Another store holds the lock for the whole test; with no saved access token, the attempt has
  // to wait for that lock before it can refresh.
  const TTokenLock held(store, TDeadline::In(1000), {});
  ASSERT_EQ(held.Result(), TTokenLock::TResult::tlLocked);
  const TStopSource stop = TStopSource::After(100);
  TAttemptToken token(settings_, Store(), services_, stop.Token(), [] { return Now; });
  const auto start = std::chrono::steady_clock::now();
  const TAttemptTokenResult got = token.Get();
  // Only the stop can end the wait this soon, since the lock is never released while held is in
  // scope.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(got.Outcome, TAttemptOutcome::aoStopped);
  EXPECT_TRUE(service_->Requests.empty());
}

TEST(TokenStore, KeepsTokensSealedPrivateAndPerSettingsFile) {
  test::TTempFolder folder;
  const test::TEnvironment keys("XDG_DATA_HOME", folder.File("data").c_str());
  const std::string settings = folder.Write("a.ini", "");
  folder.Write("b.ini", "");
  // The link resolves to a.ini, so the store built on the link must name the same file.
  ASSERT_EQ(::symlink(settings.c_str(), folder.File("link.ini").c_str()), 0);
  const TTokenStore store(folder.File("tokens"), settings);
  // Before any write there is nothing to read, not an error.
  EXPECT_FALSE(store.Read());
  store.Write({"https://t.test/token", "id", "rt-secret-1", "at-secret-1", 42});
  const std::optional<TStoredTokens> back = store.Read();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TokenUrl, "https://t.test/token");
  EXPECT_EQ(back->ClientId, "id");
  EXPECT_EQ(back->RefreshToken, "rt-secret-1");
  EXPECT_EQ(back->AccessToken, "at-secret-1");
  EXPECT_EQ(back->ExpiresAt, 42);
  // Sealed: no token as it stands on disk; the file and its folder for this user alone.
  std::ifstream in(store.FileName());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes.starts_with("{sealed}"));
  // Every token value contains "secret", so finding none of it on disk shows that no token is
  // stored as written.
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  // The 07777 mask drops the file-type bits, leaving only the permission and special bits to
  // compare.
  EXPECT_EQ(folder.Mode("tokens") & 07777, 0700u);
  struct stat st {};
  ASSERT_EQ(::stat(store.FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One file per settings file, by its real path.
  EXPECT_EQ(TTokenStore(folder.File("tokens"), folder.File("link.ini")).FileName(), store.FileName());
  EXPECT_NE(TTokenStore(folder.File("tokens"), folder.File("b.ini")).FileName(), store.FileName());
  // A file others may read is not used.
  ASSERT_EQ(::chmod(store.FileName().c_str(), 0644), 0);
  EXPECT_THROW(store.Read(), ETokenStoreError);
}

TEST(TokenGrant, AnswersAreReadAsTheRfcsSay) {
  const struct {
    const char* name;
    TTokenReply reply;
    TGrant::TKind kind;
  } cases[] = {
      {"tokens", Tokens("a.b-c_d~e+f/g==", "rt"), TGrant::TKind::gkGranted},
      {"bearer in any case", Answer(200, {{"access_token", "a"}, {"token_type", "BEARER"}}),
       TGrant::TKind::gkGranted},
      {"only padding", Tokens("==", "rt"), TGrant::TKind::gkBadToken},
      {"control byte", Tokens("a\x01", "rt"), TGrant::TKind::gkBadToken},
      {"refresh token with a line break", Tokens("a", "r\nt"), TGrant::TKind::gkBadToken},
      {"pending", Answer(400, {{"error", "authorization_pending"}}), TGrant::TKind::gkPending},
      {"slow down", Answer(400, {{"error", "slow_down"}}), TGrant::TKind::gkSlowDown},
      {"expired code", Answer(400, {{"error", "expired_token"}}), TGrant::TKind::gkCodeExpired},
      {"denied", Answer(400, {{"error", "access_denied"}}), TGrant::TKind::gkRefused},
      {"too many requests", Answer(429, {}), TGrant::TKind::gkTemporary},
      {"no such page", Answer(404, {}), TGrant::TKind::gkRefused},
      {"stopped", Ended(TTokenReply::TEnd::teStopped), TGrant::TKind::gkStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only padding, a control byte, or a line break in the refresh token makes a token bad. The
    // token type matches in any letter case; 429 counts as temporary, while 404 is a refusal.
    EXPECT_EQ(ReadGrant(c.reply).Kind, c.kind);
  }
  EXPECT_EQ(ReadGrant(Tokens("a", "", "3599")).ExpiresIn, 3599);
  // A lifetime that is not a number leaves ExpiresIn empty rather than making the grant fail.
  EXPECT_FALSE(ReadGrant(Tokens("a", "", "soon")).ExpiresIn);
}

}  // namespace
}  // namespace quillet
