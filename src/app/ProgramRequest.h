#pragma once
// What the command line and standard input ask of the program, decided before anything else
// runs: the usage text, the version, or a run with a body (empty: the settings window).

#include <cstddef>
#include <iosfwd>
#include <string>

namespace quillet {

// The largest body that standard input may hold.
constexpr std::size_t MaxInputBodyBytes = 10 * 1024 * 1024;

enum class TProgramAction {
  Run,      // send Body unattended, or show the settings window when it is empty
  Help,     // print the usage text
  Version,  // print the version line
  Fail      // print Error and end with status 1, sending nothing
};

struct TProgramRequest {
  TProgramAction Action = TProgramAction::Run;
  std::string Body;
  std::string Error;  // Fail: one line for standard error, without its line end
};

// "--help" or "-h", "--version" or "-V" as the only argument ask for the usage text or the
// version. "--" as the first argument makes every later argument body text. Any other arguments
// are joined into the body (JoinArguments). Without body text from the arguments, a pipe or a
// regular file on inputFd is read to its end and is the body as it stands, line breaks and all;
// a terminal, /dev/null or anything else is not read. More than MaxInputBodyBytes, or a failed
// read, is a Fail.
TProgramRequest ReadProgramRequest(int argc, const char* const* argv, int inputFd);

// "quillet " and the program's version.
std::string VersionLine();

// The usage text for the running program at programPath, with the files it uses.
std::string UsageText(const std::string& programPath);

// Answers a request other than Run: the usage text or the version line on out (status 0), or
// the error on errors (status 1). Returns the program's exit status.
int AnswerProgramRequest(const TProgramRequest& request, std::ostream& out, std::ostream& errors);

}  // namespace quillet
