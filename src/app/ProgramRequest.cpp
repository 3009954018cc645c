/*
 * Turns the command line and standard input into one TProgramRequest, and answers the requests
 * that need no settings. ReadProgramRequest walks the arguments against the Options table, which
 * UsageText also reads, then takes the body from the remaining arguments or, failing those, from a
 * pipe or regular file on standard input. That read waits with poll so that a stop can end it.
 * AnswerProgramRequest then prints the usage text, the version or the error for every action but
 * Run, SignIn and Seal.
 */
#include "app/ProgramRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <ostream>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FilePlaces.h"
#include "platform/CommandLine.h"
#include "platform/Format.h"

#ifndef QUILLET_FILE_VERSION
#error "QUILLET_FILE_VERSION must give the program's version"
#endif

namespace quillet {
namespace {

// The usage text lists options in this order. ReadProgramRequest compares the long names as
// strings, so renaming one here needs the same change there.
constexpr TProgramOption Options[] = {
    {"--help", 'h', nullptr, "show this text and end"},
    {"--version", 'V', nullptr, "show the version and end"},
    {"--settings", 'C', "FILE", "read the settings from FILE (its log: see below)"},
    {"--no-window", 0, nullptr, "send without a window, even where one could be shown"},
    {"--verbose", 0, nullptr, "print the whole log on standard output, even into a pipe"},
    {"--quiet", 0, nullptr, "print only what stops the program before its first attempt"},
    {"--sign-in", 0, nullptr, "sign in to the OAuth token service of the settings and end"},
    {"--seal", 0, nullptr, "print the sealed form of a secret read on standard input and end"},
};

// True for the input that a pipe or a redirected file gives: not a terminal, not /dev/null.
bool InputHoldsBody(int fd) {
  // A failed fstat gives false, so that input is not read; a terminal or /dev/null is a character
  // device and fails both tests.
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

// Starts from a fresh request, so options already read are dropped.
TProgramRequest Fail(TExitStatus status, std::string error) {
  TProgramRequest request;
  request.Action = TProgramAction::Fail;
  request.Error = std::move(error);
  request.FailStatus = status;
  return request;
}

// Waits until fd can be read or the stop is asked; false for the stop.
bool WaitReadable(int fd, const TStopToken& stop) {
  // Without a possible stop there is nothing else to wait for, so the read below blocks on its
  // own.
  if (!stop.StopPossible()) return true;
  pollfd waits[2] = {{fd, POLLIN, 0}, {stop.WakeFd(), POLLIN, 0}};
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
  }
  // When the stop and the input are both ready, the stop wins and gives false.
  return (waits[1].revents & POLLIN) == 0;
}

// Reads the body into the buffer it is kept in: reserved once for all of it, so that it is
// neither copied to grow nor held twice.
TProgramRequest ReadInputBody(int fd, TProgramRequest request, const TStopToken& stop) {
  std::string& body = request.Body;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One byte over the limit is enough to know. A pipe's reserve is address space until read.
  body.reserve(regular ? std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)),
                                                MaxInputBodyBytes) + 1
                       : MaxInputBodyBytes + 1);
  char buffer[65536];
  for (;;) {
    // A writer that keeps the pipe open without writing must not hold a stop.
    if (!regular && !WaitReadable(fd, stop)) return request;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return request;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(TExitStatus::esSoftware,
                  std::string("quillet: the body cannot be read from standard input: ") +
                      std::strerror(errno) + "; nothing was sent");
    }
    // The sum is checked before appending, so the body never passes the limit. A body of exactly
    // MaxInputBodyBytes passes, while one 100 bytes short of it followed by a 65536-byte read
    // fails.
    if (body.size() + static_cast<std::size_t>(n) > MaxInputBodyBytes)
      return Fail(TExitStatus::esDataError,
                  "quillet: the body on standard input is larger than 10 MiB (" +
                      std::to_string(MaxInputBodyBytes) + " bytes); nothing was sent");
    body.append(buffer, static_cast<std::size_t>(n));
  }
}

