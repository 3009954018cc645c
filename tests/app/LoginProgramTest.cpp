// The real program's logins: a token from a command with each OAuth mechanism, a refused token,
// a command that fails, a settings file others could change, and no password in plain text to a
// host outside the loopback range. No secret reaches the log or either output stream.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <csignal>
#include <unistd.h>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "ChildProcess.h"
#include "ScriptedServer.h"
#include "TempFolder.h"
#include "NetworkNamespace.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "WaitUntil.h"
#include "coders/IdCoderMIME.h"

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

  // The run's log says why the command "touch ran" was not run; it did not run, and no
  // connection was made.
  void ExpectNotRun(const Lines& texts, const std::string& why, test::TLoopbackListener& server) {
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "! Setting PassCommand is not run: " + why +
                            "; the settings file and its folder must be writable by their owner "
                            "only (chmod go-w)."),
              texts.end())
        << testing::PrintToString(texts);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("ran")));
    EXPECT_LT(server.Accept(0), 0);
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

// A file others could change must not say what runs as this user: not the file itself, not a
// folder on its way, not where a link to it leads.
TEST_F(LoginProgram, ASettingsFileOthersCanChangeRunsNoCommand) {
  const std::string settings = folder_.File("quillet.Ini");
  // Puts the settings at the place name in the folder and a link to it beside the program.
  const auto linkedTo = [&](const std::string& name) {
    std::filesystem::rename(settings, folder_.File(name));
    std::filesystem::create_symlink(folder_.File(name), settings);
  };
  const struct {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"the file", [&] { ASSERT_EQ(::chmod(settings.c_str(), 0664), 0); },
       settings + " can be written by its group"},
      {"the folder", [&] { ASSERT_EQ(::chmod(folder_.Path().c_str(), 0777), 0); },
       folder_.Path() + " can be written by others"},
      {"a link into a folder others can write",
       [&] {
         std::filesystem::create_directory(folder_.File("shared"));
         ASSERT_EQ(::chmod(folder_.File("shared").c_str(), 0777), 0);
         linkedTo("shared/q.Ini");
       },
       folder_.File("shared") + " can be written by others"},
      {"a link whose target lies below a folder its group can write",
       [&] {
         std::filesystem::create_directories(folder_.File("group/own"));
         ASSERT_EQ(::chmod(folder_.File("group").c_str(), 0770), 0);
         linkedTo("group/own/q.Ini");
       },
       folder_.File("group") + " can be written by its group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    for (const char* name : {"quillet.Ini", "shared", "group"})
      std::filesystem::remove_all(folder_.File(name));
    test::TLoopbackListener server;
    WriteSettings("127.0.0.1", server.Port(), "PassCommand=touch ran\r\n");
    c.make();
    const Lines texts = Run(78);
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0700), 0);
    ExpectNotRun(texts, c.why, server);
  }
}

// Another user's settings file never says what runs as this one, even where that user could
// not write it now: they could change its mode whenever they like.
TEST_F(LoginProgram, ASettingsFileOfAnotherUserRunsNoCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the file to another user (uid 65534)";
  test::TLoopbackListener server;
  WriteSettings("127.0.0.1", server.Port(), "PassCommand=touch ran\r\n");
  ASSERT_EQ(::chown(folder_.File("quillet.Ini").c_str(), 65534, 65534), 0);
  ExpectNotRun(Run(78), folder_.File("quillet.Ini") + " belongs to another user", server);
}

