// The SMTP client against a real server (aiosmtpd) on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "SmtpTestServer.h"
#include "StringListPrinter.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

using test::TSmtpServerOptions;
using test::TSmtpTestServer;

void Connect(TIdSMTP& smtp, const TSmtpTestServer& server) {
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(10000);  // a server that stops answering fails the test, never hangs it
}

TEST(SmtpServer, LoginOverAuthLogin) {
  TSmtpTestServer server;
  server.Start();
  struct {
    const char* name;
    std::string password;
    int32_t errorCode;
  } cases[] = {{"right password", server.Options().Password, 0},
               {"wrong password", "not-it", 535}};
  for (const auto& c : cases) {
    TIdSMTP smtp;
    Connect(smtp, server);
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetUsername(server.Options().User);
    smtp.SetPassword(c.password);
    smtp.OpenSession();
    EXPECT_TRUE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin)) << c.name;
    int32_t errorCode = 0;
    try {
      EXPECT_TRUE(smtp.SignIn()) << c.name;
    } catch (const EIdProtocolReplyError& e) {
      errorCode = e.ReplyCode;
      EXPECT_EQ(std::string(e.what()), smtp.LastReply().ErrorMessage()) << c.name;
    }
    EXPECT_EQ(errorCode, c.errorCode) << c.name;
    smtp.CloseSession();
    EXPECT_FALSE(smtp.IsConnected()) << c.name;
  }
}

TEST(SmtpServer, NoLoginOfferedNoLoginMade) {
  TSmtpServerOptions options;
  options.User = "";
  TSmtpTestServer server(options);
  server.Start();
  TIdSMTP smtp;
  Connect(smtp, server);
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.OpenSession();
  EXPECT_FALSE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin));
  EXPECT_EQ(smtp.OfferedAuthMechanisms().Count(), 0);
  smtp.CloseSession();
}

TEST(SmtpServerFixture, StartsOnAFreePortAndEndsWithTheFixture) {
  pid_t pid;
  {
    TSmtpTestServer a, b;
    a.Start();
    b.Start();
    EXPECT_NE(a.Port(), b.Port());
    pid = a.Pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SmtpServerFixture, AServerThatCannotStartSaysWhy) {
  TSmtpServerOptions options;
  options.ExtraArgs = {"--no-such-option"};
  TSmtpTestServer server(options);
  try {
    server.Start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("--no-such-option"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quillet
