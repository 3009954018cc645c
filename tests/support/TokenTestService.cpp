/*
 * Runs the token_service.py script as a child process with a server certificate from the given
 * authority, and talks to it only through files in its temporary folder: the port file it writes
 * on start, control files that Set creates and Clear removes, and the requests and secrets logs
 * that are read back. Start waits for the port file in the same way as the SMTP test server.
 * Browse and RedirectAddress run the same script in browse mode as a short-lived program and read
 * its standard output.
 */
#include "TokenTestService.h"

#include <filesystem>
#include <stdexcept>

#include "SmtpTestServer.h"
#include "WaitUntil.h"
#include "platform/AtomicFile.h"

namespace quillet::test {
namespace {

const char* const Python = "/usr/bin/python3";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, lf; start < text.size(); start = lf + 1) {
    lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    // Unlike the SMTP server's line split, empty lines are dropped: "a\n\nb\n" gives {"a", "b"}.
    if (lf > start) lines.push_back(text.substr(start, lf - start));
  }
  return lines;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TTokenTestService::TTokenTestService(TTestPki& pki, std::vector<std::string> options)
    : Options_(std::move(options)) {
  const TTestCert cert = pki.ServerCert("localhost");
  CertFile_ = cert.CertFile;
  KeyFile_ = cert.KeyFile;
}

TTokenTestService::~TTokenTestService() {
  if (Process_) Process_->Stop();
}

void TTokenTestService::Start(int startLimitMs) {
  std::vector<std::string> argv = {Python, TestSupportScript("token_service.py"), "--folder",
                                   Folder_.Path(), "--cert", CertFile_, "--key", KeyFile_};
  argv.insert(argv.end(), Options_.begin(), Options_.end());
  TChildOptions child;
  child.ErrorFile = Folder_.File("service.log");
  Process_ = std::make_unique<TChildProcess>(argv, child);
  const std::string portFile = Folder_.File("port");
  namespace fs = std::filesystem;
  const bool up =
      WaitUntil(startLimitMs, [&] { return fs::exists(portFile) || !Process_->Running(); });
  if (!up || !fs::exists(portFile)) {
    Process_->Stop(0);
    throw std::runtime_error("the token test service did not start: " + ErrorOutput());
  }
  // If the file cannot be read, Read adds a test failure and returns empty text, and std::stoi
  // then throws.
  Port_ = std::stoi(Folder_.Read("port"));
}

std::string TTokenTestService::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(Port_) + path;
}

// The presence of the empty file is the signal; writing again only truncates it.
void TTokenTestService::Set(const std::string& name) const { Folder_.Write(name, ""); }

void TTokenTestService::Clear(const std::string& name) const {
  // A file that does not exist is not an error here; remove returns false.
  std::filesystem::remove(Folder_.File(name));
}

std::vector<std::string> TTokenTestService::Requests() const {
  return Lines(ReadFileBytes(Folder_.File("requests")).value_or(""));
}

int TTokenTestService::Grants(const std::string& grantType) const {
  int n = 0;
  for (const std::string& request : Requests())
    if (request.find("\"grant_type\": \"" + grantType + "\"") != std::string::npos) ++n;
  return n;
}

std::vector<std::string> TTokenTestService::Secrets() const {
  return Lines(ReadFileBytes(Folder_.File("secrets")).value_or(""));
}

std::string TTokenTestService::ErrorOutput() const {
  return ReadFileBytes(Folder_.File("service.log")).value_or("");
}

int Browse(const std::string& url, const std::string& caFile, bool wrongState,
           std::string& errors) {
  std::vector<std::string> argv = {Python, TestSupportScript("token_service.py"), "browse", url,
                                   "--cafile", caFile};
  if (wrongState) argv.push_back("--wrong-state");
  const TProgramResult r = RunProgram(argv, 30000);
  errors = r.Errors;
  // errors is filled in either case; on success the output is taken as a status, e.g. "200\n"
  // gives 200, and std::stoi throws when it is not a number.
  if (r.ExitStatus != 0) return -1;
  return std::stoi(Trimmed(r.Output));
}

std::string RedirectAddress(const std::string& url, const std::string& caFile) {
  const TProgramResult r = RunProgram({Python, TestSupportScript("token_service.py"), "browse",
                                       url, "--cafile", caFile, "--print-location"},
                                      30000);
  // The script's error output is discarded here; a failed browse only shows as the empty result.
  return r.ExitStatus == 0 ? Trimmed(r.Output) : "";
}

}  // namespace quillet::test