// Another user swaps, as fast as they can, where a link on the way to the settings file points:
// now at a file of this user's, now at their own, whose command would run as this user. Run
// after run, theirs never runs: what was read is what is judged.
TEST_F(LoginProgram, ALinkAnotherUserSwapsNeverRunsTheirCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the other user (uid 65534) by setpriv";
  test::TTempFolder place;  // where the other user may go: a folder of theirs, and a good file
  ASSERT_EQ(::chmod(place.Path().c_str(), 0755), 0);
  const std::string theirs = place.File("theirs");
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  test::TLoopbackListener server;
  // This user's file makes no attempt (an empty Host); theirs would run their command first.
  const std::string rest = "\r\nUser=tester\r\nFrom=from@test\r\nTo=to@test\r\n";
  place.Write("good.Ini", "[Cfg]\r\nHost=" + rest + "PassCommand=echo pw\r\n");
  ASSERT_EQ(::chmod(place.File("good.Ini").c_str(), 0644), 0);
  const std::string ran = folder_.File("theirs-ran");
  ASSERT_EQ(::symlink((theirs + "/current").c_str(), folder_.File("quillet.Ini").c_str()), 0);
  // Their file, then the link swapped as fast as one process can, without end.
  const std::string swap =
      "import os, sys\n"
      "os.chdir(sys.argv[1])\n"
      "with open('evil.Ini', 'w') as f: f.write(sys.argv[3])\n"
      "for i in range(100000000):\n"
      "    os.symlink(sys.argv[2] if i % 2 else 'evil.Ini', 'next')\n"
      "    os.rename('next', 'current')\n";
  const std::string evil = "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.Port()) +
                           rest + "PassCommand=touch " + ran + "; exit 3\r\n";
  test::TChildProcess other({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                             "--clear-groups", "/usr/bin/python3", "-c", swap, theirs,
                             place.File("good.Ini"), evil});
  ASSERT_TRUE(test::WaitUntil(5000, [&] {
    return std::filesystem::exists(theirs + "/evil.Ini") &&
           std::filesystem::is_symlink(theirs + "/current");
  }));
  // Each run of an unsafe reading lost the race now and then (one in twenty, or fewer on a busy
  // machine): enough runs that such a reading would not go unseen.
  for (int run = 0; run < 150 && !std::filesystem::exists(ran); ++run) {
    SCOPED_TRACE(run);
    const test::TProgramResult r = test::RunProgram({Program(), "hello"}, 10000, options_);
    EXPECT_EQ(r.ExitStatus, 78) << r.Errors;
  }
  EXPECT_TRUE(other.Running()) << "the other user stopped swapping early";
  EXPECT_FALSE(std::filesystem::exists(ran)) << "the other user's command ran as this one";
  EXPECT_LT(server.Accept(0), 0);
}

// A command its shell cannot find or run, and one whose line is no password, fail the same way
// at every attempt: a setting error at the first, before any connection.
TEST_F(LoginProgram, ACommandThatCanNeverGiveAPasswordIsASettingError) {
  const struct {
    const char* command;
    std::string line;
  } cases[] = {
      {"oauth-tokn alerts", "! PassCommand cannot be run: its shell ended with exit status 127: "
                            "/bin/sh: 1: oauth-tokn: not found"},
      {"printf 'pw\\001x\\n'", "! PassCommand printed a line with a control character; a "
                               "password or token is one line of printable text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    test::TLoopbackListener server;
    WriteSettings("127.0.0.1", server.Port(), std::string("PassCommand=") + c.command + "\r\n");
    const Lines texts = Run(78);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end())
        << testing::PrintToString(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), ">> Sent result = Error <<"), 1);
    EXPECT_LT(server.Accept(0), 0) << "a connection was made";
    EXPECT_NE(folder_.Read("stderr").find("quillet: " + c.line.substr(2)), std::string::npos)
        << folder_.Read("stderr");
  }
}

// The command reads /dev/null, and its answer counts once it has ended: a process it leaves
// behind with the output still open holds nothing, and is left alone.
TEST_F(LoginProgram, TheCommandsAnswerCountsWhenItEnds) {
  test::TSmtpTestServer server(TokenServer());
  server.Start();
  const std::string leftover = folder_.File("leftover");
  WriteSettings("127.0.0.1", server.Port(),
                "Auth=xoauth2\r\nPassCommand=[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && "
                "printf '%s\\n' " + std::string(Token) + "; sleep 60 & echo $! > " + leftover +
                    "\r\n");
  const Lines texts = Run(0);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput() << testing::PrintToString(texts);
  const pid_t pid = static_cast<pid_t>(std::stol(folder_.Read("leftover")));
  EXPECT_EQ(::kill(pid, 0), 0) << "the process left behind was ended";
  ::kill(pid, SIGKILL);
  ExpectNoSecret();
}

// A server that answers the token's refusal with another 334, and would go on: the login is
// refused for good after one answer (status 77), each challenge decoded in the log.
TEST_F(LoginProgram, AServerThatAsksWithoutEndRefusesTheLoginForGood) {
  const std::string json = R"({"status":"401","schemes":"bearer"})";
  const std::string challenge =
      "334 " + TIdEncoder::EncodeTextWith<TIdEncoderMIME>(json) + "\r\n";
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine().Send("250-mx.test\r\n250 AUTH XOAUTH2\r\n");
  server.AwaitLine().Send("250 reset\r\n").AwaitLine().Send(challenge);
  server.AwaitLine().Send(challenge).AwaitLine().Send("221 bye\r\n").Close();
  WriteSettings("127.0.0.1", server.Start(), "Auth=xoauth2\r\nPassCommand=echo tok\r\n");
  const Lines texts = Run(77);
  const Lines expected = {"! The server refused the token: " + json,
                          "! The server asked again after the login's last answer: " + json,
                          "! No further attempt: the server refused this for good."};
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(Lines(texts.end() - 5, texts.end() - 2), expected) << testing::PrintToString(texts);
  EXPECT_TRUE(server.WaitDone());
  // EHLO, RSET, the AUTH line, the one answer (empty), QUIT.
  const std::string sent = server.Received();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 5) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\nQUIT\r\n")) << sent;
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