// Nothing but blanks and line ends: what a job that printed nothing leaves.
bool HoldsNoText(std::string_view text) {
  // An empty text counts as holding no text too.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

const TProgramOption* FindOption(std::string_view name) {
  for (const TProgramOption& option : Options) {
    if (name == option.Name) return &option;
    // A short form matches only the two bytes "-C"; the caller cuts "-CFILE" down to them.
    if (option.Short != 0 && name.size() == 2 && name[0] == '-' && name[1] == option.Short)
      return &option;
  }
  return nullptr;
}

// "-C, --settings FILE" as the usage text lists it.
std::string OptionForms(const TProgramOption& option) {
  // Options without a short form get four blanks, so their long names line up under "-C, ".
  std::string forms = option.Short != 0 ? std::string("-") + option.Short + ", " : "    ";
  forms += option.Name;
  if (option.Argument != nullptr) forms += std::string(" ") + option.Argument;
  return forms;
}

}  // namespace

std::span<const TProgramOption> ProgramOptions() { return Options; }

TProgramRequest ReadProgramRequest(int argc, const char* const* argv, int inputFd,
                                   const TStopToken& stop) {
  TProgramRequest request;
  int first = 1;  // the first argument of the body
  for (; first < argc && argv[first] != nullptr; ++first) {
    const std::string_view argument = argv[first];
    if (argument == "--") {
      ++first;
      break;
    }
    // A lone "-" or any word not starting with '-' ends the options and begins the body.
    if (argument.size() < 2 || argument[0] != '-') break;  // "-" alone is a body word
    // The option's name, and a value joined to it ("--settings=FILE", "-CFILE").
    const bool isLong = argument.starts_with("--");
    // "--settings=a.ini" gives nameEnd 10 and the value "a.ini"; "-Ca.ini" gives nameEnd 2 and the
    // same value. "-hV" finds -h, but since it is joined and takes no argument, it is reported as
    // unknown.
    const std::size_t nameEnd = isLong ? std::min(argument.find('='), argument.size()) : 2;
    const TProgramOption* option = FindOption(argument.substr(0, nameEnd));
    const bool joined = nameEnd < argument.size();
    if (option == nullptr || (joined && option->Argument == nullptr))
      return Fail(TExitStatus::esUsage, "quillet: unknown option " + std::string(argument) +
                                            " (put -- before a body that begins with -)");
    std::string value;
    if (option->Argument != nullptr) {
      if (joined)
        value = argument.substr(nameEnd + (isLong ? 1 : 0));
      else if (first + 1 < argc && argv[first + 1] != nullptr)
        value = argv[++first];
      // "--settings=" and a trailing "-C" both end here.
      if (value.empty())
        return Fail(TExitStatus::esUsage, std::string("quillet: option ") + option->Name +
                                              " needs " + option->Argument);
    }
    const std::string_view name = option->Name;
    // Returns a fresh request at once, so any options before it are dropped and arguments after it
    // are never checked.
    if (name == "--help" || name == "--version") {
      TProgramRequest answer;
      answer.Action = name == "--help" ? TProgramAction::Help : TProgramAction::Version;
      return answer;
    }
    // A repeated option overrides the earlier one: "--quiet --verbose" is Verbose.
    if (name == "--settings") request.SettingsFile = value;
    if (name == "--no-window") request.NoWindow = true;
    if (name == "--verbose") request.Output = TOutputMode::Verbose;
    if (name == "--quiet") request.Output = TOutputMode::Quiet;
    if (name == "--sign-in") request.Action = TProgramAction::SignIn;
    if (name == "--seal") request.Action = TProgramAction::Seal;
  }
  // SignIn and Seal return before standard input is read, leaving it to them.
  if (request.Action != TProgramAction::Run) {
    if (first < argc)
      return Fail(TExitStatus::esUsage, std::string("quillet: ") +
                                            (request.Action == TProgramAction::SignIn ? "--sign-in"
                                                                                      : "--seal") +
                                            " takes no body text");
    return request;
  }
  // JoinArguments leaves out argument 0: the argument before the body takes its place.
  if (first < argc) request.Body = JoinArguments(argc - first + 1, argv + first - 1);
  // Body text from the arguments wins: standard input is then not read.
  if (!request.Body.empty() || !InputHoldsBody(inputFd)) return request;
  request = ReadInputBody(inputFd, std::move(request), stop);
  // The Action check skips a Fail from ReadInputBody. Blank input read up to a stop is cleared but
  // not marked NothingToSend.
  if (request.Action == TProgramAction::Run && HoldsNoText(request.Body)) {
    request.NothingToSend = !stop.StopRequested();
    request.Body.clear();
  }
  return request;
}

