// The real program's logins: a token from a command with each OAuth mechanism, a refused token,
// a command that fails, a settings file others could change, and no password in plain text to a
// host outside the loopback range. No secret reaches the log or either output stream.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "NetworkNamespace.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "WaitUntil.h"

#if !defined(QUILLET_PROGRAM)
#error "QUILLET_PROGRAM must name the program under test"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

constexpr char Token[] = "tok-5d41402abc4b2a76";
constexpr char Password[] = "pw-7e8f9a0b1c2d";

class LoginProgram : public test::TProgramFixture {
 protected:
  LoginProgram() : TProgramFixture(QUILLET_PROGRAM) {
    options_.OutputFile = folder_.File("stdout");
    options_.ErrorFile = folder_.File("stderr");
  }

  void WriteSettings(const std::string& host, int port, const std::string& more) {
    folder_.Write("quillet.Ini", "[Cfg]\r\nHost=" + host + "\r\nPort=" + std::to_string(port) +
                                     "\r\nUser=tester\r\nPass=" + Password +
                                     "\r\nFrom=from@test\r\nTo=to@test\r\n" + more);
  }

  // Runs "quillet --verbose hello" to its end; a run that would try again is ended with SIGTERM
  // after its first attempt. Returns the log's texts.
  Lines Run(int status, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {Program(), "--verbose", "hello"});
    test::TChildProcess run(argv, options_);
    if (status == 75) {
      EXPECT_TRUE(test::WaitUntil(20000, [&] { return Logged(">> Sent result = Error <<"); }));
      run.Signal(SIGTERM);
    }
    EXPECT_TRUE(run.Wait(30000));
    EXPECT_EQ(run.ExitStatus(), status) << folder_.Read("stderr");
    return LogFiles().empty() ? Lines{} : LogFileTexts(LogFiles().back());
  }

  bool Logged(const std::string& text) const {
    if (LogFiles().empty()) return false;
    const Lines texts = LogFileTexts(LogFiles().back());
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Neither the token nor the password is in the log or on either stream.
  void ExpectNoSecret() const {
    std::string all;
    for (const char* stream : {"stdout", "stderr"})
      if (std::filesystem::exists(folder_.File(stream))) all += folder_.Read(stream);
    for (const std::string& log : LogFiles()) all += folder_.Read(log);
    for (const char* secret : {Token, Password})
      EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  }
};

test::TSmtpServerOptions TokenServer() {
  test::TSmtpServerOptions options;
  options.ExtraArgs = {"--token", Token};
  return options;
}

TEST_F(LoginProgram, EachTokenMechanismDeliversWithATokenFromTheCommand) {
  for (const char* mechanism : {"xoauth2", "oauthbearer"}) {
    SCOPED_TRACE(mechanism);
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    test::TSmtpTestServer server(TokenServer());
    server.Start();
    WriteSettings("127.0.0.1", server.Port(),
                  std::string("Auth=") + mechanism + "\r\nPassCommand=printf '%s\\n' " + Token +
                      "\r\n");
    Run(0);
    ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
    EXPECT_EQ(server.Message(0).Login, "tester");
    const Lines commands = server.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
      return c.rfind("AUTH " + std::string(mechanism == std::string("xoauth2") ? "XOAUTH2"
                                                                                 : "OAUTHBEARER"),
                     0) == 0;
    }));
    ExpectNoSecret();
  }
}

// A token the server refuses (expired, say) is a refused login: its reason in the log, one
// connection, no further attempt.
TEST_F(LoginProgram, ARefusedTokenIsARefusedLogin) {
  test::TSmtpTestServer server(TokenServer());
  server.Start();
  WriteSettings("127.0.0.1", server.Port(), "Auth=xoauth2\r\nPassCommand=echo expired-one\r\n");
  const Lines texts = Run(77);
  const std::string reason =
      "! The server refused the token: "
      R"({"status":"401","schemes":"bearer","scope":"https://mail.test/"})";
  EXPECT_NE(std::find(texts.begin(), texts.end(), reason), texts.end())
      << testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "! 5.7.8 Username and Password not accepted"),
            texts.end());
  const Lines commands = server.Commands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("EHLO", 0) == 0; }),
            1);
  EXPECT_EQ(server.MessageCount(), 0u);
  // Standard error names the server and the user whose login it refused.
  const std::string errors = folder_.Read("stderr");
  EXPECT_NE(errors.find("quillet: the server 127.0.0.1:" + std::to_string(server.Port()) +
                        " refused the login of user tester\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("quillet: nobody has the message after 1 attempt to 127.0.0.1:"),
            std::string::npos)
      << errors;
  ExpectNoSecret();
}

