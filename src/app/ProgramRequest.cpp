#include "app/ProgramRequest.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <ostream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FilePlaces.h"
#include "platform/CommandLine.h"

#ifndef QUILLET_FILE_VERSION
#error "QUILLET_FILE_VERSION must give the program's version"
#endif

namespace quillet {
namespace {

// True for the input that a pipe or a redirected file gives: not a terminal, not /dev/null.
bool InputHoldsBody(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

TProgramRequest Fail(std::string error) {
  return {TProgramAction::Fail, {}, std::move(error)};
}

TProgramRequest ReadInputBody(int fd) {
  std::string body;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return {TProgramAction::Run, std::move(body), {}};
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("quillet: the body cannot be read from standard input: ") +
                  std::strerror(errno) + "; nothing was sent");
    }
    // One byte over the limit is enough to know; the rest is not read.
    if (body.size() + static_cast<std::size_t>(n) > MaxInputBodyBytes)
      return Fail("quillet: the body on standard input is larger than 10 MiB (" +
                  std::to_string(MaxInputBodyBytes) + " bytes); nothing was sent");
    body.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

TProgramRequest ReadProgramRequest(int argc, const char* const* argv, int inputFd) {
  if (argc == 2 && argv[1] != nullptr) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") return {TProgramAction::Help, {}, {}};
    if (only == "--version" || only == "-V") return {TProgramAction::Version, {}, {}};
  }
  const bool endOfOptions = argc >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--";
  // JoinArguments leaves out argument 0; past "--" the next argument takes its place.
  std::string body = endOfOptions ? JoinArguments(argc - 1, argv + 1) : JoinArguments(argc, argv);
  if (!body.empty() || !InputHoldsBody(inputFd)) return {TProgramAction::Run, std::move(body), {}};
  return ReadInputBody(inputFd);
}

std::string VersionLine() { return std::string("quillet ") + QUILLET_FILE_VERSION; }

std::string UsageText(const std::string& programPath) {
  const TFilePlaces places = ProgramFilePlaces(programPath);
  return "Usage: quillet TEXT...\n"
         "       quillet -- TEXT...\n"
         "       COMMAND | quillet\n"
         "       quillet\n"
         "\n"
         "Sends one plain-text e-mail through the SMTP server of the settings file, from its\n"
         "sender to its recipient with its subject. The arguments, joined by single blanks, are\n"
         "the body; after \"--\" every argument is body text, even \"--help\". Without arguments,\n"
         "a pipe or a file on standard input is the body (10 MiB at most). A failed delivery is\n"
         "tried again every 20 s, 11 attempts at most. Without a display (DISPLAY,\n"
         "WAYLAND_DISPLAY) it runs without a window and prints its log. With nothing to send it\n"
         "shows the settings window.\n"
         "\n"
         "  -h, --help     show this text (as the only argument)\n"
         "  -V, --version  show the version (as the only argument)\n"
         "\n"
         "Settings: " + places.SettingsFile + "\n"
         "Log:      " + places.LogBaseName + "_YYMM.log (one file a month)\n"
         "\n"
         "Exit status: 0 sent, or the settings window closed; 1 nothing was sent (every attempt\n"
         "failed, the start failed, or the input was too large); 2 nothing to send and no\n"
         "display for the settings window.\n"
         "\n"
         "More in the manual page quillet(1).\n";
}

int AnswerProgramRequest(const TProgramRequest& request, std::ostream& out,
                         std::ostream& errors) {
  switch (request.Action) {
    case TProgramAction::Help:
      try {
        out << UsageText(ProgramPath());
      } catch (const std::exception& e) {
        errors << "quillet: " << e.what() << '\n';
        return 1;
      }
      break;
    case TProgramAction::Version:
      out << VersionLine() << '\n';
      break;
    case TProgramAction::Fail:
      errors << request.Error << '\n';
      return 1;
    case TProgramAction::Run:
      break;
  }
  out.flush();
  return out ? 0 : 1;
}

}  // namespace quillet
