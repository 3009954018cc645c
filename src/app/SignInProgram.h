#pragma once
// The program's runs that send nothing and only prepare OAuth: "quillet --sign-in", which gets
// and keeps the first tokens of the settings file, and "quillet --seal", which prints the sealed
// form of a secret for the settings file.

#include <iosfwd>

#include "app/ProgramRequest.h"
#include "platform/StopToken.h"

namespace quillet {

// The sign-in of request's settings file (SignIn in OAuthSignIn.h), its outcome logged in the
// settings file's log too. inputFd is read for pasted addresses (the browser flow). Returns the
// exit status: besides SignIn's, esConfig for settings that cannot be used or use no OAuth.
int RunSignInProgram(const TProgramRequest& request, const TStopSource& stop, int inputFd,
                     std::ostream& out, std::ostream& errors);

// The longest secret --seal takes.
constexpr int MaxSealedSecretBytes = 64 * 1024;

// Reads a secret from inputFd (without echo on a terminal, after a prompt on errors): all of it,
// without one final line end; prints its sealed form for the running user on out. Returns 0, or
// esUsage for no secret or one with a control character, esConfig when it cannot be sealed.
int RunSealProgram(int inputFd, std::ostream& out, std::ostream& errors);

}  // namespace quillet