// A command that does not give a token: its line, and no connection; the schedule goes on.
TEST_F(LoginProgram, ACommandThatGivesNoTokenGivesItsLineAndNoConnection) {
  const struct {
    const char* command;
    std::string line;
  } cases[] = {
      {"echo cannot refresh >&2; exit 3", "! PassCommand ended with exit status 3: cannot refresh"},
      {"kill -9 $$", "! PassCommand was ended by signal 9 (Killed)"},
      {"head -c 1048576 /dev/zero", "! PassCommand printed more than 65536 bytes"},
      {"true", "! PassCommand printed nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    test::TLoopbackListener server;
    WriteSettings("127.0.0.1", server.Port(), std::string("PassCommand=") + c.command + "\r\n");
    const Lines texts = Run(75);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end())
        << testing::PrintToString(texts);
    EXPECT_LT(server.Accept(0), 0) << "a connection was made";
    ExpectNoSecret();
  }
}

// A file others could change must not say what runs as this user.
TEST_F(LoginProgram, ASettingsFileOthersCanChangeRunsNoCommand) {
  const struct {
    const char* name;
    mode_t file;
    mode_t folder;
    std::string why;
  } cases[] = {
      {"the file", 0664, 0700, folder_.File("quillet.Ini") + " can be written by its group"},
      {"the folder", 0600, 0777, folder_.Path() + " can be written by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    test::TLoopbackListener server;
    WriteSettings("127.0.0.1", server.Port(), "PassCommand=touch ran\r\n");
    ASSERT_EQ(::chmod(folder_.File("quillet.Ini").c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder_.Path().c_str(), c.folder), 0);
    const Lines texts = Run(78);
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0700), 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "! Setting PassCommand is not run: " + c.why +
                            "; the settings file and its folder must be writable by their owner "
                            "only (chmod go-w)."),
              texts.end())
        << testing::PrintToString(texts);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("ran")));
    EXPECT_LT(server.Accept(0), 0);
  }
}

// A server outside the loopback range that offers a login but no STARTTLS: the password does not
// go in the clear unless Tls=off says so. The server and the program run in a network namespace
// of the test's own, where 192.0.2.25 is theirs alone.
TEST_F(LoginProgram, NoPasswordInPlainTextToAServerOutsideTheLoopbackRange) {
  test::TNetworkNamespace ns("192.0.2.25");
  if (!ns.Made()) GTEST_SKIP() << ns.WhyNot();
  const struct {
    const char* tls;
    int status;
    bool loggedIn;
  } cases[] = {{"", 78, false}, {"off", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tls);
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    test::TSmtpServerOptions options;
    options.User = "tester";
    options.Password = Password;
    options.ExtraArgs = {"--host", "192.0.2.25"};
    options.LaunchPrefix = ns.Prefix();
    test::TSmtpTestServer server(options);
    server.Start();
    WriteSettings("192.0.2.25", server.Port(), std::string("Tls=") + c.tls + "\r\n");
    const Lines texts = Run(c.status, ns.Prefix());
    const Lines commands = server.Commands();
    const bool authSent = std::any_of(commands.begin(), commands.end(),
                                      [](const std::string& l) { return l.rfind("AUTH", 0) == 0; });
    EXPECT_EQ(authSent, c.loggedIn) << testing::PrintToString(commands);
    EXPECT_EQ(server.MessageCount(), c.loggedIn ? 1u : 0u);
    if (!c.loggedIn) {
      EXPECT_NE(std::find(texts.begin(), texts.end(),
                          "! The server offers no TLS; the password is not sent in plain text "
                          "(Tls=off allows it)."),
                texts.end())
          << testing::PrintToString(texts);
    }
  }
}

}  // namespace
}  // namespace quillet
