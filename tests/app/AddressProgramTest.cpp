// The real quillet program with addresses and texts as people write them: entries it must not
// repair, domains and local parts outside ASCII, and texts that are no UTF-8.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "platform/PasswordProtection.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

const std::string kBucher = "b\xC3\xBC" "cher.example";  // bücher.example
const std::string kBucherAscii = "xn--bcher-kva.example";
const std::string kJorg = "j\xC3\xB6rg";                     // jörg

class AddressProgram : public test::TProgramFixture {
 protected:
  AddressProgram() : TProgramFixture(QUILLET_PROGRAM) {}

  void WriteSettings(int port, const std::string& from, const std::string& to,
                     const std::string& subject = "Test") {
    folder_.Write("quillet.Ini", "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
                                     "\r\nUser=tester\r\nPass=" + ProtectPassword("TestPass-1") +
                                     "\r\nFrom=" + from + "\r\nTo=" + to + "\r\nSubj=" + subject +
                                     "\r\n");
  }
  // Runs the program with these arguments to its end; its standard error.
  std::string Run(const Lines& arguments, int status) {
    for (const auto& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    auto run = Start(arguments);
    EXPECT_TRUE(run->Wait(30000)) << folder_.Read("stderr");
    EXPECT_EQ(run->ExitStatus(), status) << folder_.Read("stderr");
    return folder_.Read("stderr");
  }
  // The value of a header field in message data (its first line only).
  static std::string Header(const std::string& data, const std::string& name) {
    const std::string lines = "\r\n" + data;
    std::smatch m;
    return std::regex_search(lines, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n")) ? m[1].str()
                                                                                     : "(none)";
  }
};

// Entries the address parser would have repaired or cut are refused as written, before any
// connection: the message never goes to an address nobody wrote.
TEST_F(AddressProgram, AnEntryThatWouldBeRepairedOrCutIsASettingError) {
  test::TLoopbackListener peer;
  const struct {
    const char* key;
    std::string from;
    std::string to;
    std::string entry;
  } cases[] = {
      {"To", "from@test", "<a@x.test", "<a@x.test"},
      {"To", "from@test", "ok@x.test, a b@x.test", "a b@x.test"},
      {"To", "from@test", "a@x.test (the admins)", "a@x.test (the admins)"},
      {"To", "from@test", "x1@test> NOTIFY=NEVER", "x1@test> NOTIFY=NEVER"},
      {"From", "Alerts a@x.test", "to@test", "Alerts a@x.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    WriteSettings(peer.Port(), c.from, c.to);
    const std::string errors = Run({"hello"}, 78);
    const std::string line = std::string("Setting ") + c.key + " holds \"" + c.entry +
                             "\", which is neither an address (a@example.org) nor a name and an "
                             "address (Name <a@example.org>).";
    EXPECT_TRUE(errors.starts_with("quillet: " + line + "\n")) << errors;
    const Lines texts = LogFileTexts(LogFiles().at(0));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "! " + line), texts.end());
    EXPECT_EQ(peer.Accept(0), -1) << "connected to the server";
  }
}

// A domain outside ASCII goes in A-labels into the envelope, the headers and the Message-ID; a
// local part outside ASCII goes as UTF-8 to a server that offers SMTPUTF8, and asks for it.
TEST_F(AddressProgram, InternationalAddressesReachAServerThatOffersSmtpUtf8) {
  test::TSmtpServerOptions options;
  options.ExtraArgs = {"--smtputf8"};
  test::TSmtpTestServer server(options);
  server.Start();
  WriteSettings(server.Port(), "Alerts <" + kJorg + "@" + kBucher + ">",
                "ann@" + kBucher + ", \"Doe, John\" <john@test>");
  Run({"hello"}, 0);
  ASSERT_TRUE(server.WaitForMessages(1));
  const test::TReceivedMessage m = server.Message(0);
  EXPECT_EQ(m.MailFrom, kJorg + "@" + kBucherAscii);
  EXPECT_EQ(m.Recipients, (Lines{"ann@" + kBucherAscii, "john@test"}));
  const Lines commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(),
                      "MAIL FROM:<" + kJorg + "@" + kBucherAscii + "> SMTPUTF8"),
            commands.end())
      << testing::PrintToString(commands);
  EXPECT_EQ(Header(m.Data, "From"), "\"Alerts\" <" + kJorg + "@" + kBucherAscii + ">");
  EXPECT_EQ(Header(m.Data, "To"), "ann@" + kBucherAscii + ", \"Doe, John\" <john@test>");
  EXPECT_TRUE(Header(m.Data, "Message-ID").ends_with("@" + kBucherAscii + ">")) << m.Data;
}

// To a server without SMTPUTF8, such a message is refused for good, and nothing of it is sent.
TEST_F(AddressProgram, ALocalPartOutsideAsciiIsRefusedForGoodWithoutSmtpUtf8) {
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port(), "from@test", kJorg + "@" + kBucher);
  const std::string errors = Run({"hello"}, 69);
  const std::string line = "The server does not offer SMTPUTF8, which the address " + kJorg + "@" +
                           kBucherAscii + " needs (RFC 6531): the message cannot go through this server.";
  EXPECT_NE(errors.find("quillet: " + line + "\n"), std::string::npos) << errors;
  for (const std::string& command : server.Commands())
    EXPECT_FALSE(command.starts_with("MAIL") || command.starts_with("RCPT")) << command;
  EXPECT_EQ(server.MessageCount(), 0u);
}

// A domain IDNA cannot convert, or an address that is no UTF-8, is a setting error.
TEST_F(AddressProgram, AnAddressIdnaOrUtf8CannotCarryIsASettingError) {
  test::TLoopbackListener peer;
  const struct {
    std::string to;
    std::string line;
  } cases[] = {
      {"a@\xE2\x99\xA5.example", "! Setting To holds \"a@\xE2\x99\xA5.example\", whose domain IDNA cannot convert: "},
      {"j\xF6rg@test", "! Setting To holds \"j\xF6rg@test\", whose address is not UTF-8 text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    WriteSettings(peer.Port(), "from@test", c.to);
    Run({"hello"}, 78);
    const Lines texts = LogFileTexts(LogFiles().at(0));
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.starts_with(c.line); }),
              texts.end())
        << testing::PrintToString(texts);
    EXPECT_EQ(peer.Accept(0), -1) << "connected to the server";
  }
}

// In the C locale, a subject and a body of ISO-8859-1 bytes are labelled as what they are; the
// null sender's Message-ID names this host by a name with a dot, never a bare host name.
TEST_F(AddressProgram, TextThatIsNoUtf8IsNeverLabelledUtf8) {
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port(), "", "to@test", "Zpr\xE1va z serveru");
  options_.Environment.push_back("LC_ALL=C");
  Run({"P\xF8\xEDli\x9A"}, 0);
  ASSERT_TRUE(server.WaitForMessages(1));
  const std::string data = server.Message(0).Data;
  EXPECT_EQ(Header(data, "Subject"), "=?ISO-8859-1?Q?Zpr=E1va?= z serveru");
  EXPECT_EQ(Header(data, "Content-Type"), "text/plain;");
  EXPECT_NE(data.find("\r\n\tcharset=\"ISO-8859-1\"\r\n"), std::string::npos) << data;
  EXPECT_EQ(data.find("UTF-8"), std::string::npos) << data;
  const std::string id = Header(data, "Message-ID");
  const std::string right = id.substr(id.find('@') + 1);
  EXPECT_NE(right.find('.'), std::string::npos) << id;
}

}  // namespace
}  // namespace quillet
