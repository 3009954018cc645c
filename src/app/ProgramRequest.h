#pragma once
// What the command line and standard input ask of the program, decided before anything else
// runs: the usage text, the version, or a run with a body (empty: the settings window), with the
// options that shape it.

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>

#include "app/Outcome.h"
#include "platform/StopToken.h"

namespace quillet {

// The largest body that standard input may hold.
constexpr std::size_t MaxInputBodyBytes = 10 * 1024 * 1024;

// One option of the command line; the parser and the usage text (and the manual page) read the
// same table.
struct TProgramOption {
  const char* Name;      // the long form, "--settings"
  char Short;            // the short form's letter ('C' for "-C"), or 0 for none
  const char* Argument;  // the name of its argument ("FILE"), or nullptr when it takes none
  const char* Help;      // one line for the usage text
};

// Every option the program knows.
std::span<const TProgramOption> ProgramOptions();

enum class TProgramAction {
  Run,      // send Body unattended, or show the settings window when it is empty
  Help,     // print the usage text
  Version,  // print the version line
  SignIn,   // sign in to the OAuth token service of the settings (--sign-in)
  Seal,     // print the sealed form of a secret read on standard input (--seal)
  Fail      // print Error and end with FailStatus, sending nothing
};

// What a run without a window prints on standard output.
enum class TOutputMode {
  Normal,   // the whole log when standard output is a terminal
  Verbose,  // the whole log (--verbose)
  Quiet     // nothing; on standard error only what stops the program before its first attempt
};

struct TProgramRequest {
  TProgramAction Action = TProgramAction::Run;
  std::string Body;
  std::string Error;  // Fail: one line for standard error, without its line end
  TExitStatus FailStatus = TExitStatus::esUsage;
  std::string SettingsFile;  // --settings: the settings file to read; empty for the usual one
  bool NoWindow = false;     // --no-window
  // Standard input was read for the body and held nothing but blanks and line ends (Body is
  // then empty): the output of a job that printed nothing, so there is nothing to report.
  bool NothingToSend = false;
  TOutputMode Output = TOutputMode::Normal;
};

// Options are read from the first argument up to the first one that is not an option (a lone
// "-" is none) or up to "--"; every argument after them is body text, joined into the body
// (JoinArguments). An option's argument follows it ("--settings FILE", "-C FILE") or is joined
// to it ("--settings=FILE", "-CFILE"). "--help" or "--version" answers at once. An unknown
// option, or one without its argument, is a Fail (esUsage) and nothing is read from inputFd.
// Without body text from the arguments, a pipe or a regular file on inputFd is read to its end
// and is the body as it stands, line breaks and all; a terminal, /dev/null or anything else is
// not read. Input that holds nothing but blanks, tabs and line ends is NothingToSend. More than
// MaxInputBodyBytes is a Fail (esDataError), a failed read one (esSoftware). A stop asked while
// the input is read ends the read: the body is then what came so far. "--sign-in" and "--seal"
// read no body (standard input is theirs) and take no body text (a Fail, esUsage).
TProgramRequest ReadProgramRequest(int argc, const char* const* argv, int inputFd,
                                   const TStopToken& stop = {});

// "quillet " and the program's version.
std::string VersionLine();

// The usage text for the running program at programPath: the options, the files it uses and
// the exit statuses.
std::string UsageText(const std::string& programPath);

// Answers a request other than Run: the usage text or the version line on out (status 0), or
// the error on errors (status FailStatus). Returns the program's exit status.
int AnswerProgramRequest(const TProgramRequest& request, std::ostream& out, std::ostream& errors);

}  // namespace quillet
