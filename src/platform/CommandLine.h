#pragma once
// The command line and the program's own path.

#include <string>

namespace quillet {

// Arguments 1 to argc - 1 (argument 0, the program, is not used) joined by single blanks, each
// as it stands. An empty argument yields nothing: it adds neither text nor a blank.
// Take argv before a GUI toolkit sees it, since toolkits remove the options they know.
std::string JoinArguments(int argc, const char* const* argv);

// Full path of the running program's file (/proc/self/exe). Throws std::runtime_error when the
// system cannot tell it.
std::string ProgramPath();

// The program path without its extension: the last four characters are removed when they are
// "." and three characters that are not "/"; otherwise the whole path is the base name.
// "/opt/mail/mailer.exe" gives "/opt/mail/mailer", "/opt/quillet/quillet" stays as it is.
std::string ProgramBaseName(const std::string& programPath);

}  // namespace quillet