std::string VersionLine() { return std::string("quillet ") + QUILLET_FILE_VERSION; }

std::string UsageText(const std::string& programPath) {
  const TFilePlaces places = ProgramFilePlaces(programPath);
  std::string text =
      "Usage: quillet [OPTION]... TEXT...\n"
      "       quillet [OPTION]... -- TEXT...\n"
      "       COMMAND | quillet [OPTION]...\n"
      "       quillet [OPTION]...\n"
      "\n"
      "Sends one plain-text e-mail through the SMTP server of the settings file, from its\n"
      "sender to its recipients with its subject. The options come first, up to the first\n"
      "argument that is not one or up to \"--\"; the arguments after them, joined by single\n"
      "blanks, are the body (\"quillet -- -x\" sends \"-x\"). Without them, a pipe or a file on\n"
      "standard input is the body (10 MiB at most). A failed delivery is tried again every\n"
      "20 s, 11 attempts at most. Without a display that can show a window, or with\n"
      "--no-window, it sends without a window: at once, printing its log only on a terminal\n"
      "and what went wrong on standard error. With nothing to send it shows the settings\n"
      "window.\n"
      "\n"
      "Whether a window can be shown depends on DISPLAY and XAUTHORITY (X11),\n"
      "WAYLAND_DISPLAY, XDG_RUNTIME_DIR and XDG_SESSION_TYPE (Wayland), QT_QPA_PLATFORM (the\n"
      "toolkit's platform, which decides alone when it is set), and QT_QPA_PLATFORM_PLUGIN_PATH\n"
      "and QT_PLUGIN_PATH (where the toolkit's platform plugins are).\n"
      "\n";
  // The width of the widest form, with two blanks after it, aligns every help line.
  std::size_t width = 0;
  for (const TProgramOption& option : Options) width = std::max(width, OptionForms(option).size());
  for (const TProgramOption& option : Options) {
    const std::string forms = OptionForms(option);
    text += "  " + forms + std::string(width + 2 - forms.size(), ' ') + option.Help + "\n";
  }
  text += "\nSettings: " + places.SettingsFile + "\n" +
          "Log:      " + places.LogBaseName + "_YYMM.log (one file a month)\n" +
          "With --settings FILE, the log is " + SettingsFilePlaces("/FILE").LogBaseName +
          "_YYMM.log (FILE's name without its extension)\n"
          "\n"
          "Exit status:\n";
  // Each code is left-aligned in a three-character column.
  for (const TExitStatusRow& row : ExitStatusTable)
    text += Format("  %-3d %s\n", ExitCode(row.Status), row.When);
  text += "\nMore in the manual page quillet(1).\n";
  return text;
}

int AnswerProgramRequest(const TProgramRequest& request, std::ostream& out,
                         std::ostream& errors) {
  switch (request.Action) {
    case TProgramAction::Help:
      try {
        // Anything thrown while finding the program's path or building the text becomes
        // esSoftware.
        out << UsageText(ProgramPath());
      } catch (const std::exception& e) {
        errors << "quillet: " << e.what() << '\n';
        return ExitCode(TExitStatus::esSoftware);
      }
      break;
    case TProgramAction::Version:
      out << VersionLine() << '\n';
      break;
    // Fail prints only on errors and returns before out is flushed.
    case TProgramAction::Fail:
      errors << request.Error << '\n';
      return ExitCode(request.FailStatus);
    case TProgramAction::Run:
    case TProgramAction::SignIn:
    case TProgramAction::Seal:
      break;
  }
  // A write that failed on out, such as a closed standard output, turns status 0 into esSoftware.
  out.flush();
  return out ? ExitCode(TExitStatus::esDelivered) : ExitCode(TExitStatus::esSoftware);
}

}  // namespace quillet
