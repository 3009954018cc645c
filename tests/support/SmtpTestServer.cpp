/*
 * Starts the Python SMTP server script as a child process that records into a temporary folder,
 * and reads back what it recorded from files in that folder. Start turns the options into
 * command-line arguments, waits until the script has written its port file, and parses the port
 * from it. The query methods never talk to the process: they read the messages folder, the
 * commands file and server.log, so they keep working after Stop while the folder lives.
 * ParseWithPythonEmail runs a second script in a folder of its own and gathers the numbered part
 * files it writes.
 */
#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "WaitUntil.h"
#include "platform/AtomicFile.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

const char* const Python = "/usr/bin/python3";  // the interpreter that sees Debian's packages

// The file's bytes; empty when it does not exist.
std::string ReadFile(const fs::path& path) { return ReadFileBytes(path).value_or(""); }

// Splits on LF and drops the LF; a trailing LF adds no empty line, but an empty line inside is
// kept, e.g. "a\n\nb\n" gives {"a", "", "b"}. A CR before the LF stays in the line, and empty text
// gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, lf; start < text.size(); start = lf + 1) {
    lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(start, lf - start));
  }
  return lines;
}

}  // namespace

std::string TestSupportScript(const std::string& name) {
  return std::string(QUILLET_TEST_SUPPORT_DIR) + "/" + name;
}

TSmtpTestServer::TSmtpTestServer(TSmtpServerOptions options) : Options_(std::move(options)) {}

TSmtpTestServer::~TSmtpTestServer() { Stop(); }

void TSmtpTestServer::Start(int startLimitMs) {
  // Process_ is set by the first call, so a second call throws.
  if (Process_) throw std::logic_error("TSmtpTestServer: started twice");
  std::vector<std::string> argv = Options_.LaunchPrefix;
  argv.insert(argv.end(), {Python, TestSupportScript("smtp_server.py"), "--folder", Folder(),
                           "--port", "0"});
  if (!Options_.User.empty())
    argv.insert(argv.end(), {"--user", Options_.User, "--password", Options_.Password});
  if (Options_.AuthRequired) argv.push_back("--auth-required");
  for (const std::string& r : Options_.RejectRecipients) argv.insert(argv.end(), {"--reject-rcpt", r});
  // Always passed, even when RejectRecipients is empty.
  argv.insert(argv.end(), {"--reject-reply", Options_.RejectReply});
  if (!Options_.RejectData.empty()) argv.insert(argv.end(), {"--reject-data", Options_.RejectData});
  argv.insert(argv.end(), Options_.ExtraArgs.begin(), Options_.ExtraArgs.end());

  TChildOptions child;
  child.ErrorFile = Folder_.File("server.log");
  Process_ = std::make_unique<TChildProcess>(argv, child);
  const fs::path portFile = Folder_.File("port");
  // Ends as soon as the port file appears or the process exits, so a server that dies at startup
  // fails at once instead of using up startLimitMs.
  const bool up = WaitUntil(startLimitMs, [&] { return fs::exists(portFile) || !Process_->Running(); });
  // The file is checked again because the wait may have ended only because the process exited.
  if (!up || !fs::exists(portFile)) {
    Process_->Stop(0);
    throw std::runtime_error("the SMTP test server did not start: " + ErrorOutput());
  }
  // std::stoi reads the leading number, so a trailing newline in the file does no harm.
  Port_ = std::stoi(ReadFile(portFile));
}

void TSmtpTestServer::Stop() {
  if (Process_) Process_->Stop();
}

size_t TSmtpTestServer::MessageCount() const {
  std::error_code ec;
  size_t n = 0;
  // With the error_code overload a missing messages folder ends the loop at once, so the count is
  // 0 before the first message.
  for (const auto& entry : fs::directory_iterator(Folder_.File("messages"), ec))
    if (entry.path().filename().string()[0] != '.') ++n;  // a dot: still being written
  return n;
}

bool TSmtpTestServer::WaitForMessages(size_t count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return MessageCount() >= count; });
}

std::vector<TReceivedMessage> TSmtpTestServer::Messages() const {
  std::vector<TReceivedMessage> messages;
  // MessageCount is read again on each pass, so a message that arrives during the loop is included
  // too.
  for (size_t i = 0; i < MessageCount(); ++i) messages.push_back(Message(i));
  return messages;
}

TReceivedMessage TSmtpTestServer::Message(size_t index) const {
  char name[16];
  // Folders are numbered from 1 and padded to four digits: index 0 reads "0001", index 11 reads
  // "0012".
  std::snprintf(name, sizeof name, "%04zu", index + 1);
  const fs::path folder = fs::path(Folder_.File("messages")) / name;
  if (!fs::is_directory(folder)) throw std::out_of_range("no message " + std::to_string(index));
  TReceivedMessage m;
  // A file the server did not write reads as empty, e.g. login without a successful login.
  m.MailFrom = ReadFile(folder / "mail_from");
  m.Recipients = SplitLines(ReadFile(folder / "rcpt_to"));
  m.Login = ReadFile(folder / "login");
  m.Helo = ReadFile(folder / "helo");
  m.File = folder / "data";
  m.Data = ReadFile(m.File);
  return m;
}

std::vector<std::string> TSmtpTestServer::Commands() const {
  return SplitLines(ReadFile(Folder_.File("commands")));
}

bool TSmtpTestServer::WaitForCommand(const std::string& line, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] {
    const std::vector<std::string> commands = Commands();
    // Only an exact whole-line match counts; nothing is trimmed or matched case-insensitively.
    return std::find(commands.begin(), commands.end(), line) != commands.end();
  });
}

std::string TSmtpTestServer::ErrorOutput() const { return ReadFile(Folder_.File("server.log")); }

TParsedMessage ParseWithPythonEmail(const std::string& message) {
  TTempFolder folder;
  const std::string file = folder.Write("message", message);
  const fs::path out = folder.File("parts");
  fs::create_directory(out);
  const TProgramResult r = RunProgram({Python, TestSupportScript("email_parts.py"), file, out});
  TParsedMessage parsed;
  // The failure is non-fatal, so the test goes on with an empty result.
  if (r.ExitStatus != 0) {
    ADD_FAILURE() << "email_parts.py failed (" << r.ExitStatus << "): " << r.Errors;
    return parsed;
  }
  // Parts are read from 0 upward and the loop stops at the first index without a .type file.
  for (int n = 0; fs::exists(out / (std::to_string(n) + ".type")); ++n) {
    const std::string base = std::to_string(n);
    parsed.Parts.push_back({ReadFile(out / (base + ".type")), ReadFile(out / (base + ".filename")),
                            ReadFile(out / (base + ".payload")), ReadFile(out / (base + ".text"))});
  }
  parsed.Subject = ReadFile(out / "subject");
  std::istringstream headers(ReadFile(out / "headers"));
  // Splits on LF only; a CR stays at the end of the line.
  for (std::string line; std::getline(headers, line);) parsed.Headers.push_back(line);
  parsed.Defects = ReadFile(out / "defects");
  return parsed;
}

}  // namespace quillet::test
